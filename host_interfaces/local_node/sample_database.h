#pragma once
// The sample SQLite database of the local test node's first start.

#include <QString>

namespace local_node {

// Writes a new SQLite database at `path` (its folder must exist) with three related tables of
// varied column types, the same on every machine:
// - customers (1,000 rows): whole numbers, texts, dates, a flag, reals, some NULLs;
// - products (40 rows): reals, whole numbers, a small binary thumbnail;
// - orders (5,000 rows): references to both, timestamps, NULL discounts, notes with commas,
//   quotes and line breaks.
// The file appears whole or not at all, and an existing file is never replaced. Throws
// std::runtime_error naming the path when it cannot be written (also when it exists).
void write_sample_database(const QString& path);

}  // namespace local_node
