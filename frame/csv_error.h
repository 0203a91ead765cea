#pragma once

#include <stdexcept>

// Thrown by the CSV facilities of the `frame` target (CsvReader, DataFrame) for text that
// cannot be read as CSV and for files that cannot be opened, read or written. what() is a
// sentence meant for a person: it names the file, line or record where that helps.
class CsvError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};
