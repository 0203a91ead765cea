/*
 * Fills IniConfig from INI texts and provides the application's single UserSettings object. Both
 * readers first parse the whole text through IniTextReader into a list of entries, and only then
 * hand that list to _apply, which writes it into the nested section map. UserSettings::load_file
 * reads a file's bytes, merges them into its config and records the path only once the merge has
 * succeeded.
 */
#include "host_interfaces/user_settings.h"

#include <QFile>
#include <QStandardPaths>

void IniConfig::read_string(const QString& text, const QString& source)
{
    _apply(IniTextReader::read(text, source));
}

void IniConfig::read_utf8(const QByteArray& bytes, const QString& source)
{
    _apply(IniTextReader::read_utf8(bytes, source));
}

// insert replaces an existing value, so a key met again takes the later value. A section met again
// keeps the keys it already had and gains the new ones.
void IniConfig::_apply(const std::vector<IniEntry>& entries)
{
    // Read whole before anything is applied: a malformed text changes nothing.
    for (const IniEntry& entry : entries)
        _sections[entry.section].insert(entry.name, entry.value);
}

bool IniConfig::has_section(const QString& section) const
{
    return _sections.contains(section);
}

QStringList IniConfig::sections() const
{
    return _sections.keys();
}

QStringList IniConfig::keys(const QString& section) const
{
    return _sections.value(section).keys();
}

std::optional<QString> IniConfig::get(const QString& section, const QString& key) const
{
    const auto found_section = _sections.constFind(section);
    if (found_section == _sections.cend())
        return std::nullopt;
    const auto found = found_section->constFind(key);
    if (found == found_section->cend())
        return std::nullopt;
    return *found;
}

void IniConfig::set(const QString& section, const QString& key, const QString& value)
{
    _sections[section].insert(key, value);
}

bool UserSettings::load_file(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly))
        throw IniParseError(QStringLiteral("Cannot read the settings file %1: %2").arg(path, file.errorString()).toStdString());
    // file_path is assigned only after read_utf8 returns, so a malformed file that throws leaves
    // it as it was.
    config.read_utf8(file.readAll(), "the settings file " + path);
    file_path = path;
    return true;
}

QString UserSettings::default_file_path()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/settings.ini";
}

UserSettings& user_settings_glbl()
{
    // A function-local static is built on the first call, and every later call returns that same
    // object; C++11 makes its initialisation thread-safe.
    static UserSettings settings;
    return settings;
}
