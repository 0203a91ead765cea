#include "host_interfaces/user_settings.h"

#include <QFile>
#include <QStandardPaths>

#include <ini.h>

namespace {

struct ParseState {
    QMap<QString, QMap<QString, QString>> sections;
};

// inih calls this once per key; returning 0 marks the line as an error.
int on_key(void* user, const char* section, const char* name, const char* value)
{
    auto* state = static_cast<ParseState*>(user);
    const QString section_name = QString::fromUtf8(section);
    if (section_name.isEmpty())
        return 0;
    QMap<QString, QString>& keys = state->sections[section_name];
    const QString key = QString::fromUtf8(name);
    const QString text = QString::fromUtf8(value);
    auto found = keys.find(key);
    if (found != keys.end())
        found.value() += "\n" + text;
    else
        keys.insert(key, text);
    return 1;
}

}  // namespace

void IniConfig::read_string(const QString& text)
{
    if (text.contains(QChar(0)))
        throw IniParseError("The configuration text holds a NUL character");
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].toUtf8().size() > MAX_LINE_LENGTH)
            throw IniParseError(QStringLiteral("Configuration text line %1 is longer than %2 bytes")
                                    .arg(i + 1)
                                    .arg(MAX_LINE_LENGTH)
                                    .toStdString());
    }
    ParseState state;
    const QByteArray utf8 = text.toUtf8();
    const int result = ini_parse_string(utf8.constData(), on_key, &state);
    if (result > 0)
        throw IniParseError(QStringLiteral("Configuration text line %1 is malformed (expected [section], key = value "
                                           "under a section, or a comment)")
                                .arg(result)
                                .toStdString());
    if (result != 0)
        throw IniParseError("The configuration text could not be parsed");
    for (auto section = state.sections.cbegin(); section != state.sections.cend(); ++section) {
        QMap<QString, QString>& keys = _sections[section.key()];
        for (auto key = section.value().cbegin(); key != section.value().cend(); ++key)
            keys.insert(key.key(), key.value());
    }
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
    const QString text = QString::fromUtf8(file.readAll());
    try {
        config.read_string(text);
    } catch (const IniParseError& e) {
        throw IniParseError(QStringLiteral("The settings file %1 is malformed: %2").arg(path, QString::fromUtf8(e.what())).toStdString());
    }
    file_path = path;
    return true;
}

QString UserSettings::default_file_path()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/settings.ini";
}

UserSettings& user_settings_glbl()
{
    static UserSettings settings;
    return settings;
}
