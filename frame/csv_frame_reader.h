#pragma once
// Reads CSV text straight into the columns of a DataFrame: the fast path behind
// DataFrame::from_csv_bytes and DataFrame::read_csv_file.
//
// One pass over the bytes with the scanner of csv_scanner.h: each field goes to its column's
// ColumnBuilder, which infers the column's kind as it goes and keeps numbers as numbers only.
// A large text is split into chunks at record boundaries, found by a quote-aware scan (the
// quotes before a point tell whether it lies inside a quoted field); the records of each chunk
// are counted, and the chunks are parsed on worker threads straight into their rows of the
// frame's columns (only texts are moved once more, to their place). A quote inside an unquoted
// field, which upsets that quote-aware scan, or a count that the parse does not confirm makes the
// text be read from start to end instead. The result and the errors
// are those of a reading from start to end: the first malformed record in the text is the one
// reported, with its line (counted only then) and, for too many fields, its data row.
//
// Files are mapped, not copied; the pages already parsed are let go as the parse moves on.
// With max_rows only the head of a file is read, in growing blocks.
//
// No record is looked at past the record limit (CsvRecordLimit): a record, the header
// included, that does not end within it is an error naming its line. A whole file read in chunks
// is split a batch of chunks (about the limit) at a time, so a record past the limit is refused
// after touching no more than a small multiple of the limit beyond its start.
//
// A stop flag in the options is looked at between blocks and chunks (at least every few
// megabytes of text): once it is set the read ends with ReadStopped, its workers ended too.
//
// Thread contract: the static functions may be called from any thread, concurrently; the
// worker threads they start end before they return. A worker thread the system refuses to start
// leaves its chunks to those that started, or to the calling thread alone (parallel_for.h).

#include "frame/data_frame.h"
#include "frame/read_stop.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct CsvFrameOptions
{
    int threads = 0;                            // threads for a large text; 0: one per core
    qint64 parallel_min_bytes = 4 * 1024 * 1024;  // smaller texts are read on the calling thread
    qint64 chunk_bytes = 0;  // nominal chunk size; 0: chosen from the size and threads (set: chunks also on one thread)
    int* chunks_read = nullptr;                 // if set, receives the number of chunks read (1: one pass)
    // If set, the kinds of the columns, one per column (else CsvError): nothing is inferred, every
    // column is kept as text while read and then read as its kind (DataFrame::from_csv_bytes).
    const std::vector<DataFrame::ColumnType>* column_types = nullptr;
    // With column_types: per column, the rows whose empty field is an empty text, not a missing
    // value (DataFrame::from_csv_bytes); columns past its end have none.
    const std::vector<RowBits>* empty_texts = nullptr;
    const ReadStopFlag* stop = nullptr;         // looked at between chunks: ReadStopped once set
    // If set, called once each chunk is parsed, before the chunks are joined and their columns
    // given their kinds; on the worker thread that parsed it, so possibly on several at once.
    std::function<void()> chunk_parsed;
    // The largest record in bytes, its line end not counted (a longer one, the header too, throws
    // CsvRecordLimit::Exceeded); -1: CsvRecordLimit::bytes().
    qint64 max_record_bytes = -1;
};

class CsvFrameReader
{
public:
    using Options = CsvFrameOptions;

    // The frame of data[0, size): the first record names the columns, a UTF-8 byte-order mark
    // at offset 0 is skipped. With max_rows, only the header and the first max_rows rows are
    // read (a negative count is 0). Throws CsvError whose text names `source_name`.
    static std::shared_ptr<DataFrame> read(const char* data, size_t size, const QString& source_name,
                                           std::optional<qint64> max_rows = std::nullopt, Options options = {});

    // The same from a file. Throws CsvError, also when the file cannot be opened or read.
    static std::shared_ptr<DataFrame> read_file(const QString& path, std::optional<qint64> max_rows = std::nullopt,
                                                Options options = {});

    struct Source;  // the bytes being read (internal)

private:
    static std::shared_ptr<DataFrame> parse(const Source& source, std::optional<qint64> max_rows, Options options,
                                            bool* need_more);
};
