#include "frame/csv_reader.h"

#include "frame/csv_scanner.h"
#include "frame/regular_file.h"
#include "frame/utf8_text.h"

#include <QFile>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr qint64 FIRST_BLOCK = 64 * 1024;
constexpr qint64 LARGEST_BLOCK = 4 * 1024 * 1024;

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

    // source
    std::unique_ptr<QFile> file;
    QString description = QStringLiteral("CSV text");
    qint64 size = -1;
    QByteArray buf;          // bytes not yet taken (from `pos`) plus the current record (before `pos`)
    qint64 pos = 0;          // next byte of `buf` to scan
    qint64 buf_base = 0;     // offset in the source of buf[0]
    bool eof = false;        // the source has nothing more to give beyond `buf`
    qint64 block_size = FIRST_BLOCK;
    qint64 bytes_read = 0;
    bool finished = false;

    qint64 current_line = 1;  // physical line of the byte at `pos`
    qint64 records = 0;

    // the current record
    std::vector<FieldSpan> spans;
    std::string folded;  // fields whose quotes were folded, back to back
    std::string scratch;
    qint64 rec_end_offset = 0;
    qint64 rec_line = 0;
    qint64 rec_index = -1;

    explicit Impl(Options opts) : options(opts) {}

    void skip_bom()
    {
        if (buf_base == 0 && pos == 0 && buf.size() >= 3 && static_cast<unsigned char>(buf[0]) == 0xEF
            && static_cast<unsigned char>(buf[1]) == 0xBB && static_cast<unsigned char>(buf[2]) == 0xBF)
            pos = 3;
    }

    // Appends more of the file to `buf`, dropping what was already taken. At least as much as
    // is pending is read, so that a record that keeps running past the data is scanned again
    // only a logarithmic number of times. Returns false when the source has nothing more.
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
            buf.remove(0, static_cast<int>(pos));
            buf_base += pos;
            pos = 0;
        }
        const qint64 old = buf.size();
        const qint64 want = std::max(block_size, old);
        buf.resize(static_cast<int>(old + want));
        const qint64 got = file->read(buf.data() + old, want);
        if (got < 0) {
            buf.resize(static_cast<int>(old));
            fail(QStringLiteral("Cannot read %1: %2").arg(description, file->errorString()));
        }
        buf.resize(static_cast<int>(old + got));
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

    template <bool Strict>
    csv_scan::Result scan()
    {
        spans.clear();
        folded.clear();
        const char* data = buf.constData();
        return csv_scan::scan_record<Strict, true>(
            data, static_cast<size_t>(pos), static_cast<size_t>(buf.size()), eof,
            [&](const char* begin, size_t n, unsigned flags) {
                if (flags & csv_scan::ESCAPED) {
                    csv_scan::unescape(begin, n, scratch);
                    spans.push_back({folded.size(), scratch.size(), true});
                    folded += scratch;
                } else {
                    spans.push_back({static_cast<size_t>(begin - data), n, false});
                }
            });
    }

    bool read_next()
    {
        if (finished)
            return false;
        for (;;) {
            const csv_scan::Result r = options.strict ? scan<true>() : scan<false>();
            current_line += r.blank_lines;
            switch (r.status) {
            case csv_scan::Status::Record:
                rec_line = current_line;
                current_line += r.line_ends;
                pos = static_cast<qint64>(r.next);
                rec_end_offset = buf_base + pos;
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
                fill();
                continue;
            case csv_scan::Status::Error:
                spans.clear();
                if (r.error == csv_scan::ErrorKind::UnterminatedQuote)
                    fail(QStringLiteral("Malformed %1: a quoted field in the record starting on line %2 "
                                        "is never closed (unterminated quote)")
                             .arg(description)
                             .arg(current_line));
                fail(QStringLiteral("Malformed %1 on line %2 (byte offset %3): %4")
                         .arg(description)
                         .arg(current_line + csv_scan::count_line_ends(buf.constData() + r.record_begin,
                                                                       buf.constData() + r.error_pos))
                         .arg(buf_base + static_cast<qint64>(r.error_pos))
                         .arg(QLatin1String(csv_scan::error_text(r.error))));
            }
        }
    }

    std::string_view field_utf8(int i) const
    {
        if (i < 0 || static_cast<size_t>(i) >= spans.size())
            return {};
        const FieldSpan& f = spans[static_cast<size_t>(i)];
        const char* base = f.folded ? folded.data() : buf.constData();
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
    impl->buf = std::move(data);
    impl->eof = true;
    impl->skip_bom();
    return CsvReader(std::move(impl));
}

CsvReader CsvReader::from_file(const QString& path, Options options)
{
    auto impl = std::make_unique<Impl>(options);
    impl->description = QStringLiteral("CSV file '%1'").arg(path);
    const auto cannot_open = [&](const QString& why) {
        return CsvError(QStringLiteral("Cannot open CSV file '%1': %2").arg(path, why).toStdString());
    };
    if (options.regular_file) {
        QString refusal;
        impl->file = RegularFile::open(path, refusal);
        if (!impl->file)
            throw cannot_open(refusal);
    } else {
        impl->file = std::make_unique<QFile>(path);
        if (!impl->file->open(QIODevice::ReadOnly))
            throw cannot_open(impl->file->errorString());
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
