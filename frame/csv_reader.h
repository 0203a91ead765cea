#pragma once

#include "frame/csv_error.h"
#include "frame/csv_record_limit.h"
#include "frame/read_stop.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string_view>

// One CSV record as handed out by CsvReader::next().
struct CsvRecord
{
    QStringList fields;      // the record's fields, decoded from UTF-8; an empty field is ""
    qint64 end_offset = 0;   // byte offset in the source just past the record and its line end
    qint64 line = 0;         // 1-based physical line on which the record starts
    qint64 index = 0;        // 0-based record number (the header, if any, is record 0)
};

// Options of CsvReader (outside the class so that `Options options = {}` works as a default).
struct CsvReaderOptions
{
    bool strict = false;  // CSV_STRICT: a quote inside an unquoted field is an error too (see CsvReader)
    const ReadStopFlag* stop = nullptr;  // when set, a file's next block is not read: ReadStopped
    // from_file: a file that is not a regular file (a FIFO, a device) is refused at once with
    // CsvOpenError, without a read that waits (see RegularFile).
    bool regular_file = false;
    // The largest record in bytes, its line end not counted; -1: CsvRecordLimit::bytes().
    qint64 max_record_bytes = -1;
    // The offset of the source's first byte: end_offset() and the offsets in error texts count
    // from it (a test seam for a record that ends past 2 GiB, or past 4 GiB, without such a file).
    qint64 offset_base = 0;
};

// Streaming CSV record reader: the one path by which the project reads CSV records one by one.
//
// It scans a byte buffer or a file (read in growing blocks, 64 KiB up to 4 MiB) with the
// single-pass scanner of csv_scanner.h, one record at a time, so that each record is known
// together with the byte offset where it ends, and so that a caller who stops asking for
// records stops the reading too: nothing past the line end of the last record asked for is
// parsed, and nothing past the current block is read from the file. Fields are handed out as
// views of the source bytes (quoted fields with doubled quotes are folded into a copy).
//
// Rules: RFC 4180 ("" inside quotes is a quote, commas and line ends inside quotes belong to
// the field), CRLF, LF and lone-CR line ends, a UTF-8 byte-order mark at the very start of the
// source is skipped (offsets still count it), blank lines are skipped, spaces are kept as part
// of the field, every other byte (NUL too) is data. A quote inside an unquoted field is part of
// the value (a height 5'11"); with `strict` it is an error. Anything but a comma or a line end
// after a closing quote, and a quoted field that is never closed, throw CsvError naming the
// line. These are libcsv's rules without CSV_STRICT for a quote inside an unquoted field, and
// with CSV_STRICT and CSV_STRICT_FINI otherwise, with no space trimming; the tests hold the two
// side by side.
//
// No record is read past the record limit (CsvRecordLimit, or max_record_bytes): a record, the
// header included, longer than it throws CsvRecordLimit::Exceeded naming its line, once the
// limit's bytes of it were looked at and no end was found among them. A record that runs past
// the block at hand is first followed to its end without its fields being kept, so a file of
// any size and shape costs at most about the limit plus a block of memory.
//
// With a stop flag in the options, a file read checks it before each block and throws
// ReadStopped once it is set; an in-memory source is not stopped.
//
// Usage:
//     CsvReader reader = CsvReader::from_file(path);        // throws CsvError if not readable
//     while (auto record = reader.next()) { ...record->fields, record->end_offset... }
// or, without building QStrings:
//     while (reader.read_next()) { for (int i = 0; i < reader.field_count(); ++i) reader.field_utf8(i); }
class CsvReader
{
public:
    using Options = CsvReaderOptions;

    // Reads from an in-memory byte buffer (UTF-8 text). The buffer is shared, not copied.
    static CsvReader from_bytes(QByteArray data, Options options = {});
    // Reads from a file, lazily. Throws CsvOpenError when the file cannot be opened.
    static CsvReader from_file(const QString& path, Options options = {});

    CsvReader(CsvReader&&) noexcept;
    CsvReader& operator=(CsvReader&&) noexcept;
    ~CsvReader();

    // Advances to the next record. Returns false at the end of the source (and from then on).
    // Throws CsvError for malformed text or a read error. After true, the accessors below
    // describe that record until the next call.
    bool read_next();

    int field_count() const;
    std::string_view field_utf8(int i) const;  // raw UTF-8 bytes of field i
    QString field(int i) const;                // field i decoded from UTF-8
    QStringList fields() const;
    qint64 end_offset() const;    // byte offset just past the record's line end (or the source end)
    qint64 line() const;          // 1-based physical line where the record starts
    qint64 index() const;         // 0-based record number

    // read_next() plus the accessors in one value; std::nullopt at the end of the source.
    std::optional<CsvRecord> next();

    // Bytes taken from the source so far (the whole buffer for from_bytes; for a file the
    // blocks read so far). Shows that an early stop did not read the rest of a file.
    qint64 bytes_read() const;
    // The memory the reader holds beside a buffer given to from_bytes: the bytes of the file at
    // hand and the kept fields of the current record, the most it held so far (room once taken
    // is kept for the next record).
    qint64 bytes_held() const;
    // Size of the source in bytes, or -1 when unknown (for example a pipe).
    qint64 source_size() const;
    // The source's name for messages: the file path, or "CSV text".
    QString source_name() const;

private:
    struct Impl;
    explicit CsvReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

// Whether the bytes of the file from `offset` on hold no further record (only line ends).
// Reads at most a small tail, never the rest of a big file: a longer remainder counts as more,
// and so does a file that is no longer a regular file.
bool csv_file_ends_at(const QString& path, qint64 offset, qint64 file_size);
