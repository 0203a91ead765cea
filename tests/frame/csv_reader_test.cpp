// Tests of CsvReader: records with their end offsets and lines, early stops, block edges,
// the quote rule (and strict mode), errors.
#include "frame/csv_reader.h"
#include "frame/csv_writer.h"
#include "tests/support/waiting_fifo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A QString holding only U+FEFF, the byte-order mark once decoded. The cases expect it inside a
// field wherever the bytes EF BB BF appear anywhere but at the very start of the text.
const QString BOM(QChar(0xFEFF));

// One record a reader should yield, compared field by field against what next() returns.
struct Expected
{
    QStringList fields;
    // The byte offset just past the record, with its line end included, counted from the source's
    // first byte. For example, "a,b\n1,2\n" gives 4 and then 8.
    qint64 end_offset;
    qint64 line;
};

// A named input and the records it must yield in order. The name becomes the test's suffix, so
// gtest allows only letters, digits and underscores in it.
struct OffsetCase
{
    const char* name;
    QByteArray text;
    std::vector<Expected> records;
};

class CsvReaderRecords : public ::testing::TestWithParam<OffsetCase>
{
};

// Pulls exactly one record per expected entry and checks that index counts up from 0. A failed
// ASSERT returns from this helper only, not from the calling test.
void expect_records(CsvReader& reader, const std::vector<Expected>& records)
{
    qint64 index = 0;
    for (const Expected& want : records) {
        const auto got = reader.next();
        ASSERT_TRUE(got.has_value()) << "record " << index << " missing";
        EXPECT_EQ(got->fields, want.fields) << "record " << index;
        EXPECT_EQ(got->end_offset, want.end_offset) << "record " << index;
        EXPECT_EQ(got->line, want.line) << "record " << index;
        EXPECT_EQ(got->index, index);
        ++index;
    }
    // Past the last record, next() and read_next() must both report the end instead of restarting
    // or throwing.
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_FALSE(reader.read_next());  // and stays at the end
}

TEST_P(CsvReaderRecords, FromBytes)
{
    // The same cases run on text in memory and on a file, so the two sources must agree on offsets
    // and lines.
    CsvReader reader = CsvReader::from_bytes(GetParam().text);
    expect_records(reader, GetParam().records);
}

TEST_P(CsvReaderRecords, FromFile)
{
    // The directory and the file in it are removed when dir goes out of scope. The file is closed
    // before it is read, so all of its bytes are written.
    QTemporaryDir dir;
    const QString path = dir.filePath("t.csv");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(GetParam().text);
    f.close();
    CsvReader reader = CsvReader::from_file(path);
    expect_records(reader, GetParam().records);
}

// Offsets stay 64-bit: the same records, their source's first byte put at 2 GiB and just before
// 4 GiB (the offset-base seam), end past those bounds, as does the offset an error names.
TEST_P(CsvReaderRecords, OffsetsPastTwoAndFourGiB)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.csv");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray text = GetParam().text;
    // Gives the text a final line end so the appended bad record starts its own line. The empty
    // text stays empty.
    if (!text.isEmpty() && !text.endsWith('\n') && !text.endsWith('\r'))
        text += '\n';
    // This last record makes from_file throw once the expected records have been read.
    f.write(text + "\"x\"y\n");  // then text after a closing quote
    f.close();
    // 2^31 is one past the largest 32-bit signed value. 2^32 - 1 is the largest 32-bit unsigned
    // value, so even a 1-byte record ends past it.
    for (const qint64 base : {qint64{1} << 31, (qint64{1} << 32) - 1}) {
        SCOPED_TRACE(base);
        std::vector<Expected> records = GetParam().records;
        for (Expected& record : records)
            record.end_offset += base;
        // Reads the text without the appended bad record, so expect_records reaches a clean end.
        CsvReader from_text = CsvReader::from_bytes(GetParam().text, {.offset_base = base});
        expect_records(from_text, records);
        CsvReader from_file = CsvReader::from_file(path, {.offset_base = base});
        // Reads the same file with no offset base, so every offset from from_file must differ from
        // this one by exactly base.
        CsvReader unmoved = CsvReader::from_file(path);
        for (size_t i = 0; i < records.size(); ++i) {
            ASSERT_TRUE(from_file.read_next());
            ASSERT_TRUE(unmoved.read_next());
            EXPECT_EQ(from_file.end_offset(), unmoved.end_offset() + base);
        }
        try {
            from_file.read_next();
            ADD_FAILURE() << "no error";
        } catch (const CsvError& e) {
            // The error names the byte right after the 3 bytes "x" in quotes. For lf with base
            // 2^31, that is 2147483648 + 8 + 3 = 2147483659.
            const qint64 at = base + text.size() + 3;
            EXPECT_NE(std::string(e.what()).find("(byte offset " + std::to_string(at) + ")"), std::string::npos)
                << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvReaderRecords,
    ::testing::Values(
        OffsetCase{"lf", "a,b\n1,2\n", {{{"a", "b"}, 4, 1}, {{"1", "2"}, 8, 2}}},
        OffsetCase{"crlf", "a\r\nb\r\n", {{{"a"}, 3, 1}, {{"b"}, 6, 2}}},
        OffsetCase{"lone_cr", "a\rb\r", {{{"a"}, 2, 1}, {{"b"}, 4, 2}}},
        OffsetCase{"bom_counts_in_offsets", "\xEF\xBB\xBF" "a\nb", {{{"a"}, 5, 1}, {{"b"}, 6, 2}}},
        // Only the text's first bytes are its mark; anywhere else a mark is data.
        OffsetCase{"bom_inside_is_data", "a,\xEF\xBB\xBF" "b\n\xEF\xBB\xBF" "x,\"\xEF\xBB\xBF\"\n",
                   {{{"a", BOM + "b"}, 7, 1}, {{BOM + "x", BOM}, 18, 2}}},
        OffsetCase{"bom_after_the_mark_is_data", "\xEF\xBB\xBF\xEF\xBB\xBF" "a\n", {{{BOM + "a"}, 8, 1}}},
        OffsetCase{"quoted_line_end", "\"x\ny\",1\nz\n", {{{"x\ny", "1"}, 8, 1}, {{"z"}, 10, 3}}},
        OffsetCase{"blank_lines_skipped", "a\n\n\r\nb\n", {{{"a"}, 2, 1}, {{"b"}, 7, 4}}},
        OffsetCase{"empty_fields", ",\n\"\"\n", {{{"", ""}, 2, 1}, {{""}, 5, 2}}},
        OffsetCase{"spaces_kept", " a , b \n", {{{" a ", " b "}, 8, 1}}},
        OffsetCase{"utf8", "é,ü\n", {{{"é", "ü"}, 6, 1}}},
        OffsetCase{"empty", "", {}}),
    [](const ::testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

TEST(CsvReader, StopsWithoutParsingTheRest)
{
    // The third record opens a quote that is never closed.
    CsvReader reader = CsvReader::from_bytes("a,b\n1,2\n\"broken\n");
    ASSERT_TRUE(reader.read_next());
    ASSERT_TRUE(reader.read_next());
    EXPECT_EQ(reader.field_utf8(1), "2");
    EXPECT_EQ(reader.field(0), "1");
    // This is the offset just past "1,2\n", reached without the reader having parsed the broken
    // record.
    EXPECT_EQ(reader.end_offset(), 8);
    EXPECT_THROW(reader.read_next(), CsvError);  // only when asked for more
    // After the error the reader reports the end rather than throwing again.
    EXPECT_FALSE(reader.read_next());
}

TEST(CsvReader, UnterminatedQuoteNamesTheLine)
{
    CsvReader reader = CsvReader::from_bytes("a\nb\n\"c\nd\n");
    ASSERT_TRUE(reader.read_next());
    ASSERT_TRUE(reader.read_next());
    try {
        reader.read_next();
        FAIL() << "no CsvError";
    } catch (const CsvError& e) {
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("CSV text"), std::string::npos) << e.what();
    }
}

// A quote inside an unquoted field is part of the value (as strict mode would refuse it); text
// after a closing quote and a quoted field never closed are errors in both, naming the line.
TEST(CsvReader, QuotesInsideUnquotedFieldsArePartOfTheValue)
{
    const struct {
        const char* name;
        QByteArray text;
        std::vector<QStringList> records;  // by default
        const char* error;                 // by default; empty: none
        const char* strict_error;
    } cases[] = {
        {"height", "h\n5'11\",x\n", {{"h"}, {"5'11\"", "x"}}, "", "line 2 (byte offset 6): a quote inside an unquoted field"},
        {"coordinates", "lat\n37°36'37.8\"N\n", {{"lat"}, {"37°36'37.8\"N"}}, "",
         "line 2 (byte offset 15): a quote inside an unquoted field"},
        {"quotes stay as written", "a\"\"b,c\"\n", {{"a\"\"b", "c\""}}, "", "line 1"},
        {"a quote ending a field before a line end", "x\"\r\n\"y\"\n", {{"x\""}, {"y"}}, "", "line 1"},
        {"text after a closing quote", "h\n\"x\"y,1\n", {}, "line 2 (byte offset 5): text after the closing quote",
         "line 2 (byte offset 5): text after the closing quote"},
        {"a quoted field never closed", "h\n1\n\"5'11,1\n", {}, "starting on line 3 is never closed",
         "starting on line 3 is never closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QStringList> got;
        std::string error;
        try {
            CsvReader reader = CsvReader::from_bytes(c.text);
            // Records read before an error stay in got, but they are compared only when no error
            // was expected.
            while (auto record = reader.next())
                got.push_back(record->fields);
        } catch (const CsvError& e) {
            error = e.what();
        }
        // This tests the first character, so an empty error string means the default reading must
        // succeed with exactly the listed records.
        if (*c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(got, c.records);
        }
        try {
            // Every case, including those the default mode accepts, must throw in strict mode.
            CsvReader strict = CsvReader::from_bytes(c.text, {.strict = true});
            while (strict.read_next()) {
            }
            ADD_FAILURE() << "no CsvError in strict mode";
        } catch (const CsvError& e) {
            EXPECT_NE(std::string(e.what()).find(c.strict_error), std::string::npos) << e.what();
        }
    }
}

TEST(CsvReader, MissingFileThrows)
{
    // The missing file is refused by from_file itself, before any read.
    EXPECT_THROW(CsvReader::from_file("/nonexistent/folder/x.csv"), CsvError);
}

// With regular_file set, a file that would make the open or the first read wait, or that is no
// file of rows at all, is refused at once, naming what it is; a regular file, also through a
// link, reads as ever. The tail check after a read treats such a file as holding more.
TEST(CsvReader, RegularFilesOnlyRefusesWhatIsNoRegularFileAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const WaitingFifo fifo(dir.filePath("fifo.csv"));
    ASSERT_TRUE(fifo.made());
    const QString plain = dir.filePath("plain.csv");
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a,b\n1,2\n");
    }
    ASSERT_TRUE(QFile::link(plain, dir.filePath("link.csv")));
    ASSERT_TRUE(QFile::link(fifo.path(), dir.filePath("link_to_fifo.csv")));
    const struct {
        const char* name;
        QString path;
        // The expected outcome is either a piece of the error's text or the count of records read,
        // as "N records".
        std::string outcome;  // the error's text, or the records read
    } cases[] = {
        {"a FIFO without a writer", fifo.path(), "it is a FIFO, not a regular file"},
        {"a link to that FIFO", dir.filePath("link_to_fifo.csv"), "it is a FIFO, not a regular file"},
        {"a character device", "/dev/null", "it is a character device, not a regular file"},
        {"a folder", dir.path(), "it is a folder, not a regular file"},
        {"a regular file", plain, "2 records"},
        {"a link to a regular file", dir.filePath("link.csv"), "2 records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs each open-and-read under a 2-second limit. An outcome with no value counts as a
        // read that waited.
        const auto outcome = fifo.answer_within<std::string>(std::chrono::seconds(2), [&] {
            try {
                CsvReader reader = CsvReader::from_file(c.path, {.regular_file = true});
                int records = 0;
                while (reader.read_next())
                    ++records;
                return std::to_string(records) + " records";
            } catch (const CsvError& e) {
                return std::string(e.what());
            }
        });
        ASSERT_TRUE(outcome) << "the read waited";
        EXPECT_NE(outcome->find(c.outcome), std::string::npos) << *outcome;
        // A refusal must name the path as given, so a link is named by its own path, not its
        // target's.
        if (outcome->find("not a regular file") != std::string::npos) {
            EXPECT_NE(outcome->find(c.path.toStdString()), std::string::npos) << "the file is not named: " << *outcome;
        }
    }
    // The tail check on the FIFO must also answer within the limit.
    const auto ends = fifo.answer_within<bool>(std::chrono::seconds(2), [&] { return csv_file_ends_at(fifo.path(), 0, 10); });
    ASSERT_TRUE(ends) << "the tail check waited";
    EXPECT_FALSE(*ends);
}

// Refusing a FIFO does not open it for reading: a writer waiting for a reader is not let through
// (it would write into a read that never comes).
TEST(CsvReader, RefusingAFifoLetsNoWaitingWriterThrough)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("fifo.csv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    std::atomic<bool> writer_through{false};
    std::thread writer([&] {
        // A write-only open of a FIFO blocks until some reader opens it, so writer_through turns
        // true only once that happens.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);  // waits for a reader
        writer_through = true;
        if (fd >= 0)
            ::close(fd);
    });
    // Gives the writer time to reach its blocking open. The test relies on these sleeps, not on
    // any signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer is waiting
    EXPECT_THROW(CsvReader::from_file(path, {.regular_file = true}), CsvError);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // If the refusal had opened the FIFO for reading, the writer's open would have returned within
    // the second sleep.
    EXPECT_FALSE(writer_through) << "the refusal opened the FIFO for reading";
    // Lets the writer go.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0)
        ::close(reader);
}

TEST(CsvReader, CrLfAcrossABlockEdge)
{
    // The first block of a file is 64 KiB: put its CR at the last byte of that block.
    QTemporaryDir dir;
    const QString path = dir.filePath("edge.csv");
    const int block = 64 * 1024;
    // 65535 bytes of 'x' put the CR at offset 65535, the first block's last byte, and its LF at
    // 65536, the first byte of the next block.
    QByteArray text = QByteArray(block - 1, 'x') + "\r\n" + "second\r\n";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    CsvReader reader = CsvReader::from_file(path);
    ASSERT_TRUE(reader.read_next());
    EXPECT_EQ(reader.field_utf8(0).size(), static_cast<size_t>(block - 1));
    // 65537 means the CR and the LF end the one record together, rather than a lone CR followed by
    // a blank line.
    EXPECT_EQ(reader.end_offset(), block + 1);
    ASSERT_TRUE(reader.read_next());
    EXPECT_EQ(reader.fields(), QStringList{"second"});
    EXPECT_EQ(reader.line(), 2);
    EXPECT_EQ(reader.end_offset(), text.size());
    EXPECT_FALSE(reader.read_next());
}

TEST(CsvReader, LongQuotedFieldAcrossManyBlocks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("long.csv");
    QByteArray big;
    for (int i = 0; i < 200000; ++i)
        big += "line " + QByteArray::number(i) + (i % 3 ? "\n" : "\r\n") + "\"\"";
    // format_record quotes the field, since it holds quotes and line ends, and doubles each quote.
    QByteArray text = "h\n" + csv_writer::format_record({QString::fromUtf8(big)}) + "last\n";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    CsvReader reader = CsvReader::from_file(path);
    ASSERT_TRUE(reader.read_next());
    ASSERT_TRUE(reader.read_next());
    EXPECT_EQ(reader.line(), 2);
    // Compares the raw bytes, so the quotes doubled in the file must fold back exactly.
    EXPECT_EQ(QByteArray(reader.field_utf8(0).data(), static_cast<int>(reader.field_utf8(0).size())), big);
    ASSERT_TRUE(reader.read_next());
    EXPECT_EQ(reader.fields(), QStringList{"last"});
    EXPECT_EQ(reader.line(), 2 + 200000 + 1);  // the field's last line holds its closing quote
    EXPECT_EQ(reader.end_offset(), text.size());
}

// ----------------------------------------------------------------------------------------------

struct WriteCase
{
    const char* name;
    QStringList fields;
    QByteArray line;
};

class CsvWriterRecords : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P(CsvWriterRecords, FormatsAndReadsBack)
{
    const WriteCase& c = GetParam();
    // The exact bytes are checked first, then reading them back must give the same fields.
    EXPECT_EQ(csv_writer::format_record(c.fields), c.line);
    CsvReader reader = CsvReader::from_bytes(c.line);
    ASSERT_TRUE(reader.read_next());
    EXPECT_EQ(reader.fields(), c.fields);
}

// A field is quoted only when it holds a comma, a quote, CR or LF, or is a single empty field. A
// bare "\n" would be skipped as a blank line. In bom_first only the leading field needs quotes,
// since a mark elsewhere is data.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvWriterRecords,
    ::testing::Values(WriteCase{"plain", {"a", "b c"}, "a,b c\n"},
                      WriteCase{"comma", {"a,b", "c"}, "\"a,b\",c\n"},
                      WriteCase{"quote", {"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
                      WriteCase{"newlines", {"x\ny", "p\r\nq", "r\rs"}, "\"x\ny\",\"p\r\nq\",\"r\rs\"\n"},
                      WriteCase{"empties", {"", ""}, ",\n"},
                      WriteCase{"single_empty", {""}, "\"\"\n"},
                      WriteCase{"utf8", {"ø", "✓"}, "ø,✓\n"},
                      // Leading the text, a mark would be taken for the text's own.
                      WriteCase{"bom_first", {BOM + "a", BOM + "b"}, "\"\xEF\xBB\xBF" "a\",\xEF\xBB\xBF" "b\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

}  // namespace
