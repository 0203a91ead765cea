#pragma once
// The reference reading of CSV bytes: Debian's libcsv with the options the project's readers
// follow (CSV_STRICT and CSV_STRICT_FINI, or neither; spaces kept; a leading byte-order mark
// skipped). The differential tests and the fuzz target hold the project's scanner against it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ReferenceRead
{
    std::vector<std::vector<std::string>> records;
    bool failed = false;         // malformed (strict only)
    bool unterminated = false;   // failed at the end: a quoted field never closed
    size_t error_offset = 0;     // failed in the middle: the offending byte
};

ReferenceRead libcsv_read(std::string_view bytes, bool strict);

#include <memory>

class DataFrame;

// The frame the reference records make with DataFrame's rules (first record the header, kinds
// inferred by DataFrameBuilder); null when a row has more fields than the header, which the
// project's readers reject. An empty read gives an empty frame.
std::shared_ptr<DataFrame> reference_frame(const ReferenceRead& read);
