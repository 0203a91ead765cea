#include "host_interfaces/korvanecore/toolbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

namespace korvanecore {

namespace {
std::mutex g_mutex;
std::optional<bool> g_is_windows;
std::optional<QString> g_user_home;
}  // namespace

QString FilePathUtil::get_extension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf('.');
    if (dot <= 0)
        return {};
    return name.mid(dot);
}

bool FilePathUtil::holds_nul(const QString& path)
{
    return QFile::encodeName(path).contains('\0');
}

namespace {

// A code point that acts on a text rather than showing in it (see FilePathUtil::printable).
bool acts_on_text(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c < 0xa0))
        return true;
    if (c < 0xad)  // the first format character is U+00AD
        return false;
    switch (QChar::category(static_cast<uint>(c))) {
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    // Unknown to Qt's tables: unassigned, a noncharacter, or assigned since (a format character
    // of a later Unicode, such as U+0890, would act on the text while Qt takes it for nothing).
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}

// The code point that begins at `i`: how many UTF-16 units it takes (1 or 2) and whether it
// is written out.
struct CodePoint {
    int units = 1;
    bool written_out = false;
};

CodePoint code_point_at(const QString& text, int i, bool keep_lines)
{
    const QChar c = text.at(i);
    if (c.unicode() < 0x80) {
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7f;
        return {1, control && !(keep_lines && (c == '\n' || c == '\t'))};
    }
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        return {2, acts_on_text(QChar::surrogateToUcs4(c, text.at(i + 1)))};
    if (c.isSurrogate())
        return {1, true};  // a lone half of a pair shows as nothing, or as a box
    return {1, acts_on_text(c.unicode())};
}

QString escaped(const QString& text, bool keep_lines)
{
    int first = 0;
    while (first < text.size()) {
        const CodePoint point = code_point_at(text, first, keep_lines);
        if (point.written_out)
            break;
        first += point.units;
    }
    if (first == text.size())
        return text;
    QString out;
    out.reserve(text.size() + 16);
    out.append(text.constData(), first);
    int i = first;
    while (i < text.size()) {
        const CodePoint point = code_point_at(text, i, keep_lines);
        if (!point.written_out)
            out.append(text.constData() + i, point.units);
        else if (point.units == 1)
            out += QStringLiteral("\\u%1").arg(text.at(i).unicode(), 4, 16, QChar('0'));
        else
            out += QStringLiteral("\\U%1").arg(QChar::surrogateToUcs4(text.at(i), text.at(i + 1)), 8, 16, QChar('0'));
        i += point.units;
    }
    return out;
}

}  // namespace

QString FilePathUtil::printable(const QString& path)
{
    return escaped(path, false);
}

QString FilePathUtil::printable_lines(const QString& text)
{
    return escaped(text, true);
}

bool OSHelper::is_windows()
{
    std::lock_guard lock(g_mutex);
    if (g_is_windows)
        return *g_is_windows;
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QString OSHelper::user_home()
{
    std::lock_guard lock(g_mutex);
    return g_user_home ? *g_user_home : QDir::homePath();
}

void OSHelper::override_is_windows(std::optional<bool> value)
{
    std::lock_guard lock(g_mutex);
    g_is_windows = value;
}

void OSHelper::override_user_home(std::optional<QString> value)
{
    std::lock_guard lock(g_mutex);
    g_user_home = std::move(value);
}

double MathUtil::calculate_with_percentage(double total, double percentage)
{
    return total * percentage / 100.0;
}

double MathUtil::to_percentage(double part, double total)
{
    if (total == 0)
        return 0;
    return part * 100.0 / total;
}

}  // namespace korvanecore
