#include "host_interfaces/ini_text_reader.h"

#include <QStringView>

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
    throw IniParseError(QStringLiteral("Line %1 of %2 %3").arg(line).arg(source, what).toStdString());
}

}  // namespace

QString IniTextReader::trim_blanks(const QString& text)
{
    return trimmed(text).toString();
}

std::vector<IniEntry> IniTextReader::read(const QString& text, const QString& source)
{
    static const QString MALFORMED =
        QStringLiteral("is malformed (expected [section], key = value under a section, or a comment)");
    std::vector<IniEntry> entries;
    QString section;
    int section_line = 0;
    int line_number = 0;
    const QStringView all(text);
    qsizetype at = all.startsWith(QChar(0xFEFF)) ? 1 : 0;
    while (at < all.size()) {
        qsizetype end = at;
        while (end < all.size() && all[end] != '\n' && all[end] != '\r')
            ++end;
        const QStringView line = trimmed(all.mid(at, end - at));
        ++line_number;
        at = end + (all.mid(end).startsWith(QLatin1String("\r\n")) ? 2 : 1);

        if (line.contains(QChar(0)))
            fail(line_number, source, QStringLiteral("holds a NUL character"));
        if (line.isEmpty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const QStringView name = line.size() >= 2 && line.back() == ']' ? trimmed(line.mid(1, line.size() - 2))
                                                                            : QStringView();
            if (name.isEmpty())
                fail(line_number, source, MALFORMED);
            section = name.toString();
            section_line = line_number;
            continue;
        }
        qsizetype separator = 0;
        while (separator < line.size() && line[separator] != '=' && line[separator] != ':')
            ++separator;
        const QStringView name = trimmed(line.left(separator));
        if (separator == line.size() || name.isEmpty())
            fail(line_number, source, MALFORMED);
        if (section_line == 0)
            fail(line_number, source, QStringLiteral("has a key before any [section]"));
        entries.push_back({.section = section,
                           .section_line = section_line,
                           .name = name.toString(),
                           .value = trimmed(line.mid(separator + 1)).toString(),
                           .line = line_number});
    }
    return entries;
}
