#include "frame/csv_reader.h"

#include "frame/utf8_text.h"

#include <QFile>

#include <csv.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr qint64 FIRST_BLOCK = 64 * 1024;
constexpr qint64 LARGEST_BLOCK = 4 * 1024 * 1024;

// RFC 4180: spaces belong to the field. libcsv trims spaces and tabs unless told otherwise.
int no_space(unsigned char)
{
    return 0;
}

// libcsv grows its field buffer by a fixed step (blk_size), which makes one very long field
// quadratic wherever realloc copies. Growing geometrically keeps it linear: a request that the
// block already has room for returns the same block.
void* grow_geometrically(void* p, size_t n)
{
    if (p && malloc_usable_size(p) >= n)
        return p;
    const size_t have = p ? malloc_usable_size(p) : 0;
    return std::realloc(p, std::max(n, have * 2));
}

bool only_line_ends(const char* p, qint64 n)
{
    for (qint64 i = 0; i < n; ++i)
        if (p[i] != '\n' && p[i] != '\r')
            return false;
    return true;
}

}  // namespace

struct CsvReader::Impl
{
    csv_parser parser{};
    bool parser_live = false;
    Options options;

    // source
    std::unique_ptr<QFile> file;
    QString description = QStringLiteral("CSV text");
    qint64 size = -1;
    QByteArray buf;          // bytes not yet fed (from `pos`) plus some already fed (before `pos`)
    qint64 pos = 0;          // next byte of `buf` to feed
    qint64 buf_base = 0;     // offset in the source of buf[0]
    bool eof = false;        // the source has nothing more to give beyond `buf`
    qint64 block_size = FIRST_BLOCK;
    qint64 bytes_read = 0;
    bool finished = false;

    // parse position
    qint64 current_line = 1;  // physical line of the next byte to feed
    bool record_open = false;
    qint64 record_start_line = 1;
    qint64 records = 0;

    // the current record: fields back to back in `rec_bytes`, field i ends at rec_ends[i]
    std::string rec_bytes;
    std::vector<size_t> rec_ends;
    bool record_ready = false;
    qint64 rec_end_offset = 0;
    qint64 rec_line = 0;
    qint64 rec_index = -1;

    explicit Impl(Options opts) : options(opts)
    {
        unsigned char flags = CSV_STRICT_FINI;
        if (options.strict)
            flags |= CSV_STRICT;
        if (csv_init(&parser, flags) != 0)
            throw CsvError("Cannot initialise the CSV parser (out of memory)");
        parser_live = true;
        csv_set_space_func(&parser, no_space);
        csv_set_realloc_func(&parser, grow_geometrically);
        csv_set_blk_size(&parser, 4096);
    }

    ~Impl()
    {
        if (parser_live)
            csv_free(&parser);
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    static void on_field(void* s, size_t len, void* data)
    {
        auto* self = static_cast<Impl*>(data);
        if (len)
            self->rec_bytes.append(static_cast<const char*>(s), len);
        self->rec_ends.push_back(self->rec_bytes.size());
    }

    static void on_record_end(int, void* data)
    {
        static_cast<Impl*>(data)->record_ready = true;
    }

    void skip_bom()
    {
        if (buf_base == 0 && pos == 0 && buf.size() >= 3 && static_cast<unsigned char>(buf[0]) == 0xEF
            && static_cast<unsigned char>(buf[1]) == 0xBB && static_cast<unsigned char>(buf[2]) == 0xBF)
            pos = 3;
    }

    // Appends the next block of the file to `buf`, dropping what was already fed.
    // Returns false when the source has nothing more.
    bool fill()
    {
        if (eof)
            return false;
        if (!file) {
            eof = true;
            return false;
        }
        if (pos > 0) {
            buf.remove(0, static_cast<int>(pos));
            buf_base += pos;
            pos = 0;
        }
        const qint64 old = buf.size();
        buf.resize(static_cast<int>(old + block_size));
        const qint64 got = file->read(buf.data() + old, block_size);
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

    [[noreturn]] void fail_parse(qint64 offset)
    {
        const int code = csv_error(&parser);
        QString detail;
        if (code == CSV_EPARSE)
            detail = QStringLiteral("misplaced quote (a quote inside an unquoted field, or text after "
                                    "the closing quote of a quoted field)");
        else
            detail = QString::fromUtf8(csv_strerror(code));
        fail(QStringLiteral("Malformed %1 on line %2 (byte offset %3): %4")
                 .arg(description)
                 .arg(current_line)
                 .arg(offset)
                 .arg(detail));
    }

    bool read_next()
    {
        if (finished)
            return false;
        rec_bytes.clear();
        rec_ends.clear();
        record_ready = false;
        for (;;) {
            if (pos >= buf.size()) {
                if (fill())
                    continue;
                // End of the source: flush a last record that has no line end.
                finished = true;
                if (csv_fini(&parser, on_field, on_record_end, this) != 0) {
                    // With CSV_STRICT_FINI the only failure here is a quote left open.
                    fail(QStringLiteral("Malformed %1: a quoted field in the record starting on line %2 "
                                        "is never closed (unterminated quote)")
                             .arg(description)
                             .arg(record_start_line));
                }
                if (!record_ready)
                    return false;
                return take_record(buf_base + buf.size());
            }

            // Feed one physical line (or what there is of it) so that a record end is always
            // the end of what was fed.
            const char* data = buf.constData();
            const qint64 len = buf.size();
            qint64 i = pos;
            while (i < len && data[i] != '\n' && data[i] != '\r')
                ++i;
            qint64 chunk_end;
            bool line_end = true;
            if (i == len) {
                chunk_end = len;
                line_end = false;
            } else if (data[i] == '\n') {
                chunk_end = i + 1;
            } else if (i + 1 < len) {
                chunk_end = data[i + 1] == '\n' ? i + 2 : i + 1;
            } else if (!eof) {
                // A CR at the end of the block: whether an LF follows is not known yet.
                if (i > pos) {
                    chunk_end = i;
                    line_end = false;
                } else {
                    fill();
                    continue;
                }
            } else {
                chunk_end = len;
            }

            const qint64 n = chunk_end - pos;
            if (!record_open && !only_line_ends(data + pos, n)) {
                record_open = true;
                record_start_line = current_line;
            }
            const size_t done = csv_parse(&parser, data + pos, static_cast<size_t>(n), on_field, on_record_end, this);
            if (done != static_cast<size_t>(n))
                fail_parse(buf_base + pos + static_cast<qint64>(done));
            pos = chunk_end;
            if (line_end)
                ++current_line;
            if (record_ready)
                return take_record(buf_base + pos);
        }
    }

    bool take_record(qint64 end_offset)
    {
        record_open = false;
        rec_end_offset = end_offset;
        rec_line = record_start_line;
        rec_index = records++;
        return true;
    }

    std::string_view field_utf8(int i) const
    {
        if (i < 0 || static_cast<size_t>(i) >= rec_ends.size())
            return {};
        const size_t start = i == 0 ? 0 : rec_ends[i - 1];
        return std::string_view(rec_bytes.data() + start, rec_ends[i] - start);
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
    impl->file = std::make_unique<QFile>(path);
    if (!impl->file->open(QIODevice::ReadOnly))
        throw CsvError(
            QStringLiteral("Cannot open CSV file '%1': %2").arg(path, impl->file->errorString()).toStdString());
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
    return static_cast<int>(_impl->rec_ends.size());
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return false;
    const QByteArray tail = file.read(rest);
    for (char c : tail)
        if (c != '\n' && c != '\r')
            return false;
    return true;
}
