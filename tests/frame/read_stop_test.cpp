// Reads that are asked to stop: every CSV reader looks at its stop flag between chunks and ends
// with ReadStopped, without reading the rest of the text.
#include "frame/csv_frame_reader.h"
#include "frame/csv_reader.h"
#include "frame/read_stop.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

namespace {

// About 24 MB of rows: several of the readers' blocks and chunks.
QByteArray big_csv()
{
    QByteArray text = "id,name,value\n";
    const QByteArray row = "123456,\"a name, quoted\",2.5\n";
    text.reserve(row.size() * 800'000 + text.size());
    for (int i = 0; i < 800'000; ++i)
        text += row;
    return text;
}

class ReadStopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        text = big_csv();
        path = dir.filePath("big.csv");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }

    QTemporaryDir dir;
    QByteArray text;
    QString path;
};

}  // namespace

TEST_F(ReadStopTest, AFileReadStopsAtItsNextBlock)
{
    ReadStopFlag stop{false};
    CsvReader reader = CsvReader::from_file(path, {.stop = &stop});
    ASSERT_TRUE(reader.read_next());
    stop = true;
    EXPECT_THROW(
        {
            while (reader.read_next()) {
            }
        },
        ReadStopped);
    EXPECT_LT(reader.bytes_read(), text.size() / 2) << "the rest of the file was read";
    EXPECT_FALSE(reader.read_next()) << "a stopped reader stays stopped";

    // Unset, the same file reads to its end.
    ReadStopFlag go_on{false};
    CsvReader whole = CsvReader::from_file(path, {.stop = &go_on});
    qint64 records = 0;
    while (whole.read_next())
        ++records;
    EXPECT_EQ(records, 800'001);
}

TEST_F(ReadStopTest, FrameReadsEndWithReadStoppedOnEveryRoad)
{
    ReadStopFlag stop{true};
    const struct {
        const char* name;
        std::function<void()> read;
    } roads[] = {
        {"file on one thread", [&] { CsvFrameReader::read_file(path, std::nullopt, {.threads = 1, .stop = &stop}); }},
        {"file in parallel chunks", [&] { CsvFrameReader::read_file(path, std::nullopt, {.threads = 4, .stop = &stop}); }},
        {"head of a file", [&] { CsvFrameReader::read_file(path, 10'000'000, {.stop = &stop}); }},
        {"text on one thread",
         [&] { CsvFrameReader::read(text.constData(), text.size(), "CSV text", std::nullopt, {.threads = 1, .stop = &stop}); }},
        {"text in parallel chunks",
         [&] { CsvFrameReader::read(text.constData(), text.size(), "CSV text", std::nullopt, {.threads = 4, .stop = &stop}); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        EXPECT_THROW(road.read(), ReadStopped);
    }
    // Unset, the file reads whole.
    ReadStopFlag go_on{false};
    EXPECT_EQ(CsvFrameReader::read_file(path, std::nullopt, {.threads = 4, .stop = &go_on})->row_count(), 800'000);
}

// A flag set once parsing has begun, by the hook each parsed chunk calls, is still noticed while
// the chunks' columns are joined and while the columns are given their kinds: work that costs
// as much as the parse again, and that no block or chunk boundary comes after.
TEST(ReadStopAfterParse, TheStopIsNoticedWhileColumnsAreJoinedAndTyped)
{
    QByteArray text = "id,mixed,value\n";
    for (int i = 0; i < 20'000; ++i)
        text += QByteArray::number(i) + ',' + (i < 15'000 ? QByteArray::number(i) : QByteArray("t")) + ",2.5\n";
    const std::vector<DataFrame::ColumnType> types(3, DataFrame::ColumnType::String);
    const struct {
        const char* name;
        CsvFrameOptions options;
        int chunks;  // 1: one chunk; 0: several
    } cases[] = {
        {"columns of several chunks joined", {.threads = 2, .parallel_min_bytes = 0, .chunk_bytes = 16 * 1024}, 0},
        {"columns given their kinds", {.threads = 1, .column_types = &types}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool stop_in_hook : {false, true}) {
            SCOPED_TRACE(stop_in_hook ? "stopped once a chunk is parsed" : "not stopped");
            ReadStopFlag stop{false};
            std::atomic<int> parsed{0};
            int chunks = 0;
            CsvFrameOptions options = c.options;
            options.stop = &stop;
            options.chunks_read = &chunks;
            options.chunk_parsed = [&] {
                ++parsed;
                if (stop_in_hook)
                    stop = true;
            };
            const auto read = [&] { return CsvFrameReader::read(text.constData(), text.size(), "CSV text", std::nullopt, options); };
            if (stop_in_hook) {
                EXPECT_THROW(read(), ReadStopped);
            } else {
                EXPECT_EQ(read()->row_count(), 20'000);
            }
            EXPECT_GE(parsed.load(), 1) << "no chunk was parsed before the stop";
            if (c.chunks == 1)
                EXPECT_EQ(chunks, 1);
            else
                EXPECT_GT(chunks, 1);
        }
    }
}
