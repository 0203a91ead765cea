#pragma once
// The reference reading of CSV bytes: Debian's libcsv with spaces kept and a leading byte-order
// mark skipped. The differential tests and the fuzz target hold the project's scanner against it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How libcsv reads the quotes:
// - Strict: CSV_STRICT and CSV_STRICT_FINI, RFC 4180 to the letter (CsvReader's `strict`);
// - Standard: the same, except that a quote inside an unquoted field is read as libcsv reads it
//   without CSV_STRICT, as a byte of the value (the project's rule);
// - Lenient: without CSV_STRICT at all (text after a closing quote and a quoted field never
//   closed are read too). Standard reads what Lenient reads wherever Standard reads at all.
enum class LibcsvQuotes { Strict, Standard, Lenient };

struct ReferenceRead
{
    std::vector<std::vector<std::string>> records;
    bool failed = false;         // malformed (not Lenient)
    bool unterminated = false;   // failed at the end: a quoted field never closed
    size_t error_offset = 0;     // failed in the middle: the offending byte
};

ReferenceRead libcsv_read(std::string_view bytes, LibcsvQuotes quotes);

#include <memory>

class DataFrame;

// The frame the reference records make with DataFrame's rules (first record the header, kinds
// inferred by DataFrameBuilder); null when a row has more fields than the header, which the
// project's readers reject. An empty read gives an empty frame.
std::shared_ptr<DataFrame> reference_frame(const ReferenceRead& read);
