// The record limit of the CSV readers: a record (the header too) longer than the limit is an
// error naming the line it starts on, found without reading far past the limit and without
// keeping more than a small multiple of it, whatever the file holds after; records up to the
// limit read as ever. Files of more than 2 GiB are sparse: their bytes past the start are NUL
// bytes the disk does not hold.
#include "frame/csv_frame_reader.h"
#include "frame/csv_reader.h"
#include "frame/csv_record_limit.h"
#include "frame/data_frame.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr qint64 MB = 1024 * 1024;
constexpr qint64 GB = 1000 * MB;
constexpr qint64 LARGEST_BLOCK = 4 * MB;  // the reader's largest read of a file at once

// A file of `head` and then, up to `size` bytes, a hole (NUL bytes); `size` 0: `head` alone.
QString make_file(const QTemporaryDir& dir, const QString& name, const QByteArray& head, qint64 size = 0)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(head), head.size());
    if (size > 0) {
        EXPECT_TRUE(file.resize(size));
    }
    return path;
}

std::string too_large(qint64 line, const char* limit)
{
    return "The record starting on line " + std::to_string(line) + " is larger than " + limit;
}

// The records read before the error and the error's text ("" when there was none).
struct Outcome
{
    int records = 0;
    std::string error;
};

Outcome read_all(CsvReader& reader)
{
    Outcome out;
    try {
        while (reader.read_next())
            ++out.records;
    } catch (const CsvRecordLimit::Exceeded& e) {
        out.error = e.what();
    }
    return out;
}

struct LargeRecordCase
{
    const char* name;
    QByteArray head;
    qint64 size;  // of the file: a hole after `head` up to it; 0: `head` alone
    int records;  // read before the error
    qint64 line;  // named by the error
};

const std::vector<LargeRecordCase>& large_record_cases()
{
    static const std::vector<LargeRecordCase> cases = {
        {"2.3 GB without a line end", "", 2300 * GB / 1000, 0, 1},
        {"8 GiB without a line end after the header", "a,b\n", 8LL << 30, 1, 2},
        {"2.3 GB whose second row opens a quote never closed", "a,b\n1,2\n3,\"x", 2300 * GB / 1000, 2, 3},
        {"a header past the limit", QByteArray(MB + 1, 'h') + "\n1,2\n", 0, 0, 1},
        {"blank lines before a record without end", "a\n\r\n\n\r", 3 * GB, 1, 5},
        {"a row of commas without end", "a\n" + QByteArray(3 * MB, ','), 0, 1, 2},
        {"a quoted field of doubled quotes without end", "a\n\"" + QByteArray(3 * MB, '"'), 0, 1, 2},
        {"a quoted field with line ends past the limit", "a\n1\n\"" + QByteArray(3 * MB, '\n') + "\"\n", 0, 2, 3},
    };
    return cases;
}

}  // namespace

TEST(CsvRecordLimit, ARecordPastTheLimitIsAnErrorAndIsReadNoFurther)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const LargeRecordCase& c : large_record_cases()) {
        SCOPED_TRACE(c.name);
        const QString path = make_file(dir, "large.csv", c.head, c.size);
        CsvReader reader = CsvReader::from_file(path, {.max_record_bytes = MB});
        const Outcome got = read_all(reader);
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.error, too_large(c.line, "1 MB"));
        EXPECT_FALSE(reader.read_next());  // and stays ended
        EXPECT_LE(reader.bytes_read(), 2 * MB + LARGEST_BLOCK);
        EXPECT_LE(reader.bytes_held(), 2 * MB + 2 * LARGEST_BLOCK);
        QFile::remove(path);
    }
}

// The limit in force by default, and a lower one set for the whole process (the seam that keeps
// the tests of every road fast).
TEST(CsvRecordLimit, TheDefaultLimitIs256MbAndAnOverrideSetsItForEveryReader)
{
    EXPECT_EQ(CsvRecordLimit::bytes(), 256 * MB);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = make_file(dir, "quote.csv", "a,b\n1,\"x", 2300 * GB / 1000);
#if !defined(__SANITIZE_THREAD__)  // (there the scan of 256 MB alone takes seconds)
    {
        // A source without end that holds no line end (a device: nothing goes to the page cache).
        CsvReader reader = CsvReader::from_file("/dev/zero");
        EXPECT_EQ(read_all(reader).error, too_large(1, "256 MB"));
        EXPECT_LE(reader.bytes_read(), 256 * MB + 2 * LARGEST_BLOCK);
        EXPECT_LE(reader.bytes_held(), 2 * 256 * MB);
    }
#endif
    {
        const CsvRecordLimit::Override lower(4096);
        EXPECT_EQ(CsvRecordLimit::bytes(), 4096);
        CsvReader reader = CsvReader::from_file(path);
        EXPECT_EQ(read_all(reader).error, too_large(2, "4 KB"));
        EXPECT_LE(reader.bytes_read(), 128 * 1024);
        // The frame readers too.
        try {
            DataFrame::read_csv_file(make_file(dir, "small.csv", "a,b\n1,\"" + QByteArray(8192, 'q')));
            ADD_FAILURE() << "no error";
        } catch (const CsvRecordLimit::Exceeded& e) {
            EXPECT_EQ(e.what(), too_large(2, "4 KB"));
        }
    }
    EXPECT_EQ(CsvRecordLimit::bytes(), 256 * MB);
}

// Records up to the limit read as they always did, whatever their line end, also where a record
// runs across the edge of the first block of a file; one byte more is too large.
TEST(CsvRecordLimit, ARecordOfTheLimitReadsAndOneByteMoreIsTooLarge)
{
    constexpr qint64 LIMIT = 100;
    const QByteArray full(LIMIT, 'x');
    const QByteArray over(LIMIT + 1, 'x');
    const QByteArray quoted = "\"" + QByteArray(LIMIT - 4, 'y') + "\"\"\"";  // LIMIT bytes, folds to LIMIT - 3
    const struct {
        const char* name;
        QByteArray record;  // the record after the header "h\n"
        std::vector<qint64> sizes;  // of the first field of each record after the header
        qint64 line;  // of the record too large; 0: none
        std::string error;  // else the error, if any
    } cases[] = {
        {"LF", full + "\n", {LIMIT}, 0, ""},
        {"CRLF", full + "\r\n", {LIMIT}, 0, ""},
        {"lone CR, then a record", full + "\rz\n", {LIMIT, 1}, 0, ""},
        {"the end of the text", full, {LIMIT}, 0, ""},
        {"quoted, quotes folded", quoted + "\n", {LIMIT - 3}, 0, ""},
        {"two fields", QByteArray(LIMIT / 2, 'a') + "," + QByteArray(LIMIT / 2 - 1, 'b') + "\r\n", {LIMIT / 2}, 0, ""},
        {"blank lines before", "\n\r\n\r" + full + "\n", {LIMIT}, 0, ""},
        {"a quote never closed within the limit", "\"" + QByteArray(LIMIT - 1, 'q'), {}, 0, "never closed"},
        {"one byte more, LF", over + "\n", {}, 2, ""},
        {"one byte more, CRLF", over + "\r\n", {}, 2, ""},
        {"one byte more at the end of the text", over, {}, 2, ""},
        {"one byte more after blank lines", "\n\n" + over + "\n", {}, 4, ""},
        {"a quote never closed past the limit", "\"" + QByteArray(LIMIT, 'q'), {}, 2, ""},
        {"a quoted field with line ends, one byte more", "\"" + QByteArray(LIMIT - 1, '\n') + "\"\n", {}, 2, ""},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const auto& c : cases) {
        for (const bool at_block_edge : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (at_block_edge ? ", across the first block's edge" : ""));
            // Rows before it that end 40 bytes short of the file's first block.
            QByteArray text = "h\n";
            int padding = 0;
            for (; at_block_edge && text.size() < 64 * 1024 - 40; ++padding)
                text += QByteArray(std::min(63, 64 * 1024 - 40 - text.size() - 1), 'p') + "\n";
            text += c.record;
            CsvReader from_text = CsvReader::from_bytes(text, {.max_record_bytes = LIMIT});
            CsvReader from_file = CsvReader::from_file(make_file(dir, "edge.csv", text), {.max_record_bytes = LIMIT});
            for (CsvReader* reader : {&from_text, &from_file}) {
                std::vector<qint64> sizes;
                std::string error;
                try {
                    while (reader->read_next())
                        if (reader->index() > padding)
                            sizes.push_back(static_cast<qint64>(reader->field_utf8(0).size()));
                } catch (const CsvError& e) {
                    error = e.what();
                }
                if (c.line > 0) {
                    EXPECT_EQ(error, too_large(c.line + padding, "100 bytes"));
                    EXPECT_TRUE(sizes.empty());
                } else if (!c.error.empty()) {
                    EXPECT_NE(error.find(c.error), std::string::npos) << error;
                    EXPECT_TRUE(sizes.empty());
                } else {
                    EXPECT_EQ(error, "");
                    EXPECT_EQ(sizes, c.sizes);
                }
            }
        }
    }
}

// The frame readers keep the same limit on every way in: a file read whole (mapped, in chunks on
// several threads) or only its head, and text in memory.
TEST(CsvRecordLimit, TheFrameReadersRefuseARecordPastTheLimitNamingItsLine)
{
    constexpr qint64 LIMIT = 64 * 1024;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray rows = "a,b\n";
    for (int i = 0; i < 20000; ++i)
        rows += QByteArray::number(i) + ",v\n";  // 200 KB: several chunks before the large record
    const struct {
        const char* name;
        QByteArray head;
        qint64 size;
        qint64 line;
    } cases[] = {
        {"a header without end, 2.3 GB", "a,b", 2300 * GB / 1000, 1},
        {"a header past the limit", QByteArray(LIMIT + 1, 'h') + "\n1\n", 0, 1},
        {"a row without end after many rows", rows + "1,", 64 * MB, 20002},
        {"a quote never closed after many rows", rows + "1,\"" + QByteArray(2 * LIMIT, 'q'), 0, 20002},
        {"a row past the limit between rows", rows + QByteArray(LIMIT + 1, 'r') + "\n5,6\n", 0, 20002},
        {"a row of commas past the limit", rows + QByteArray(LIMIT + 1, ',') + "\n5,6\n", 0, 20002},
    };
    const CsvFrameOptions limited{.max_record_bytes = LIMIT};
    const CsvFrameOptions chunks{.threads = 4, .parallel_min_bytes = 0, .chunk_bytes = 16 * 1024,
                                 .max_record_bytes = LIMIT};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = make_file(dir, "frame.csv", c.head, c.size);
        std::vector<std::pair<const char*, std::function<void()>>> ways = {
            {"whole file", [&] { CsvFrameReader::read_file(path, std::nullopt, limited); }},
            {"whole file in chunks", [&] { CsvFrameReader::read_file(path, std::nullopt, chunks); }},
            {"head of the file", [&] { CsvFrameReader::read_file(path, 1'000'000, limited); }},
        };
        if (c.size == 0)  // a sparse file is not read into memory
            ways.emplace_back("text in memory", [&] {
                CsvFrameReader::read(c.head.constData(), static_cast<size_t>(c.head.size()), "CSV text", std::nullopt,
                                     chunks);
            });
        for (const auto& [way, read] : ways) {
            SCOPED_TRACE(way);
            try {
                read();
                ADD_FAILURE() << "no error";
            } catch (const CsvRecordLimit::Exceeded& e) {
                EXPECT_EQ(e.what(), too_large(c.line, "64 KB"));
            } catch (const CsvError& e) {
                ADD_FAILURE() << e.what();
            }
        }
        QFile::remove(path);
    }
    // Below the limit, the same rows as ever.
    const QByteArray fits = rows + QByteArray(LIMIT, 'r') + "\n5,6\n";
    const auto df = CsvFrameReader::read(fits.constData(), static_cast<size_t>(fits.size()), "CSV text", std::nullopt,
                                         chunks);
    EXPECT_EQ(df->row_count(), 20002);
    EXPECT_EQ(df->cell(20000, 0).toString().size(), LIMIT);
    EXPECT_EQ(*df, *DataFrame::from_csv_bytes(fits));
}

namespace {

// The bytes of the file that are in memory (the page cache), by a fresh mapping: those a read
// touched, and what the system read ahead of them. A sparse file's hole holds none until read.
qint64 bytes_in_memory(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    uchar* map = file.map(0, file.size());
    EXPECT_TRUE(map);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((static_cast<size_t>(file.size()) + page - 1) / page);
    EXPECT_EQ(mincore(map, static_cast<size_t>(file.size()), pages.data()), 0);
    file.unmap(map);
    qint64 bytes = 0;
    for (const unsigned char p : pages)
        bytes += (p & 1) ? static_cast<qint64>(page) : 0;
    return bytes;
}

}  // namespace

// The whole file read on several threads: a record past the limit is refused after touching no
// more of the file than a small multiple of the limit, whatever follows it (a sparse file of 512
// MB: its hole is read only where the read looks).
TEST(CsvRecordLimit, TheWholeFileReadRefusesARecordPastTheLimitTouchingLittleOfTheFile)
{
    constexpr qint64 LIMIT = MB;
    constexpr qint64 SIZE = 512 * MB;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray rows = "a,b\n";
    for (int i = 0; i < 20000; ++i)
        rows += QByteArray::number(i) + ",v\n";
    const struct {
        const char* name;
        QByteArray head;
        qint64 line;
    } cases[] = {
        {"a row without end after the header", "a,b\n", 2},
        {"a row without end after many rows", rows + "1,", 20002},
        {"a quote never closed after many rows", rows + "1,\"x", 20002},
    };
    for (const auto& c : cases) {
        for (const int threads : {8, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            const QString path = make_file(dir, "sparse.csv", c.head, SIZE);
            ASSERT_LT(bytes_in_memory(path), 4 * MB);  // (what writing the head left)
            try {
                CsvFrameReader::read_file(path, std::nullopt, {.threads = threads, .max_record_bytes = LIMIT});
                ADD_FAILURE() << "no error";
            } catch (const CsvRecordLimit::Exceeded& e) {
                EXPECT_EQ(e.what(), too_large(c.line, "1 MB"));
            }
            EXPECT_LE(bytes_in_memory(path), 24 * MB);
            QFile::remove(path);
        }
    }
}
