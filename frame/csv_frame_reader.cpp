#include "frame/csv_frame_reader.h"

#include "frame/column_builder.h"
#include "frame/csv_record_limit.h"
#include "frame/csv_scanner.h"
#include "frame/parallel_for.h"
#include "frame/read_buffer.h"
#include "frame/utf8_text.h"

#include <QFile>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr qint64 MIN_AUTO_CHUNK = 1024 * 1024;
constexpr size_t RELEASE_STEP = 4 * 1024 * 1024;
constexpr qint64 FIRST_HEAD_BLOCK = 64 * 1024;

qint64 record_limit(const CsvFrameOptions& options)
{
    return std::max<qint64>(0, options.max_record_bytes >= 0 ? options.max_record_bytes : CsvRecordLimit::bytes());
}

size_t count_quotes(const char* p, const char* end)
{
    size_t n = 0;
    while ((p = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p))))) {
        ++n;
        ++p;
    }
    return n;
}

// The first record boundary at or after `from`, given whether `from` lies inside quotes; `size`
// when there is none within `look` bytes (the record there is too large: the rest is one chunk).
size_t next_boundary(const char* data, size_t size, size_t from, bool in_quotes, size_t look)
{
    const size_t stop = size - from > look ? from + look : size;
    for (size_t p = from; p < stop; ++p) {
        const char c = data[p];
        if (c == '"') {
            in_quotes = !in_quotes;
        } else if (!in_quotes && (c == '\n' || c == '\r')) {
            if (c == '\r' && p + 1 < size && data[p + 1] == '\n')
                return p + 2;
            return p + 1;
        }
    }
    return size;
}

struct ChunkError
{
    enum Kind { TextAfterClosingQuote, UnterminatedQuote, TooManyFields, RecordTooLarge } kind;
    size_t pos = 0;          // the offending byte, or the record's start
    qint64 rows_before = 0;  // rows of the chunk before the record
    int fields = 0;
};

struct Chunk
{
    size_t begin = 0;
    size_t end = 0;
    bool last = false;
    std::vector<ColumnBuilder> cols;
    qint64 rows = 0;
    std::optional<ChunkError> error;
    bool bad_boundary = false;  // the chunk does not end on a record boundary, or its records were miscounted
    bool need_more = false;     // the data ended inside a record (head of a file)
    qint64 first_row = 0;       // of the frame (several chunks)
    qint64 counted_rows = 0;    // by csv_scan::count_records (several chunks)
    bool quote_in_unquoted_field = false;  // seen by csv_scan::count_records
};

}  // namespace

// The bytes being read, and whether their pages may be let go once parsed (a file mapping).
struct CsvFrameReader::Source
{
    const char* data = nullptr;
    size_t size = 0;
    bool at_end = true;
    bool releasable = false;
    QString name;
    const ReadStopFlag* stop = nullptr;
    qint64 limit = CsvRecordLimit::DEFAULT_BYTES;  // the largest record, its line end not counted

    // A record is looked at no further than this many bytes from its start: the limit and a CRLF.
    size_t window() const { return static_cast<size_t>(limit) + 2; }

    // Whether the record of a scan of data[from, end) is too large: it does not end within
    // the window, or ends past the limit, or is a quoted field never closed longer than it.
    bool too_large(const csv_scan::Result& r, size_t end) const
    {
        const size_t begin = r.record_begin;
        switch (r.status) {
        case csv_scan::Status::Record:
            return r.next - begin > static_cast<size_t>(limit) &&
                   csv_scan::content_bytes(data, r) > static_cast<size_t>(limit);
        case csv_scan::Status::NeedMore:
            return end - begin > static_cast<size_t>(limit) + 1;
        case csv_scan::Status::Error:
            return r.error == csv_scan::ErrorKind::UnterminatedQuote && end - begin > static_cast<size_t>(limit);
        case csv_scan::Status::End:
            break;
        }
        return false;
    }

    void release(size_t from, size_t to) const
    {
        if (!releasable)
            return;
        static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const auto base = reinterpret_cast<uintptr_t>(data);
        const uintptr_t a = (base + from + page - 1) / page * page;
        const uintptr_t b = (base + to) / page * page;
        if (b > a)
            madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
    }

    qint64 line_at(size_t pos) const { return 1 + csv_scan::count_line_ends(data, data + pos); }
};

namespace {

class ChunkParser
{
public:
    // `keep_text`: every column is read as text, whatever its values.
    ChunkParser(const CsvFrameReader::Source& source, int ncols, bool keep_text)
        : _src(source), _ncols(ncols), _keep_text(keep_text)
    {
    }

    // Parses the chunk's records into columns of its own, then lets go of the pages it has parsed.
    void parse(Chunk& ch, bool at_end, qint64 limit) const
    {
        ch.cols.clear();
        ch.cols.resize(static_cast<size_t>(_ncols));
        start_columns(ch);
        size_t released = ch.begin;
        size_t pos = ch.begin;
        parse_records(ch, at_end, limit, pos, released);
        _src.release(released, pos);
    }

    // Parses the chunk's counted records into its rows of the frame's columns, sized for them by
    // ColumnBuilder::prepare(). A count that proves wrong marks the chunk bad_boundary.
    void parse_into(Chunk& ch, std::vector<DataFrame::Column>& columns) const
    {
        ch.cols.clear();
        ch.cols.reserve(static_cast<size_t>(_ncols));
        for (DataFrame::Column& column : columns)
            ch.cols.emplace_back(column, ch.first_row, ch.counted_rows);
        start_columns(ch);
        size_t released = ch.begin;
        size_t pos = ch.begin;
        parse_records(ch, true, ch.counted_rows, pos, released);
        _src.release(released, pos);
        if (ch.error || ch.bad_boundary)
            return;
        if (ch.rows < ch.counted_rows) {
            ch.bad_boundary = true;
            return;
        }
        const csv_scan::Result more = csv_scan::scan_record<false, false>(
            _src.data, pos, ch.end, true, [](const char*, size_t, unsigned) {});
        if (more.status != csv_scan::Status::End)
            ch.bad_boundary = true;  // more records than counted (or an error there, found again in one pass)
    }

    void parse_records(Chunk& ch, bool at_end, qint64 limit, size_t& pos, size_t& released) const
    {
        qint64 reserve_at = 64;
        std::string folded;
        while (limit < 0 || ch.rows < limit) {
            int field = 0;
            // A record is looked at no further than the window (see CsvRecordLimit), from its
            // first byte: blank lines before it are passed here.
            size_t end = ch.end;
            bool end_is_data_end = at_end;
            if (end - pos > _src.window()) [[unlikely]] {
                while (pos < ch.end && csv_scan::is_line_end(_src.data[pos]))
                    ++pos;
                if (ch.end - pos > _src.window()) {
                    end = pos + _src.window();
                    end_is_data_end = false;
                }
            }
            const csv_scan::Result r = csv_scan::scan_record<false, false>(
                _src.data, pos, end, end_is_data_end, [&](const char* begin, size_t n, unsigned flags) {
                    if (field < _ncols) {
                        std::string_view value(begin, n);
                        if (flags & csv_scan::ESCAPED) {
                            csv_scan::unescape(begin, n, folded);
                            value = folded;
                        }
                        ColumnBuilder& col = ch.cols[static_cast<size_t>(field)];
                        if (!col.add(value)) {
                            col.restart_as_text();
                            add_texts_again(ch, field, ch.rows);
                            col.add(value);
                        }
                    }
                    ++field;
                });
            if ((r.status != csv_scan::Status::Record || r.next - r.record_begin > _src.window() - 2) &&
                _src.too_large(r, end)) [[unlikely]] {
                ch.error = ChunkError{.kind = ChunkError::RecordTooLarge, .pos = r.record_begin, .rows_before = ch.rows};
                return;
            }
            switch (r.status) {
            case csv_scan::Status::Record:
                if (field > _ncols) {
                    ch.error = ChunkError{.kind = ChunkError::TooManyFields, .pos = r.record_begin,
                                          .rows_before = ch.rows, .fields = field};
                    return;
                }
                for (int c = field; c < _ncols; ++c)
                    ch.cols[static_cast<size_t>(c)].add_missing();
                ++ch.rows;
                pos = r.next;
                if (r.ended_by_data_end) {
                    ch.bad_boundary = !ch.last;
                    return;
                }
                if (ch.rows == reserve_at) {
                    reserve(ch, pos, limit);
                    reserve_at *= 64;
                }
                if (pos - released >= RELEASE_STEP) {
                    _src.release(released, pos);
                    released = pos;
                    throw_if_stopped(_src.stop);
                }
                break;
            case csv_scan::Status::End:
                return;
            case csv_scan::Status::NeedMore:
                ch.need_more = true;
                return;
            case csv_scan::Status::Error:
                if (r.error == csv_scan::ErrorKind::UnterminatedQuote) {
                    if (!ch.last)
                        ch.bad_boundary = true;
                    else
                        ch.error = ChunkError{.kind = ChunkError::UnterminatedQuote, .pos = r.record_begin,
                                              .rows_before = ch.rows};
                } else {
                    ch.error = ChunkError{.kind = ChunkError::TextAfterClosingQuote, .pos = r.error_pos,
                                          .rows_before = ch.rows};
                }
                return;
            }
        }
    }

    // Column `col` of the first `rows` records of the chunk, added again as texts.
    void add_texts_again(Chunk& ch, int col, qint64 rows) const
    {
        ColumnBuilder& out = ch.cols[static_cast<size_t>(col)];
        std::string folded;
        size_t pos = ch.begin;
        for (qint64 i = 0; i < rows; ++i) {
            int field = 0;
            bool found = false;
            const csv_scan::Result r = csv_scan::scan_record<false, false>(
                _src.data, pos, ch.end, true, [&](const char* begin, size_t n, unsigned flags) {
                    if (field++ != col)
                        return;
                    found = true;
                    if (flags & csv_scan::ESCAPED) {
                        csv_scan::unescape(begin, n, folded);
                        out.add(folded);
                    } else {
                        out.add(std::string_view(begin, n));
                    }
                });
            if (!found)
                out.add_missing();
            pos = r.next;
        }
    }

private:
    void start_columns(Chunk& ch) const
    {
        if (_keep_text)
            for (ColumnBuilder& col : ch.cols)
                col.restart_as_text();
    }

    // Room in every column for the rows the rest of the chunk probably holds.
    void reserve(Chunk& ch, size_t pos, qint64 limit) const
    {
        const double per_row = static_cast<double>(pos - ch.begin) / static_cast<double>(ch.rows);
        qint64 rows = static_cast<qint64>(static_cast<double>(ch.end - ch.begin) / per_row * 1.1) + 16;
        if (limit >= 0)
            rows = std::min(rows, limit);
        for (ColumnBuilder& col : ch.cols)
            col.reserve(rows, static_cast<double>(col.text_size()) / static_cast<double>(ch.rows) * 1.1);
    }

    const CsvFrameReader::Source& _src;
    int _ncols;
    bool _keep_text;
};

// Gives each column of a frame that several chunks filled the kind of the whole column. A
// column that is text anywhere is text everywhere: chunks that kept it as numbers read its
// texts again; then the chunks' texts are moved to their places in the column's text.
void join_chunks(std::vector<Chunk>& chunks, const ChunkParser& parser, int threads, DataFrame::Data& data,
                 const ReadStopFlag* stop)
{
    using Kind = ColumnBuilder::Kind;
    const size_t ncols = data.columns.size();
    std::vector<Kind> kinds(ncols, Kind::Empty);
    for (const Chunk& ch : chunks)
        for (size_t c = 0; c < ncols; ++c)
            kinds[c] = std::max(kinds[c], ch.cols[c].kind());
    parallel_for(threads, chunks.size(), [&](size_t i) {
        Chunk& ch = chunks[i];
        for (size_t c = 0; c < ncols; ++c) {
            throw_if_stopped(stop);  // a column read again costs as much as its parse
            ColumnBuilder& col = ch.cols[c];
            if (kinds[c] == Kind::String && (col.kind() == Kind::Integer || col.kind() == Kind::Double)) {
                col.restart_as_text();
                parser.add_texts_again(ch, static_cast<int>(c), ch.rows);
            } else {
                col.widen_to(kinds[c] == Kind::Empty ? Kind::String : kinds[c]);
            }
        }
    });
    std::vector<qint64> bases(chunks.size() * ncols, 0);
    for (size_t c = 0; c < ncols; ++c) {
        if (kinds[c] != Kind::String && kinds[c] != Kind::Empty)
            continue;
        qint64 base = 0;
        for (size_t i = 0; i < chunks.size(); ++i) {
            bases[i * ncols + c] = base;
            base += static_cast<qint64>(chunks[i].cols[c].text_size());
        }
        data.columns[c].text.resize(static_cast<size_t>(base));
    }
    parallel_for(threads, chunks.size(), [&](size_t i) {
        for (size_t c = 0; c < ncols; ++c)
            if (kinds[c] == Kind::String || kinds[c] == Kind::Empty)
                chunks[i].cols[c].place_text(bases[i * ncols + c]);
    });
    for (size_t c = 0; c < ncols; ++c)
        ColumnBuilder::finish(data.columns[c], kinds[c], data.rows);
}

}  // namespace

std::shared_ptr<DataFrame> CsvFrameReader::parse(const Source& src, std::optional<qint64> max_rows, Options options,
                                                 bool* need_more)
{
    const auto malformed = [&](const QString& where, const QString& what) -> CsvError {
        return CsvError(QStringLiteral("Malformed %1%2: %3").arg(src.name, where, what).toStdString());
    };
    const auto text_after_quote = [&](size_t pos) {
        return malformed(QStringLiteral(" on line %1 (byte offset %2)").arg(src.line_at(pos)).arg(pos),
                         QLatin1String(csv_scan::error_text(csv_scan::ErrorKind::TextAfterClosingQuote)));
    };
    const auto unterminated_quote = [&](size_t record_begin) {
        return malformed(QString(), QStringLiteral("a quoted field in the record starting on line %1 is never "
                                                   "closed (unterminated quote)")
                                        .arg(src.line_at(record_begin)));
    };

    // The header.
    size_t start = 0;
    if (src.size >= 3 && static_cast<unsigned char>(src.data[0]) == 0xEF &&
        static_cast<unsigned char>(src.data[1]) == 0xBB && static_cast<unsigned char>(src.data[2]) == 0xBF)
        start = 3;
    const auto too_large = [&](size_t record_begin) {
        return CsvRecordLimit::Exceeded(src.line_at(record_begin), src.limit);
    };
    // The header is looked at no further than the window, and its end is found before its names
    // are kept: a header that never ends keeps none.
    while (start < src.size && csv_scan::is_line_end(src.data[start]))
        ++start;
    const bool cut = src.size - start > src.window();
    const size_t head_end = cut ? start + src.window() : src.size;
    const bool head_at_end = src.at_end && !cut;
    const csv_scan::Result head_seen = csv_scan::scan_record<false, false>(src.data, start, head_end, head_at_end,
                                                                          [](const char*, size_t, unsigned) {});
    if (src.too_large(head_seen, head_end))
        throw too_large(head_seen.record_begin);
    QStringList names;
    std::string folded;
    const csv_scan::Result head = head_seen.status != csv_scan::Status::Record
                                      ? head_seen
                                      : csv_scan::scan_record<false, false>(
                                            src.data, start, head_end, head_at_end,
                                            [&](const char* begin, size_t n, unsigned flags) {
                                                if (flags & csv_scan::ESCAPED) {
                                                    csv_scan::unescape(begin, n, folded);
                                                    names.append(utf8_text::to_qstring(folded));
                                                } else {
                                                    names.append(utf8_text::to_qstring(std::string_view(begin, n)));
                                                }
                                            });
    switch (head.status) {
    case csv_scan::Status::Record:
        break;
    case csv_scan::Status::End:
        return std::make_shared<DataFrame>();
    case csv_scan::Status::NeedMore:
        *need_more = true;
        return nullptr;
    case csv_scan::Status::Error:
        if (head.error == csv_scan::ErrorKind::UnterminatedQuote)
            throw unterminated_quote(head.record_begin);
        throw text_after_quote(head.error_pos);
    }
    const int ncols = static_cast<int>(names.size());
    if (options.column_types && options.column_types->size() != static_cast<size_t>(ncols))
        throw malformed(QString(), QStringLiteral("it has %1 columns, but %2 column kinds were given")
                                       .arg(ncols)
                                       .arg(options.column_types->size()));
    const size_t body = head.next;
    const qint64 limit = max_rows ? std::max<qint64>(0, *max_rows) : -1;

    // The chunks: one, or several split at record boundaries.
    std::vector<Chunk> chunks;
    const int threads = options.threads > 0 ? options.threads
                                            : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    const qint64 body_bytes = static_cast<qint64>(src.size - body);
    if (limit < 0 && src.at_end && (threads > 1 || options.chunk_bytes > 0) && body_bytes >= options.parallel_min_bytes &&
        body_bytes > 0) {
        // The pieces are counted a batch at a time, as many as there are threads and together no
        // more than about the record limit, and their chunks are placed before the next batch is
        // counted: a record past the limit (no record boundary within the window after a piece)
        // is met after counting at most a batch past its start, and the text is then read from
        // start to end, which refuses it there. Nothing of the rest is counted or touched.
        const qint64 piece =
            options.chunk_bytes > 0
                ? options.chunk_bytes
                : std::max(MIN_AUTO_CHUNK, std::min(body_bytes / static_cast<qint64>(threads) + 1,
                                                    src.limit / static_cast<qint64>(threads)));
        const size_t pieces = static_cast<size_t>((body_bytes + piece - 1) / piece);
        const size_t batch = static_cast<size_t>(threads);
        std::vector<size_t> quotes(pieces);
        size_t begin = body;
        size_t quotes_before = 0;
        bool record_too_long = false;
        for (size_t first = 0; first < pieces && begin < src.size && !record_too_long; first += batch) {
            const size_t count = std::min(batch, pieces - first);
            parallel_for(threads, count, [&](size_t k) {
                throw_if_stopped(src.stop);
                const size_t a = body + (first + k) * static_cast<size_t>(piece);
                const size_t b = std::min(src.size, a + static_cast<size_t>(piece));
                quotes[first + k] = count_quotes(src.data + a, src.data + b);
            });
            for (size_t i = first; i < first + count; ++i) {
                const size_t nominal_end = body + (i + 1) * static_cast<size_t>(piece);
                quotes_before += quotes[i];
                size_t end = src.size;
                if (nominal_end < src.size) {
                    end = next_boundary(src.data, src.size, nominal_end, quotes_before % 2 == 1, src.window());
                    if (end == src.size && src.size - nominal_end > src.window()) {
                        record_too_long = true;
                        break;
                    }
                    end = std::max(begin, end);
                }
                if (end > begin) {
                    chunks.push_back(Chunk{.begin = begin, .end = end});
                    begin = end;
                }
                if (begin >= src.size)
                    break;
            }
        }
        if (record_too_long)
            chunks.clear();
    }
    if (chunks.empty())
        chunks.push_back(Chunk{.begin = body, .end = src.size});
    chunks.back().last = true;

    const ChunkParser parser(src, ncols, options.column_types != nullptr);
    if (options.chunks_read)
        *options.chunks_read = static_cast<int>(chunks.size());
    auto data = std::make_shared<DataFrame::Data>();
    data->columns.resize(static_cast<size_t>(ncols));
    const auto parsed = [&] {
        if (options.chunk_parsed)
            options.chunk_parsed();
    };
    if (chunks.size() == 1) {
        parser.parse(chunks.front(), src.at_end, limit);
        parsed();
    } else {
        // The same text from start to end on this thread: where the chunks cannot be trusted.
        const Options one_pass{.threads = 1, .chunks_read = options.chunks_read, .column_types = options.column_types,
                               .empty_texts = options.empty_texts, .chunk_parsed = options.chunk_parsed,
                               .max_record_bytes = options.max_record_bytes};
        // Each chunk writes its rows straight into the frame's columns, from the row where the
        // records before it end.
        parallel_for(threads, chunks.size(), [&](size_t i) {
            throw_if_stopped(src.stop);
            chunks[i].counted_rows = csv_scan::count_records(src.data + chunks[i].begin, src.data + chunks[i].end,
                                                             &chunks[i].quote_in_unquoted_field);
        });
        // A quote inside an unquoted field upsets the quote counts that placed the chunks and
        // counted their records: such a text is read from start to end.
        for (const Chunk& ch : chunks) {
            if (ch.quote_in_unquoted_field)
                return parse(src, max_rows, one_pass, need_more);
        }
        qint64 total = 0;
        for (Chunk& ch : chunks) {
            ch.first_row = total;
            total += ch.counted_rows;
        }
        for (DataFrame::Column& column : data->columns)
            ColumnBuilder::prepare(column, total);
        parallel_for(threads, chunks.size(), [&](size_t i) {
            parser.parse_into(chunks[i], data->columns);
            parsed();
        });
        for (const Chunk& ch : chunks) {
            if (ch.error)
                break;
            if (ch.bad_boundary)  // cannot happen with well-formed text; read it from start to end
                return parse(src, max_rows, one_pass, need_more);
        }
    }

    qint64 rows_before = 0;
    for (const Chunk& ch : chunks) {
        if (ch.need_more) {
            *need_more = true;
            return nullptr;
        }
        if (ch.error) {
            const ChunkError& e = *ch.error;
            switch (e.kind) {
            case ChunkError::TextAfterClosingQuote:
                throw text_after_quote(e.pos);
            case ChunkError::UnterminatedQuote:
                throw unterminated_quote(e.pos);
            case ChunkError::RecordTooLarge:
                throw too_large(e.pos);
            case ChunkError::TooManyFields:
                throw malformed(QStringLiteral(" on line %1 (data row %2)")
                                    .arg(src.line_at(e.pos))
                                    .arg(rows_before + e.rows_before + 1),
                                QStringLiteral("the row has %1 fields, but the header has %2 columns")
                                    .arg(e.fields)
                                    .arg(ncols));
            }
        }
        rows_before += ch.rows;
    }

    data->names = std::move(names);
    data->rows = rows_before;
    if (chunks.size() == 1) {
        for (int c = 0; c < ncols; ++c)
            data->columns[static_cast<size_t>(c)] = chunks.front().cols[static_cast<size_t>(c)].take();
    } else {
        join_chunks(chunks, parser, threads, *data, src.stop);
    }
    if (options.column_types)  // (a small text, one chunk, on the calling thread alone)
        parallel_for(chunks.size() == 1 ? 1 : threads, static_cast<size_t>(ncols), [&](size_t c) {
            throw_if_stopped(src.stop);
            read_column_as(data->columns[c], data->rows, (*options.column_types)[c]);
            if (options.empty_texts && c < options.empty_texts->size())
                mark_empty_texts(data->columns[c], data->rows, (*options.empty_texts)[c]);
        });
    return std::shared_ptr<DataFrame>(new DataFrame(std::shared_ptr<const DataFrame::Data>(std::move(data))));
}

std::shared_ptr<DataFrame> CsvFrameReader::read(const char* data, size_t size, const QString& source_name,
                                                std::optional<qint64> max_rows, Options options)
{
    Source src{.data = data, .size = size, .at_end = true, .releasable = false, .name = source_name,
               .stop = options.stop, .limit = record_limit(options)};
    bool need_more = false;
    return parse(src, max_rows, options, &need_more);
}

std::shared_ptr<DataFrame> CsvFrameReader::read_file(const QString& path, std::optional<qint64> max_rows,
                                                     Options options)
{
    const QString name = QStringLiteral("CSV file '%1'").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CsvError(QStringLiteral("Cannot open CSV file '%1': %2").arg(path, file.errorString()).toStdString());
    const auto read_error = [&] {
        return CsvError(QStringLiteral("Cannot read %1: %2").arg(name, file.errorString()).toStdString());
    };
    const qint64 limit = record_limit(options);
    bool need_more = false;

    if (max_rows) {
        // The head: blocks that double until the rows asked for are complete. A record that
        // runs past the limit ends the read (parse), so the blocks stay within twice the head.
        ReadBuffer buf;
        buf.reserve(4 * FIRST_HEAD_BLOCK);  // a usual head in one allocation, never moved
        qint64 block = FIRST_HEAD_BLOCK;
        bool eof = false;
        for (;;) {
            throw_if_stopped(options.stop);
            const qint64 old = buf.size();
            buf.resize(old + block);
            const qint64 got = file.read(buf.data() + old, block);
            buf.resize(old + std::max<qint64>(got, 0));
            if (got < 0)
                throw read_error();
            eof = got == 0 || file.atEnd();
            Source src{.data = buf.data(), .size = static_cast<size_t>(buf.size()), .at_end = eof,
                       .releasable = false, .name = name, .stop = options.stop, .limit = limit};
            need_more = false;
            auto df = parse(src, max_rows, options, &need_more);
            if (!need_more)
                return df;
            block = std::max(block, buf.size());
        }
    }

    if (!file.isSequential()) {
        const qint64 size = file.size();
        if (size == 0)
            return std::make_shared<DataFrame>();
        if (uchar* map = file.map(0, size)) {
            Source src{.data = reinterpret_cast<const char*>(map), .size = static_cast<size_t>(size), .at_end = true,
                       .releasable = true, .name = name, .stop = options.stop, .limit = limit};
            auto df = parse(src, std::nullopt, options, &need_more);
            file.unmap(map);
            return df;
        }
    }
    const QByteArray all = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw read_error();
    Source src{.data = all.constData(), .size = static_cast<size_t>(all.size()), .at_end = true, .releasable = false,
               .name = name, .stop = options.stop, .limit = limit};
    return parse(src, std::nullopt, options, &need_more);
}
