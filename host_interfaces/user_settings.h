#pragma once
// The application settings: one INI configuration for the whole application, read from the
// user's configuration folder and merged with the organisation's texts.

#include "host_interfaces/ini_text_reader.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Sections of keys and values, filled from INI texts read by IniTextReader (its rules: names
// and values trimmed of surrounding blanks, otherwise kept as written; comments are whole lines
// starting with ';' or '#'). A key given again, within one text or by a later one, takes the
// later value; a section met again adds its keys to the earlier one; every other key stays.
class IniConfig {
public:
    // Merges one text; `source` names it in errors (a file: "the settings file <path>"). A
    // malformed text throws IniParseError naming the source and the line, and changes nothing.
    void read_string(const QString& text, const QString& source = IniTextReader::DEFAULT_SOURCE);
    // The same from the bytes of a file (IniTextReader::read_utf8: a NUL or bytes that are not
    // UTF-8 make the text malformed).
    void read_utf8(const QByteArray& bytes, const QString& source = IniTextReader::DEFAULT_SOURCE);

    bool has_section(const QString& section) const;
    QStringList sections() const;
    // The keys of one section, in name order.
    QStringList keys(const QString& section) const;
    std::optional<QString> get(const QString& section, const QString& key) const;
    void set(const QString& section, const QString& key, const QString& value);
    bool empty() const { return _sections.isEmpty(); }

private:
    void _apply(const std::vector<IniEntry>& entries);

    QMap<QString, QMap<QString, QString>> _sections;
};

// The application's settings object; `config` is its INI parser. Nothing here saves it.
class UserSettings {
public:
    IniConfig config;
    // The file `load_file` read, if any.
    std::optional<QString> file_path;

    // Merges the user's settings file into `config`. A missing file is no error (a new user
    // has none) and returns false; a malformed one throws IniParseError naming the file.
    bool load_file(const QString& path);

    // The user's settings file: "settings.ini" in the application's configuration folder.
    static QString default_file_path();
};

// The one settings object of the application.
UserSettings& user_settings_glbl();
