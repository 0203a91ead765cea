// The INI reader: what each kind of line gives, and which texts are refused with which line.

#include "host_interfaces/ini_text_reader.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// "section@header line/name=value@line" of every entry, in order.
QStringList dump(const std::vector<IniEntry>& entries)
{
    // Builds one string per entry so each expectation shows both the line of the entry's section
    // header and the entry's own line, e.g. "a@1/x=1@2"; the two-string arg fills %3 with the name
    // and %4 with the value in one call, leaving %5 for the entry's line.
    QStringList lines;
    for (const IniEntry& e : entries)
        lines << QStringLiteral("%1@%2/%3=%4@%5").arg(e.section).arg(e.section_line).arg(e.name, e.value).arg(e.line);
    return lines;
}

// The tail shared by every message for a line that is neither a section header, a key with a
// value, a comment nor blank; each message starts "Line N of " and the source name, then this.
const QString MALFORMED = "is malformed (expected [section], key = value under a section, or a comment)";

}  // namespace

TEST(IniTextReaderTest, EntriesOfEachKindOfLine)
{
    // 100,000 characters, to show that a value's length has no cap.
    const QString long_value(100'000, 'v');
    // Each case gives a name for the trace, the text to read, and the dump expected: the entries
    // in the order their lines appear.
    const struct {
        const char* name;
        QString text;
        QStringList expected;
    } cases[] = {
        {"= and :", "[a]\nx = 1\ny: two words \n", {"a@1/x=1@2", "a@1/y=two words@3"}},
        {"comments and blank lines", "; head\n  # also\n\n[a]\n\t\nx=1\n", {"a@4/x=1@6"}},
        {"no inline comments", "[a]\nx = 1 ; not a comment # nor this\n", {"a@1/x=1 ; not a comment # nor this@2"}},
        {"first separator splits", "[a]\nx = b=c:d\ny : e=f\n", {"a@1/x=b=c:d@2", "a@1/y=e=f@3"}},
        {"blanks inside are kept, tabs around trimmed", "[ a b ]\n\t x y \t=\t v  w \t\n", {"a b@1/x y=v  w@2"}},
        {"quotes, escapes, @ and commas are literal", "[a]\nx = \"q\" \\n @Variant(1), ;#\n",
         {"a@1/x=\"q\" \\n @Variant(1), ;#@2"}},
        {"non-ASCII", QString::fromUtf8("[grüße]\nnäme = wert € \u00A0\n"),
         {QString::fromUtf8("grüße@1/näme=wert € \u00A0@2")}},
        {"empty value", "[a]\nx =\n", {"a@1/x=@2"}},
        {"a line of any length", "[a]\nx = " + long_value + "\n", {"a@1/x=" + long_value + "@2"}},
        {"a key twice stays two entries", "[a]\nx = 1\nx = 2\n", {"a@1/x=1@2", "a@1/x=2@3"}},
        {"a section twice keeps its header lines", "[a]\nx = 1\n[b]\ny = 2\n[a]\nz = 3\n",
         {"a@1/x=1@2", "b@3/y=2@4", "a@5/z=3@6"}},
        {"CRLF", "[a]\r\nx = 1\r\n\r\ny = 2", {"a@1/x=1@2", "a@1/y=2@4"}},
        {"CR alone", "[a]\rx = 1\r\ry = 2\r", {"a@1/x=1@2", "a@1/y=2@4"}},
        {"mixed line ends", "[a]\nx = 1\r\ny = 2\rz = 3", {"a@1/x=1@2", "a@1/y=2@3", "a@1/z=3@4"}},
        {"byte-order mark", QString(QChar(0xFEFF)) + "[a]\nx = 1\n", {"a@1/x=1@2"}},
        {"empty text", "", {}},
    };
    // Every case is read with no source name, since none of them fails; the empty text gives an
    // empty list, not an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole lists checks the count and the order of entries as well as each one.
        EXPECT_EQ(dump(IniTextReader::read(c.text)), c.expected);
    }
}

TEST(IniTextReaderTest, MalformedTextsNameTheSourceAndTheLine)
{
    // Each case holds the whole message, so the line number and the source name are both checked.
    const struct {
        const char* name;
        QString text;
        QString message;
    } cases[] = {
        {"line without separator", "[a]\nx = 1\njust words\n", "Line 3 of the text T " + MALFORMED},
        {"unclosed section", "[a\nx = 1\n", "Line 1 of the text T " + MALFORMED},
        {"empty section name", "[ ]\nx = 1\n", "Line 1 of the text T " + MALFORMED},
        {"empty key name", "[a]\n = 1\n", "Line 2 of the text T " + MALFORMED},
        {"key before any section", "; c\nx = 1\n[a]\ny = 2\n", "Line 2 of the text T has a key before any [section]"},
        {"line numbers count CR line ends", "[a]\rx = 1\r\rbroken\r", "Line 4 of the text T " + MALFORMED},
        {"line numbers count CRLF once", "[a]\r\n\r\nbroken\r\n", "Line 3 of the text T " + MALFORMED},
        {"NUL character", QString("[a]\nx = 1") + QChar(0) + "\n", "Line 2 of the text T holds a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // "the text T" is the source name, and it appears in the message right after "Line N
            // of".
            IniTextReader::read(c.text, "the text T");
            // read returning at all means the text was accepted, which counts as a failure here.
            ADD_FAILURE() << "no error";
        } catch (const IniParseError& e) {
            // what() gives bytes, decoded as UTF-8 so non-ASCII text compares correctly with the
            // QString.
            EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
        }
    }
    // With no source name given, the message names "the configuration text", as the check below
    // expects.
    try {
        IniTextReader::read("oops\n");
        ADD_FAILURE() << "no error";
    } catch (const IniParseError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Line 1 of the configuration text " + MALFORMED);
    }
}

// A text read as the bytes of a file: every byte counts. A NUL byte, or bytes that are not UTF-8,
// make the whole text malformed at their line; an error on an earlier line is named first.
TEST(IniTextReaderTest, BytesThatAreNotTextMakeTheTextMalformed)
{
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string bytes;
        QString message;
    } cases[] = {
        {"a NUL byte inside a value", "[a]\nsecret = abc\0def\ny = 2\n"s, "Line 2 of the text T holds a NUL character"},
        {"a NUL byte at the end", "[a]\nx = 1\n\0"s, "Line 3 of the text T holds a NUL character"},
        {"a byte that is never UTF-8", "[a]\nx = 1\nsecret = abc\xFF\n", "Line 3 of the text T holds bytes that are not UTF-8"},
        {"a Latin-1 letter", "[a]\r\n\r\nname = M\xFCller\r\n", "Line 3 of the text T holds bytes that are not UTF-8"},
        {"a sequence cut by the line end", "[a]\rx = \xE2\x82\ry = 1\r", "Line 2 of the text T holds bytes that are not UTF-8"},
        {"a sequence cut by the end", "[a]\nx = \xE2\x82", "Line 2 of the text T holds bytes that are not UTF-8"},
        {"an overlong slash", "[a]\nx = \xC0\xAF\n", "Line 2 of the text T holds bytes that are not UTF-8"},
        {"a surrogate", "[a]\nx = \xED\xA0\x80\n", "Line 2 of the text T holds bytes that are not UTF-8"},
        {"in a section name", "[\xFF]\nx = 1\n", "Line 1 of the text T holds bytes that are not UTF-8"},
        {"an earlier malformed line comes first", "[a]\nbroken\nx = \xFF\n", "Line 2 of the text T " + MALFORMED},
        {"an earlier NUL comes first", "[a]\nx = \0\ny = \xFF\n"s, "Line 2 of the text T holds a NUL character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // fromStdString takes every byte of the string, NUL bytes included, so read_utf8 sees
            // exactly the bytes of the case.
            IniTextReader::read_utf8(QByteArray::fromStdString(c.bytes), "the text T");
            ADD_FAILURE() << "no error";
        } catch (const IniParseError& e) {
            // Only the first error is reported, so each message names a single line.
            EXPECT_EQ(QString::fromUtf8(e.what()), c.message);
        }
    }
    // UTF-8 of any length reads as the text it is, a byte-order mark at the start skipped.
    EXPECT_EQ(dump(IniTextReader::read_utf8("\xEF\xBB\xBF[gr\xC3\xBC\xC3\x9F" "e]\nk = \xE2\x82\xAC \xF0\x9D\x84\x9E\n")),
              QStringList{QString::fromUtf8("grüße@1/k=€ 𝄞@2")});
}
