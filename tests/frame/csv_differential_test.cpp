// The project's CSV scanner against libcsv, the reference: the same records (or the same
// failure at the same byte) for the same bytes, through CsvReader, DataFrame and the chunked
// column reader; and the chunked reader against itself read from start to end. A quote inside
// an unquoted field is read as libcsv reads it without CSV_STRICT (CsvReader's `strict`: with).
#include "frame/csv_frame_reader.h"
#include "frame/csv_reader.h"
#include "frame/csv_scanner.h"
#include "frame/data_frame.h"
#include "libcsv_reference.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

struct ScannerRead
{
    std::vector<std::vector<std::string>> records;
    bool failed = false;
    std::string message;
};

ScannerRead scanner_read(CsvReader reader)
{
    ScannerRead out;
    try {
        while (reader.read_next()) {
            std::vector<std::string> record;
            for (int i = 0; i < reader.field_count(); ++i)
                record.emplace_back(reader.field_utf8(i));
            out.records.push_back(std::move(record));
        }
    } catch (const CsvError& e) {
        out.failed = true;
        out.message = e.what();
    }
    return out;
}

bool has_bom(const std::string& bytes)
{
    return bytes.rfind("\xEF\xBB\xBF", 0) == 0;
}

std::string printable(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Records, failure and failing byte of the scanner equal libcsv's.
void expect_same_records(const std::string& bytes, bool strict)
{
    SCOPED_TRACE((strict ? "strict: '" : "default: '") + printable(bytes) + "'");
    const ReferenceRead want = libcsv_read(bytes, strict ? LibcsvQuotes::Strict : LibcsvQuotes::Standard);
    if (!want.failed) {  // the reference itself: what libcsv without CSV_STRICT reads
        EXPECT_EQ(want.records, libcsv_read(bytes, LibcsvQuotes::Lenient).records);
    }
    const ScannerRead got =
        scanner_read(CsvReader::from_bytes(QByteArray::fromStdString(bytes), {.strict = strict}));
    EXPECT_EQ(got.records, want.records);
    ASSERT_EQ(got.failed, want.failed) << got.message;
    if (want.failed && !want.unterminated) {
        const size_t offset = want.error_offset + (has_bom(bytes) ? 3 : 0);
        EXPECT_NE(got.message.find("(byte offset " + std::to_string(offset) + ")"), std::string::npos) << got.message;
    }
    if (want.unterminated) {
        EXPECT_NE(got.message.find("never closed"), std::string::npos) << got.message;
    }
    if (!strict && !want.failed) {
        // The count that places chunks' rows in the frame, and what tells that it cannot: a
        // quote inside an unquoted field, found where strict libcsv refuses the text.
        const char* begin = bytes.data() + (has_bom(bytes) ? 3 : 0);
        bool quote_in_unquoted_field = false;
        const int64_t count = csv_scan::count_records(begin, bytes.data() + bytes.size(), &quote_in_unquoted_field);
        EXPECT_EQ(quote_in_unquoted_field, libcsv_read(bytes, LibcsvQuotes::Strict).failed);
        if (!quote_in_unquoted_field) {
            EXPECT_EQ(count, static_cast<int64_t>(want.records.size()));
        }
    }
}

// The frame of the bytes, read whole, read in chunks of 3 bytes, and built from libcsv's records.
void expect_same_frame(const std::string& bytes)
{
    SCOPED_TRACE("frame of '" + printable(bytes) + "'");
    const ReferenceRead read = libcsv_read(bytes, LibcsvQuotes::Standard);
    const auto want = read.failed ? nullptr : reference_frame(read);
    const CsvFrameOptions chunked{.threads = 1, .parallel_min_bytes = 0, .chunk_bytes = 3};
    for (const CsvFrameOptions& options : {CsvFrameOptions{.threads = 1}, chunked}) {
        try {
            const auto got = CsvFrameReader::read(bytes.data(), bytes.size(), "CSV text", std::nullopt, options);
            ASSERT_TRUE(want) << "no CsvError";
            EXPECT_TRUE(*got == *want) << "threads " << options.threads;
        } catch (const CsvError& e) {
            EXPECT_FALSE(want) << e.what();
        }
    }
}

// ----------------------------------------------------------------------------------------------

const std::vector<std::string> EDGE_CASES = {
    "",
    "a",
    "a,b\n1,2\n",
    "a,b\r\n1,2\r\n",
    "a\rb\r",
    "a\r\r\nb",
    "\n\r\n\r",
    "\xEF\xBB\xBF" "a,b\n1,2",
    "\xEF\xBB\xBF",
    "x\n\xEF\xBB\xBF" "y\n",
    "\"\xEF\xBB\xBF" "a\",b\n",
    ",",
    ",\n,,\n",
    "a,\n",
    "\"\"",
    "\"\"\n\"\"\"\"\n",
    "\"a,b\",\"c\nd\",\"e\r\nf\"\n",
    "\"say \"\"hi\"\"\",x\n",
    "\"abc\"",
    "\"abc",
    "\"abc\"\"",
    "a\n\"b",
    "\"x\"y,1\n",
    "\"x\" ,1\n",
    "x\"y,1\n",
    "5'10\",x\n",
    "37°36'37.8\"N,x\"\n\"a\"\"\",b\"c\"\n",
    "a\"\"b\n\"\"\"\"\n",
    "x\"\r\n\"y\"\r",
    "x\"\"\n",
    "\"ab\"c\"d\",e\nf\n",
    "\"a\"\"\"b\n",
    "a,b\n\"\r",
    "a,\"\r\n",
    " a , b \n",
    "\t1\t,\t\n",
    std::string("a\0b,c\n", 6),
    "\"\n\"\n",
    "é,ü\n\"ø\",✓\n",
};

TEST(CsvDifferential, EdgeCasesMatchLibcsv)
{
    for (const std::string& bytes : EDGE_CASES) {
        expect_same_records(bytes, true);
        expect_same_records(bytes, false);
        expect_same_frame(bytes);
    }
}

// Short texts of the bytes that matter, many of them: every mix of quotes, separators and line
// ends that a few bytes can make turns up.
TEST(CsvDifferential, RandomTextsMatchLibcsv)
{
    const std::vector<std::string> alphabet = {"a", "1", "-", ".", ",", ",", "\"", "\"", "\"\"", "\n",
                                               "\r", "\r\n", " ", "e", "é", "\xEF\xBB\xBF"};
    std::mt19937 random(20240611);
    for (int i = 0; i < 22000; ++i) {
        std::string bytes;
        const int pieces = static_cast<int>(random() % (i < 20000 ? 24 : 400));  // long ones: 64-byte blocks
        for (int p = 0; p < pieces; ++p)
            bytes += alphabet[random() % alphabet.size()];
        expect_same_records(bytes, true);
        expect_same_records(bytes, false);
        expect_same_frame(bytes);
        if (HasFailure())
            return;  // one case is enough to see what went wrong
    }
}

// A file gives the records its bytes give in memory, also when records and CRLFs straddle the
// blocks the file is read in.
TEST(CsvDifferential, FileReaderMatchesLibcsvAcrossBlocks)
{
    std::string bytes = "id,text\n";
    std::mt19937 random(7);
    for (int i = 0; bytes.size() < 600 * 1024; ++i) {
        const int len = static_cast<int>(random() % 300);
        std::string text(static_cast<size_t>(len), 'x');
        for (char& c : text) {
            const unsigned r = random() % 20;
            c = r == 0 ? '\n' : r == 1 ? '\r' : r == 2 ? '"' : r == 3 ? ',' : static_cast<char>('a' + r);
        }
        std::string quoted = "\"";
        for (const char c : text)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        bytes += std::to_string(i) + "," + quoted + "\"" + (i % 2 ? "\r\n" : "\n");
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("blocks.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    const ReferenceRead want = libcsv_read(bytes, LibcsvQuotes::Standard);
    ASSERT_FALSE(want.failed);
    const ScannerRead got = scanner_read(CsvReader::from_file(path));
    EXPECT_FALSE(got.failed) << got.message;
    EXPECT_TRUE(got.records == want.records);
    EXPECT_EQ(csv_scan::count_records(bytes.data(), bytes.data() + bytes.size()),
              static_cast<int64_t>(want.records.size()));
    EXPECT_TRUE(*DataFrame::read_csv_file(path) == *reference_frame(want));
    const auto head = DataFrame::read_csv_file(path, 1500);
    ASSERT_EQ(head->row_count(), 1500);
    EXPECT_EQ(head->cell(1499, 1).toString().toStdString(), want.records[1500][1]);
}

// ----------------------------------------------------------------------------------------------
// The chunked reader: chunks read on threads give what one pass from start to end gives.

// The error of a record-by-record reading of the bytes ("" when they read).
std::string record_by_record_error(const std::string& bytes)
{
    try {
        CsvReader reader = CsvReader::from_bytes(QByteArray::fromStdString(bytes));
        DataFrame::read_csv(reader);
    } catch (const CsvError& e) {
        return e.what();
    }
    return {};
}

std::string mixed_text(int rows, const char* late_text_row_value)
{
    std::string out = "id,late_text,late_double,note,empty_until_late\r\n";
    for (int r = 0; r < rows; ++r) {
        out += std::to_string(r) + ",";
        out += r == rows - 3 ? late_text_row_value : std::to_string(r * 7);
        out += ",";
        out += r == rows / 2 ? "2.5" : std::to_string(r % 13);
        out += ",";
        out += r % 5 == 0 ? "\"multi\nline, \"\"quoted\"\"\"" : (r % 5 == 1 ? "" : "plain");
        out += ",";
        out += r > rows - 10 ? std::to_string(r) : "";
        out += r % 3 ? "\n" : "\r\n";
        if (r % 17 == 0)
            out += r % 2 ? "\r\n" : "\n";  // a blank line
    }
    return out;
}

struct ChunkCase
{
    const char* name;
    CsvFrameOptions options;
};

class ChunkedRead : public ::testing::TestWithParam<ChunkCase>
{
};

TEST_P(ChunkedRead, GivesTheFrameOfOnePass)
{
    for (const char* late : {"text", "7", "\"quoted \"\"7\"\"\""}) {
        const std::string bytes = mixed_text(3000, late);
        const auto one_pass = CsvFrameReader::read(bytes.data(), bytes.size(), "CSV text", std::nullopt, {.threads = 1});
        CsvFrameOptions options = GetParam().options;
        int chunks = 0;
        options.chunks_read = &chunks;
        const auto chunked = CsvFrameReader::read(bytes.data(), bytes.size(), "CSV text", std::nullopt, options);
        EXPECT_TRUE(*chunked == *one_pass) << late;
        if (options.chunk_bytes > 0) {
            EXPECT_GT(chunks, 2);  // really read in chunks
        } else if (options.threads == 1) {
            EXPECT_EQ(chunks, 1);
        }
        EXPECT_TRUE(*one_pass == *reference_frame(libcsv_read(bytes, LibcsvQuotes::Standard))) << late;
        EXPECT_EQ(chunked->column_type(1),
                  std::string(late) == "7" ? DataFrame::ColumnType::Integer : DataFrame::ColumnType::String);
        EXPECT_EQ(chunked->column_type(2), DataFrame::ColumnType::Double);
        EXPECT_EQ(chunked->column_type(4), DataFrame::ColumnType::Integer);
    }
}

// The error of a chunked read is the first in the text, with the line and data row that a
// record-by-record reading names.
TEST_P(ChunkedRead, ReportsTheFirstErrorOfTheText)
{
    const std::string good = mixed_text(2000, "text");
    const std::vector<std::string> broken = {
        good + "1,2,3,4,5,6\n" + "x\"y\n",             // too many fields, then a quote inside a field
        good.substr(0, good.size() / 2) + "\"a\"b" + good.substr(good.size() / 2),
        good + "\"never closed,\n1,2\n",
        good.substr(0, good.size() / 3) + "1,2,3,4,5,6,7\r\n" + good.substr(good.size() / 3) + "x\"",
    };
    for (const std::string& bytes : broken) {
        const std::string record_by_record = record_by_record_error(bytes);
        ASSERT_FALSE(record_by_record.empty());
        try {
            CsvFrameReader::read(bytes.data(), bytes.size(), "CSV text", std::nullopt, GetParam().options);
            ADD_FAILURE() << "no CsvError; expected " << record_by_record;
        } catch (const CsvError& e) {
            EXPECT_EQ(std::string(e.what()), record_by_record);
        }
    }
}

// A quote inside an unquoted field upsets the quote count that places the chunks: the chunked
// read still gives the frame of one pass, and the first error of the text.
TEST_P(ChunkedRead, QuotesInsideUnquotedFieldsGiveTheFrameOfOnePass)
{
    std::string bytes = "id,height,note\n";
    for (int r = 0; r < 3000; ++r) {
        bytes += std::to_string(r) + ",";
        bytes += r % 3 == 0 ? std::to_string(5 + r % 2) + "'" + std::to_string(r % 12) + "\"" : std::to_string(r);
        bytes += ",";
        bytes += r % 7 == 0 ? "\"multi\nline, \"\"quoted\"\"\"" : (r % 7 == 1 ? "37°36'37.8\"N" : "plain");
        bytes += r % 2 ? "\n" : "\r\n";
    }
    const auto one_pass = CsvFrameReader::read(bytes.data(), bytes.size(), "CSV text", std::nullopt, {.threads = 1});
    ASSERT_EQ(one_pass->row_count(), 3000);
    EXPECT_TRUE(*one_pass == *reference_frame(libcsv_read(bytes, LibcsvQuotes::Standard)));
    EXPECT_TRUE(*CsvFrameReader::read(bytes.data(), bytes.size(), "CSV text", std::nullopt, GetParam().options) ==
                *one_pass);

    bytes += "\"x\"y,1,2\n";
    const std::string record_by_record = record_by_record_error(bytes);
    EXPECT_NE(record_by_record.find("text after the closing quote"), std::string::npos) << record_by_record;
    try {
        CsvFrameReader::read(bytes.data(), bytes.size(), "CSV text", std::nullopt, GetParam().options);
        ADD_FAILURE() << "no CsvError; expected " << record_by_record;
    } catch (const CsvError& e) {
        EXPECT_EQ(std::string(e.what()), record_by_record);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkedRead,
    ::testing::Values(ChunkCase{"one_thread", {.threads = 1}},
                      ChunkCase{"chunks_on_one_thread", {.threads = 1, .parallel_min_bytes = 0, .chunk_bytes = 50}},
                      ChunkCase{"tiny_chunks", {.threads = 4, .parallel_min_bytes = 0, .chunk_bytes = 7}},
                      ChunkCase{"small_chunks", {.threads = 3, .parallel_min_bytes = 0, .chunk_bytes = 1000}},
                      ChunkCase{"automatic_one_chunk_under_1_MB", {.threads = 8, .parallel_min_bytes = 0}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

}  // namespace
