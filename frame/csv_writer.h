#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string_view>

// CSV output helpers (RFC 4180 quoting through libcsv's csv_write), the one CSV writing path.
// A field is quoted only when it has to be: when it holds a comma, a quote, a CR or an LF;
// quotes inside are doubled.
namespace csv_writer {

// Appends one field (UTF-8 bytes) to `out`, quoted if needed. No separator is added. A field
// that starts with a byte-order mark is also quoted when `out` is empty, so that its mark is
// not read back as the mark of the whole text.
void append_field(QByteArray& out, std::string_view utf8);
void append_field(QByteArray& out, const QString& text);

// Appends one record: fields joined by commas, then "\n". A record of a single empty field
// is written as "" so that it is not read back as a blank (skipped) line.
void append_record(QByteArray& out, const QStringList& fields);

// One record as UTF-8 bytes, ending in "\n".
QByteArray format_record(const QStringList& fields);

}  // namespace csv_writer
