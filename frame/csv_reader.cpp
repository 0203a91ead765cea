#include "frame/csv_reader.h"

#include "frame/csv_scanner.h"
#include "frame/read_buffer.h"
#include "frame/regular_file.h"
#include "frame/utf8_text.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr qint64 FIRST_BLOCK = 64 * 1024;
constexpr qint64 LARGEST_BLOCK = 4 * 1024 * 1024;

// Fields of one record kept before its end is known; a record of more is first followed to its
// end, so that one that never ends keeps no fields.
constexpr size_t MANY_FIELDS = 64 * 1024;

// Thrown by a scan that met more than MANY_FIELDS fields.
struct ManyFields
{
};

// Where a field of the current record lies: in the source buffer, or (quotes folded) in the
// record's own bytes.
struct FieldSpan
{
    size_t begin = 0;
    size_t size = 0;
    bool folded = false;
};

}  // namespace

struct CsvReader::Impl
{
    Options options;
    qint64 limit;   // the largest record, its line end not counted
    qint64 window;  // the bytes of a record looked at for its end: the limit and a CRLF

    // source
    std::unique_ptr<QFile> file;
    QString description = QStringLiteral("CSV text");
    qint64 size = -1;
    QByteArray text;        // from_bytes: the source
    ReadBuffer buffer;      // from_file: the bytes not yet taken (from `pos`) and the current record
    const char* data = nullptr;  // text or buffer
    qint64 length = 0;           // bytes at `data`
    qint64 pos = 0;          // next byte of `data` to scan
    qint64 buf_base = 0;     // offset in the source of data[0]
    bool eof = false;        // the source has nothing more to give beyond `data`
    qint64 block_size = FIRST_BLOCK;
    qint64 bytes_read = 0;
    bool finished = false;
    // The record at `pos` ran past the bytes at hand, or has very many fields: its end is looked
    // for before its fields are kept.
    bool seek_end = false;

    qint64 current_line = 1;  // physical line of the byte at `pos`
    qint64 records = 0;

    // the current record
    std::vector<FieldSpan> spans;
    std::string folded;  // fields whose quotes were folded, back to back
    std::string scratch;
    qint64 rec_end_offset = 0;
    qint64 rec_line = 0;
    qint64 rec_index = -1;

    explicit Impl(Options opts)
        : options(opts),
          // A record has at most one field more than bytes: field counts stay ints.
          limit(std::clamp<qint64>(opts.max_record_bytes >= 0 ? opts.max_record_bytes : CsvRecordLimit::bytes(), 0,
                                   std::numeric_limits<int>::max() - 2)),
          window(limit + 2)
    {
    }

    void skip_bom()
    {
        if (buf_base == 0 && pos == 0 && length >= 3 && static_cast<unsigned char>(data[0]) == 0xEF
            && static_cast<unsigned char>(data[1]) == 0xBB && static_cast<unsigned char>(data[2]) == 0xBF)
            pos = 3;
    }

    // Appends more of the file to the buffer, dropping what was already taken. At least as much
    // as is pending is read, so that a record that keeps running past the data is scanned again
    // only a logarithmic number of times, but not much past the window, beyond which no record
    // is followed. Returns false when the source has nothing more.
    bool fill()
    {
        if (eof)
            return false;
        if (!file) {
            eof = true;
            return false;
        }
        if (stop_requested(options.stop)) {
            finished = true;
            throw ReadStopped();
        }
        if (pos > 0) {
            buffer.drop_front(pos);
            buf_base += pos;
            pos = 0;
        }
        const qint64 old = buffer.size();
        const qint64 want = std::min(std::max(block_size, old), std::max(window - old, block_size));
        buffer.resize(old + want);
        data = buffer.data();
        const qint64 got = file->read(buffer.data() + old, want);
        buffer.resize(old + std::max<qint64>(got, 0));
        length = buffer.size();
        if (got < 0)
            fail(QStringLiteral("Cannot read %1: %2").arg(description, file->errorString()));
        bytes_read += got;
        if (got == 0) {
            eof = true;
            return false;
        }
        block_size = std::min(block_size * 2, LARGEST_BLOCK);
        return true;
    }

    [[noreturn]] void fail(const QString& message)
    {
        finished = true;
        throw CsvError(message.toStdString());
    }

    [[noreturn]] void too_large(qint64 line)
    {
        finished = true;
        spans.clear();
        throw CsvRecordLimit::Exceeded(line, limit);
    }

    // One record from `pos` in data[0, end); with Fields, its fields are kept in `spans`, and a
    // record of more than `span_cap` fields throws ManyFields.
    template <bool Strict, bool Fields>
    csv_scan::Result scan(qint64 end, bool at_end, size_t span_cap)
    {
        if constexpr (Fields) {
            spans.clear();
            folded.clear();
        }
        const char* base = data;
        return csv_scan::scan_record<Strict, true>(
            base, static_cast<size_t>(pos), static_cast<size_t>(end), at_end,
            [&](const char* begin, size_t n, unsigned flags) {
                if constexpr (Fields) {
                    // (looked at only when the fields' room is full, as push_back does anyway)
                    if (spans.size() == spans.capacity() && spans.size() >= span_cap) [[unlikely]]
                        throw ManyFields();
                    if (flags & csv_scan::ESCAPED) {
                        csv_scan::unescape(begin, n, scratch);
                        spans.push_back({folded.size(), scratch.size(), true});
                        folded += scratch;
                    } else {
                        spans.push_back({static_cast<size_t>(begin - base), n, false});
                    }
                }
            });
    }

    template <bool Fields>
    csv_scan::Result scan(qint64 end, bool at_end, size_t span_cap = SIZE_MAX)
    {
        return options.strict ? scan<true, Fields>(end, at_end, span_cap) : scan<false, Fields>(end, at_end, span_cap);
    }

    bool read_next()
    {
        if (finished)
            return false;
        for (;;) {
            // A record is looked at no further than the window: one that does not end within
            // it is too large, whatever follows.
            const bool cut = length - pos > window;
            const qint64 end = cut ? pos + window : length;
            const bool at_end = eof && !cut;
            csv_scan::Result r;
            if (seek_end) {
                // Its end first, without its fields: a record that never ends keeps none.
                r = scan<false>(end, at_end);
                if (r.status != csv_scan::Status::NeedMore) {
                    seek_end = false;
                    r = scan<true>(end, at_end);
                }
            } else {
                try {
                    r = scan<true>(end, at_end, MANY_FIELDS);
                } catch (const ManyFields&) {
                    spans.clear();
                    seek_end = true;
                    continue;
                }
            }
            current_line += r.blank_lines;
            switch (r.status) {
            case csv_scan::Status::Record:
                if (static_cast<qint64>(r.next - r.record_begin) > limit &&
                    static_cast<qint64>(csv_scan::content_bytes(data, r)) > limit)
                    too_large(current_line);
                rec_line = current_line;
                current_line += r.line_ends;
                pos = static_cast<qint64>(r.next);
                rec_end_offset = options.offset_base + buf_base + pos;
                rec_index = records++;
                if (r.ended_by_data_end)
                    finished = true;
                return true;
            case csv_scan::Status::End:
                pos = static_cast<qint64>(r.next);
                finished = true;
                spans.clear();
                return false;
            case csv_scan::Status::NeedMore:
                pos = static_cast<qint64>(r.next);
                spans.clear();
                seek_end = true;
                if (!cut) {
                    fill();
                } else if (end - pos > limit + 1) {
                    // The window holds no end: at least the limit and a byte.
                    too_large(current_line);
                }  // else blank lines were passed: the record is looked at from its start
                continue;
            case csv_scan::Status::Error:
                spans.clear();
                if (r.error == csv_scan::ErrorKind::UnterminatedQuote) {
                    if (end - static_cast<qint64>(r.record_begin) > limit)
                        too_large(current_line);
                    fail(QStringLiteral("Malformed %1: a quoted field in the record starting on line %2 "
                                        "is never closed (unterminated quote)")
                             .arg(description)
                             .arg(current_line));
                }
                fail(QStringLiteral("Malformed %1 on line %2 (byte offset %3): %4")
                         .arg(description)
                         .arg(current_line + csv_scan::count_line_ends(data + r.record_begin, data + r.error_pos))
                         .arg(options.offset_base + buf_base + static_cast<qint64>(r.error_pos))
                         .arg(QLatin1String(csv_scan::error_text(r.error))));
            }
        }
    }

    std::string_view field_utf8(int i) const
    {
        if (i < 0 || static_cast<size_t>(i) >= spans.size())
            return {};
        const FieldSpan& f = spans[static_cast<size_t>(i)];
        const char* base = f.folded ? folded.data() : data;
        return std::string_view(base + f.begin, f.size);
    }
};

CsvReader::CsvReader(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
CsvReader::CsvReader(CsvReader&&) noexcept = default;
CsvReader& CsvReader::operator=(CsvReader&&) noexcept = default;
CsvReader::~CsvReader() = default;

CsvReader CsvReader::from_bytes(QByteArray data, Options options)
{
    auto impl = std::make_unique<Impl>(options);
    impl->size = data.size();
    impl->bytes_read = data.size();
    impl->text = std::move(data);
    impl->data = impl->text.constData();
    impl->length = impl->text.size();
    impl->eof = true;
    impl->skip_bom();
    return CsvReader(std::move(impl));
}

CsvReader CsvReader::from_file(const QString& path, Options options)
{
    auto impl = std::make_unique<Impl>(options);
    impl->description = QStringLiteral("CSV file '%1'").arg(path);
    if (options.regular_file) {
        QString refusal;
        impl->file = RegularFile::open(path, refusal);
        if (!impl->file)
            throw CsvOpenError(path, refusal);
    } else {
        impl->file = std::make_unique<QFile>(path);
        if (!impl->file->open(QIODevice::ReadOnly))
            throw CsvOpenError(path, impl->file->errorString());
    }
    impl->size = impl->file->isSequential() ? -1 : impl->file->size();
    impl->fill();
    impl->skip_bom();
    return CsvReader(std::move(impl));
}

bool CsvReader::read_next()
{
    return _impl->read_next();
}

int CsvReader::field_count() const
{
    return static_cast<int>(_impl->spans.size());
}

std::string_view CsvReader::field_utf8(int i) const
{
    return _impl->field_utf8(i);
}

QString CsvReader::field(int i) const
{
    return utf8_text::to_qstring(_impl->field_utf8(i));
}

QStringList CsvReader::fields() const
{
    QStringList out;
    const int n = field_count();
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(field(i));
    return out;
}

qint64 CsvReader::end_offset() const
{
    return _impl->rec_end_offset;
}

qint64 CsvReader::line() const
{
    return _impl->rec_line;
}

qint64 CsvReader::index() const
{
    return _impl->rec_index;
}

std::optional<CsvRecord> CsvReader::next()
{
    if (!read_next())
        return std::nullopt;
    return CsvRecord{.fields = fields(), .end_offset = end_offset(), .line = line(), .index = index()};
}

qint64 CsvReader::bytes_read() const
{
    return _impl->bytes_read;
}

qint64 CsvReader::bytes_held() const
{
    const Impl& d = *_impl;
    return d.buffer.capacity() + static_cast<qint64>(d.spans.capacity() * sizeof(FieldSpan)) +
           static_cast<qint64>(d.folded.capacity() + d.scratch.capacity());
}

qint64 CsvReader::source_size() const
{
    return _impl->size;
}

QString CsvReader::source_name() const
{
    return _impl->description;
}

bool csv_file_ends_at(const QString& path, qint64 offset, qint64 file_size)
{
    constexpr qint64 MAX_TAIL = 64 * 1024;
    const qint64 rest = file_size - offset;
    if (rest <= 0)
        return true;
    if (rest > MAX_TAIL)
        return false;
    QString refusal;
    const std::unique_ptr<QFile> file = RegularFile::open(path, refusal);
    if (!file || !file->seek(offset))
        return false;
    const QByteArray tail = file->read(rest);
    for (char c : tail)
        if (c != '\n' && c != '\r')
            return false;
    return true;
}
