// The application settings' INI configuration: what a text sets, what is refused, and the
// user's settings file.

#include "host_interfaces/user_settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// "section/key=value" lines of the whole configuration, in order.
QStringList dump(const IniConfig& config)
{
    // Walks config.sections() and each section's keys() in the order they come back. "<absent>"
    // marks a listed key that get() does not find, so such a mismatch fails the comparison instead
    // of passing as an empty value.
    QStringList lines;
    for (const QString& section : config.sections())
        for (const QString& key : config.keys(section))
            lines << section + "/" + key + "=" + config.get(section, key).value_or("<absent>");
    return lines;
}

// Builds the expected error for a malformed line. The default source is the wording read_string
// uses. load_file's errors name "the settings file " plus the path instead, which is what the
// user-settings tests pass.
QString malformed(int line, const QString& source = "the configuration text")
{
    return QStringLiteral("Line %1 of %2 is malformed (expected [section], key = value under a section, or a comment)")
        .arg(line)
        .arg(source);
}

}  // namespace

// Each case reads into a fresh IniConfig. The expectations show that ":" separates like "=", and
// that blanks around a value are dropped ("two words " gives "two words"). A repeated key keeps
// the later value, and a repeated section adds to the first one.
TEST(IniConfigTest, ReadsSectionsKeysAndValues)
{
    const struct {
        const char* name;
        QString text;
        QStringList expected;
    } cases[] = {
        {"keys with = and :", "[a]\nx = 1\ny: two words \n", {"a/x=1", "a/y=two words"}},
        {"comments and blank lines", "; head\n# also\n\n[a]\nx = 1\n", {"a/x=1"}},
        {"byte-order mark and CRLF", QString(QChar(0xFEFF)) + "[a]\r\nx = 1\r\n", {"a/x=1"}},
        {"CR line ends", "[a]\rx = 1\ry = 2\r", {"a/x=1", "a/y=2"}},
        {"a key twice keeps the later value", "[a]\nx = 10\nx = 20\n", {"a/x=20"}},
        {"sections met twice merge", "[a]\nx = 1\n[b]\ny = 2\n[a]\nz = 3\n", {"a/x=1", "a/z=3", "b/y=2"}},
        {"a key twice through a repeated section", "[a]\nx = 10\n[b]\ny = 2\n[a]\nx = 20\n", {"a/x=20", "b/y=2"}},
        {"a long line", "[a]\nx = " + QString(5000, 'v') + "\n", {"a/x=" + QString(5000, 'v')}},
        {"empty value", "[a]\nx =\n", {"a/x="}},
        {"UTF-8", QString::fromUtf8("[grüße]\nnäme = wert €\n"), {QString::fromUtf8("grüße/näme=wert €")}},
        {"empty text", "", {}},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        IniConfig config;
        config.read_string(c.text);
        EXPECT_EQ(dump(config), c.expected);
    }
}

TEST(IniConfigTest, MalformedTextsThrowAndChangeNothing)
{
    const struct {
        const char* name;
        QString text;
        QString message;
    } cases[] = {
        {"line without separator", "[a]\nx = 1\njust words\n", malformed(3)},
        {"unclosed section", "[a\nx = 1\n", malformed(1)},
        {"key before any section", "x = 1\n[a]\ny = 2\n", "Line 1 of the configuration text has a key before any [section]"},
        {"NUL character", QString("[a]\nx = 1") + QChar(0) + "\ny = 2\n",
         "Line 2 of the configuration text holds a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniConfig config;
        config.read_string("[a]\nx = before\n");
        try {
            config.read_string(c.text);
            // Records a missing exception without stopping, so the state check below still runs.
            ADD_FAILURE() << "no error";
        } catch (const IniParseError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
        }
        EXPECT_EQ(dump(config), QStringList{"a/x=before"});
    }
}

TEST(IniConfigTest, LaterTextsReplaceOnlyTheKeysTheySet)
{
    IniConfig config;
    config.read_string("[a]\nx = 1\ny = 1\n");
    // The second text sets only a/y and b/z, so a/x from the first text stays as it was.
    config.read_string("[a]\ny = 2\n[b]\nz = 3\n");
    EXPECT_EQ(dump(config), (QStringList{"a/x=1", "a/y=2", "b/z=3"}));
}

TEST(UserSettingsTest, LoadsTheUsersFile)
{
    QTemporaryDir dir;
    // The QFile closes when the lambda returns, so the bytes are on disk before load_file reads
    // them. The returned name is the path later compared with file_path.
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    UserSettings settings;
    // A missing file is reported by returning false rather than by an exception, and no path is
    // recorded.
    EXPECT_FALSE(settings.load_file(dir.filePath("missing.ini")));
    EXPECT_EQ(settings.file_path, std::nullopt);

    const QString good = write("settings.ini", "[view]\nrows = 50\n");
    EXPECT_TRUE(settings.load_file(good));
    EXPECT_EQ(settings.file_path, good);
    EXPECT_EQ(settings.config.get("view", "rows"), "50");

    const QString bad = write("bad.ini", "[view]\nrows\n");
    // A malformed file throws with its path in the message. The settings keep the path and values
    // of the last good load.
    try {
        settings.load_file(bad);
        ADD_FAILURE() << "no error";
    } catch (const IniParseError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), malformed(2, "the settings file " + bad));
    }
    EXPECT_EQ(settings.file_path, good);
    EXPECT_EQ(settings.config.get("view", "rows"), "50");
    EXPECT_TRUE(UserSettings::default_file_path().endsWith("/settings.ini"));
}

// The settings file is read as bytes: a NUL byte or bytes that are not UTF-8 make it malformed,
// named with its line, and none of its settings apply (not even those before that line).
TEST(UserSettingsTest, AFileHoldingANulOrBytesThatAreNotUtf8ChangesNothing)
{
    using namespace std::string_literals;
    QTemporaryDir dir;
    const struct {
        const char* name;
        // Built with the s suffix so the embedded NUL stays part of the bytes; a plain literal
        // would end at it.
        std::string bytes;
        QString error;
    } cases[] = {
        {"NUL", "[view]\nrows = 70\ntheme = dark\0light\n[user]\nname = me\n"s, "Line 3 of %1 holds a NUL character"},
        {"not UTF-8", "[view]\nrows = 70\n[user]\nname = J\xF6rg\n", "Line 4 of %1 holds bytes that are not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("%1.ini").arg(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Passes the size explicitly, so the NUL and the non-UTF-8 byte both reach the file.
        file.write(c.bytes.data(), static_cast<qint64>(c.bytes.size()));
        file.close();
        UserSettings settings;
        // Seeds rows = 50 through read_string. After the failed load, rows still reads 50 and no
        // [user] section exists, whether [user] lies after the bad line (NUL case) or before it.
        // file_path stays empty because no load succeeded.
        settings.config.read_string("[view]\nrows = 50\n");
        try {
            settings.load_file(path);
            ADD_FAILURE() << "no error";
        } catch (const IniParseError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), c.error.arg("the settings file " + path));
        }
        EXPECT_EQ(settings.config.get("view", "rows"), "50");
        EXPECT_FALSE(settings.config.has_section("user"));
        EXPECT_EQ(settings.file_path, std::nullopt);
    }
}
