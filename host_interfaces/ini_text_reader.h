#pragma once
// Reads INI text into its entries: the one INI reader of the application (its settings) and of
// the local test node (the key pairs it accepts).

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <vector>

// Thrown when an INI text cannot be read; what() names the text and the line.
class IniParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One "name = value" line of an INI text.
struct IniEntry {
    QString section;
    // The line of the [section] header the entry stands under, which tells apart two sections
    // of the same name within one text.
    int section_line = 0;
    QString name;
    QString value;
    int line = 0;
};

// One "[name]" header line of an INI text (a name given again has a header each time).
struct IniSectionHeader {
    QString name;
    int line = 0;
};

// The rules, line by line (a line ends at CR, LF or CRLF and may be of any length; a UTF-8
// byte-order mark at the very start is skipped):
// - blank, or starting with ';' or '#' after leading blanks: nothing (a comment);
// - "[name]": starts a section;
// - "name = value" or "name: value", under a section: an entry, split at the first '=' or ':'.
// A name and a value are trimmed of surrounding blanks (spaces and tabs) and are otherwise kept
// exactly as written: there are no quotes, escapes, inline comments or continuation lines, so
// ',', ';', '#', '"', '\', '@', '=' and any non-ASCII character are part of a value.
// Anything else (a line without a separator, an empty name, an unclosed or empty section
// header, an entry before any section, a NUL character) makes the whole text malformed; so do,
// in a text read as bytes (a file), bytes that are not UTF-8.
class IniTextReader {
public:
    // How errors name a text that came from no file.
    static inline const QString DEFAULT_SOURCE = QStringLiteral("the configuration text");

    // The entries of `text` in the order they are written. Throws IniParseError naming `source`
    // and the line ("Line 3 of the settings file /home/me/settings.ini is malformed ...").
    // With `headers`, the section headers are appended to it in the order they are written
    // (a section without entries has a header and no entry).
    static std::vector<IniEntry> read(const QString& text, const QString& source = DEFAULT_SOURCE,
                                      std::vector<IniSectionHeader>* headers = nullptr);

    // The same from the bytes of a file, UTF-8: every byte counts, and a NUL byte or a line whose
    // bytes are not UTF-8 makes the text malformed. The error named is that of the first bad line.
    static std::vector<IniEntry> read_utf8(const QByteArray& bytes, const QString& source = DEFAULT_SOURCE,
                                           std::vector<IniSectionHeader>* headers = nullptr);

    // `text` without its leading and trailing spaces and tabs.
    static QString trim_blanks(const QString& text);
};
