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

QString escaped_controls(const QString& text, bool keep_lines)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const bool control = c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0);
        if (control && !(keep_lines && (c == '\n' || c == '\t')))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
        else
            out += c;
    }
    return out;
}

}  // namespace

QString FilePathUtil::printable(const QString& path)
{
    return escaped_controls(path, false);
}

QString FilePathUtil::printable_lines(const QString& text)
{
    return escaped_controls(text, true);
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
