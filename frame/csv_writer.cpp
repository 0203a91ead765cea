/*
 * Writes CSV fields and records into a QByteArray. A field goes in unchanged when it holds no
 * comma, quote, CR or LF; otherwise libcsv's csv_write quotes it. append_record joins fields with
 * commas and ends each record with LF. format_record runs append_record on a fresh buffer.
 */
#include "frame/csv_writer.h"

#include <csv.h>

namespace csv_writer {

namespace {

bool needs_quotes(std::string_view s)
{
    for (const char c : s)
        if (c == ',' || c == '"' || c == '\n' || c == '\r')
            return true;
    return false;
}

}  // namespace

void append_field(QByteArray& out, std::string_view utf8)
{
    // A UTF-8 byte-order mark at the very start of the output is quoted even without special
    // bytes.
    if (!needs_quotes(utf8) && !(out.isEmpty() && utf8.starts_with("\xEF\xBB\xBF"))) {
        out.append(utf8.data(), static_cast<int>(utf8.size()));
        return;
    }
    // csv_write quotes the whole field and doubles the quotes inside: at most 2n + 2 bytes.
    const int old = out.size();
    const size_t room = utf8.size() * 2 + 2;
    // The buffer is first grown to the worst case, then cut back to the size csv_write reports:
    // a"b (3 bytes) gets room 8 and ends as "a""b" (6 bytes).
    out.resize(old + static_cast<int>(room));
    const size_t written = csv_write(out.data() + old, room, utf8.data(), utf8.size());
    out.resize(old + static_cast<int>(written));
}

void append_field(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    append_field(out, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

void append_record(QByteArray& out, const QStringList& fields)
{
    // Unquoted, this record would be a bare LF, a blank line that the scanner skips.
    if (fields.size() == 1 && fields.front().isEmpty()) {
        out.append("\"\"\n");
        return;
    }
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            out.append(',');
        append_field(out, fields[i]);
    }
    out.append('\n');
}

QByteArray format_record(const QStringList& fields)
{
    QByteArray out;
    append_record(out, fields);
    return out;
}

}  // namespace csv_writer
