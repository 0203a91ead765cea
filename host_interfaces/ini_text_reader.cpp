/*
 * Reads INI text into entries: read_utf8 checks the raw bytes one line at a time, then decodes the
 * whole file and hands it to read. read walks the text line by line, trims each line of spaces and
 * tabs, skips comments and tracks the current section and its header line. It splits each entry
 * line at its first separator. Every error goes through fail, which throws IniParseError naming
 * the source and the line number.
 */
#include "host_interfaces/ini_text_reader.h"

#include "frame/utf8_text.h"

#include <QStringView>
#include <QTextCodec>

namespace {

bool is_blank(QChar c)
{
    return c == ' ' || c == '\t';
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_blank(text[begin]))
        ++begin;
    while (end > begin && is_blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

[[noreturn]] void fail(int line, const QString& source, const QString& what)
{
    // The two-argument arg fills both places in one pass, so a '%1' inside the source name is not
    // filled in again.
    throw IniParseError(QStringLiteral("Line %1 of %2 %3").arg(line).arg(source, what).toStdString());
}

bool is_utf8(const char* bytes, int size)
{
    static QTextCodec* const utf8 = QTextCodec::codecForMib(106);
    // Both counters are kept in the state: invalidChars counts bad sequences, remainingChars a
    // sequence cut off at the end of the line.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    utf8->toUnicode(bytes, size, &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

}  // namespace

std::vector<IniEntry> IniTextReader::read_utf8(const QByteArray& bytes, const QString& source,
                                               std::vector<IniSectionHeader>* headers)
{
    const char* const data = bytes.constData();
    const int size = bytes.size();
    int line_number = 1;
    int at = 0;
    while (at < size) {
        int end = at;
        while (end < size && data[end] != '\n' && data[end] != '\r')
            ++end;
        // Splitting at CR and LF bytes cannot cut a valid multibyte sequence, because those bytes
        // never occur inside one.
        if (!is_utf8(data + at, end - at)) {
            // Reading the lines before this one throws their own error, if there is one, so the
            // first bad line is the one reported.
            read(utf8_text::to_qstring(bytes.left(at)), source);  // an error on an earlier line comes first
            fail(line_number, source, QStringLiteral("holds bytes that are not UTF-8"));
        }
        ++line_number;
        // CRLF counts as one line break, and a lone CR or LF as one each. Past the last line, at
        // becomes size + 1 and the loop ends.
        at = end + (end + 1 < size && data[end] == '\r' && data[end + 1] == '\n' ? 2 : 1);
    }
    // Only the whole text gives headers; the prefix read at 377 gives none.
    return read(utf8_text::to_qstring(bytes), source, headers);
}

QString IniTextReader::trim_blanks(const QString& text)
{
    return trimmed(text).toString();
}

std::vector<IniEntry> IniTextReader::read(const QString& text, const QString& source,
                                          std::vector<IniSectionHeader>* headers)
{
    static const QString MALFORMED =
        QStringLiteral("is malformed (expected [section], key = value under a section, or a comment)");
    std::vector<IniEntry> entries;
    std::vector<IniSectionHeader> read_headers;
    QString section;
    int section_line = 0;
    int line_number = 0;
    const QStringView all(text);
    // A byte-order mark is skipped only at the very start; one anywhere else stays part of its
    // line.
    qsizetype at = all.startsWith(QChar(0xFEFF)) ? 1 : 0;
    while (at < all.size()) {
        qsizetype end = at;
        while (end < all.size() && all[end] != '\n' && all[end] != '\r')
            ++end;
        const QStringView line = trimmed(all.mid(at, end - at));
        ++line_number;
        at = end + (all.mid(end).startsWith(QLatin1String("\r\n")) ? 2 : 1);

        // Checked before comments are skipped, so a NUL in a comment line also fails.
        if (line.contains(QChar(0)))
            fail(line_number, source, QStringLiteral("holds a NUL character"));
        if (line.isEmpty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // "[a" and "[]" give an empty name, and so does "[ ]" once trimmed; all three fail.
            const QStringView name = line.size() >= 2 && line.back() == ']' ? trimmed(line.mid(1, line.size() - 2))
                                                                            : QStringView();
            if (name.isEmpty())
                fail(line_number, source, MALFORMED);
            section = name.toString();
            section_line = line_number;
            read_headers.push_back({.name = section, .line = line_number});
            continue;
        }
        qsizetype separator = 0;
        // The first '=' or ':' wins: "a:b=c" gives the name "a" and the value "b=c".
        while (separator < line.size() && line[separator] != '=' && line[separator] != ':')
            ++separator;
        const QStringView name = trimmed(line.left(separator));
        if (separator == line.size() || name.isEmpty())
            fail(line_number, source, MALFORMED);
        // Line numbers start at 1, so 0 means no header has been read yet.
        if (section_line == 0)
            fail(line_number, source, QStringLiteral("has a key before any [section]"));
        entries.push_back({.section = section,
                           .section_line = section_line,
                           .name = name.toString(),
                           .value = trimmed(line.mid(separator + 1)).toString(),
                           .line = line_number});
    }
    // Only a text read whole gives its headers.
    if (headers)
        headers->insert(headers->end(), read_headers.begin(), read_headers.end());
    return entries;
}
