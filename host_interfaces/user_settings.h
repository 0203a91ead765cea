#pragma once
// The application settings: one INI configuration for the whole application, read from the
// user's configuration folder and merged with the organisation's texts.

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// Thrown when an INI text or file cannot be read; what() names the line.
class IniParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sections of keys and values, filled from INI texts parsed by inih. A later text replaces the
// values of keys it sets again and keeps every other key. Section and key names are kept as
// written; values are trimmed. A key given twice within one text keeps both values, joined by
// "\n" (as inih delivers continuation lines). Comments start with ';' or '#'.
class IniConfig {
public:
    // The longest line inih reads whole; a longer line is refused rather than split.
    static constexpr int MAX_LINE_LENGTH = 198;

    // Merges one text. A malformed text (a line that is neither a section, a key with '=' or
    // ':', a comment nor blank; a key before any section; a line too long; a NUL character)
    // throws IniParseError and changes nothing.
    void read_string(const QString& text);

    bool has_section(const QString& section) const;
    QStringList sections() const;
    // The keys of one section, in name order.
    QStringList keys(const QString& section) const;
    std::optional<QString> get(const QString& section, const QString& key) const;
    void set(const QString& section, const QString& key, const QString& value);
    bool empty() const { return _sections.isEmpty(); }

private:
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
