// FilePathUtil::printable and printable_lines: what would act on a text instead of showing in
// it (controls, format characters, line and paragraph separators, lone surrogates, code points
// Qt's tables do not know) is written out; everything else, any script and private use
// included, shows as it is.

#include "host_interfaces/korvanecore/toolbox.h"

#include <gtest/gtest.h>

using korvanecore::FilePathUtil;

namespace {

QString units(std::initializer_list<char16_t> codes)
{
    QString text;
    for (const char16_t c : codes)
        text += QChar(c);
    return text;
}

QString code_point(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

}  // namespace

TEST(PrintableTextTest, WhatActsOnATextIsWrittenOut)
{
    struct Case {
        const char* name;
        QString text;
        QString printable;
        QString printable_lines;
    };
    const Case cases[] = {
        {"an escape sequence", "a\x1b[31mb.csv", "a\\u001b[31mb.csv", "a\\u001b[31mb.csv"},
        {"a line feed", "a\nb.csv", "a\\u000ab.csv", "a\nb.csv"},
        {"a tab", "a\tb", "a\\u0009b", "a\tb"},
        {"a carriage return", "a\rb", "a\\u000db", "a\\u000db"},
        {"DEL and a C1 control", "a" + units({0x7f, 0x85}) + "b", "a\\u007f\\u0085b", "a\\u007f\\u0085b"},
        {"a right-to-left override", "uni" + units({0x202e}) + "RTL.csv", "uni\\u202eRTL.csv",
         "uni\\u202eRTL.csv"},
        {"the other embeddings and overrides", units({0x202a, 0x202b, 0x202c, 0x202d}),
         "\\u202a\\u202b\\u202c\\u202d", "\\u202a\\u202b\\u202c\\u202d"},
        {"the isolates", units({0x2066, 0x2067, 0x2068, 0x2069}), "\\u2066\\u2067\\u2068\\u2069",
         "\\u2066\\u2067\\u2068\\u2069"},
        {"marks that order without showing", units({0x200e, 0x200f, 0x061c}), "\\u200e\\u200f\\u061c",
         "\\u200e\\u200f\\u061c"},
        {"a zero-width space", "a" + units({0x200b}) + ".csv", "a\\u200b.csv", "a\\u200b.csv"},
        {"zero-width joiners, a word joiner, a byte order mark and a soft hyphen",
         units({0x200c, 0x200d, 0x2060, 0xfeff, 0x00ad}), "\\u200c\\u200d\\u2060\\ufeff\\u00ad",
         "\\u200c\\u200d\\u2060\\ufeff\\u00ad"},
        {"the line and paragraph separators", "a" + units({0x2028}) + "b" + units({0x2029}), "a\\u2028b\\u2029",
         "a\\u2028b\\u2029"},
        {"a format character beyond U+FFFF (a tag)", "a" + code_point(0xe0041) + "b", "a\\U000e0041b",
         "a\\U000e0041b"},
        {"lone halves of a surrogate pair", "a" + units({0xd83d}) + "b" + units({0xde00}), "a\\ud83db\\ude00",
         "a\\ud83db\\ude00"},
        {"a lone high surrogate at the end", "a" + units({0xd83d}), "a\\ud83d", "a\\ud83d"},
        // Qt's tables (Unicode 13) do not know them: whatever a later Unicode made of them, they
        // are written out.
        {"format characters of a later Unicode (U+0890, U+0891)", "a" + units({0x0890, 0x0891}) + "b",
         "a\\u0890\\u0891b", "a\\u0890\\u0891b"},
        {"an unassigned code point among the bidirectional marks", "a" + units({0x2065}) + "b", "a\\u2065b",
         "a\\u2065b"},
        {"noncharacters", units({0xfffe, 0xffff, 0xfdd0}), "\\ufffe\\uffff\\ufdd0", "\\ufffe\\uffff\\ufdd0"},
        {"code points beyond U+FFFF that Qt does not know (a later format control, a later emoji, the last one)",
         code_point(0x13439) + code_point(0x1fae0) + code_point(0x10ffff), "\\U00013439\\U0001fae0\\U0010ffff",
         "\\U00013439\\U0001fae0\\U0010ffff"},
        {"several kinds in a row", units({0x1b, 0x202e, 0x200b, '\n'}), "\\u001b\\u202e\\u200b\\u000a",
         "\\u001b\\u202e\\u200b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FilePathUtil::printable(c.text).toStdString(), c.printable.toStdString());
        EXPECT_EQ(FilePathUtil::printable_lines(c.text).toStdString(), c.printable_lines.toStdString());
        // Written out once, a text has nothing left to write out.
        EXPECT_EQ(FilePathUtil::printable(c.printable), c.printable);
    }
}

TEST(PrintableTextTest, TextOfAnyScriptShowsAsItIs)
{
    const QString texts[] = {
        "",
        "plain/path/data_2024.csv",
        "caf\u00e9 \u00bfqu\u00e9? \u00a0non-breaking",              // Latin-1, a no-break space
        "\u05e2\u05d1\u05e8\u05d9\u05ea \u0627\u0644\u0639\u0631\u0628\u064a\u0629.csv",  // right-to-left letters
        "\u65e5\u672c\u8a9e \ud55c\uad6d\uc5b4",                         // CJK, Hangul
        "e\u0301 combining accent",                                        // a combining mark shows on its letter
        "emoji " + code_point(0x1f600) + code_point(0x1f30d),            // pairs beyond U+FFFF
        // private use: Unicode leaves them to fonts, Qt's tables know them as such
        "icons \ue000\uf8ff " + code_point(0xf0000) + code_point(0x10fffd),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString shown = FilePathUtil::printable(text);
        EXPECT_EQ(shown, text);
        EXPECT_EQ(FilePathUtil::printable_lines(text), text);
        // Nothing to write out: the text itself comes back, not a copy.
        EXPECT_EQ(shown.constData(), text.constData());
    }
}
