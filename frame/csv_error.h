#pragma once

#include <QString>

#include <stdexcept>

// Thrown by the CSV facilities of the `frame` target (CsvReader, DataFrame) for text that
// cannot be read as CSV and for files that cannot be opened, read or written. what() is a
// sentence meant for a person: it names the file, line or record where that helps.
class CsvError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Thrown by CsvReader::from_file for a file it could not or would not open: what() is
// "Cannot open CSV file '<path>': <reason>", and `reason` the part after the colon ("it is a
// FIFO, not a regular file", "Permission denied"), for a caller that names the file itself.
class CsvOpenError : public CsvError
{
public:
    CsvOpenError(const QString& path, const QString& reason)
        : CsvError(QStringLiteral("Cannot open CSV file '%1': %2").arg(path, reason).toStdString()), reason(reason)
    {
    }
    QString reason;
};
