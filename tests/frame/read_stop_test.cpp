// Reads that are asked to stop: every CSV reader looks at its stop flag between chunks and ends
// with ReadStopped, without reading the rest of the text.
#include "frame/csv_frame_reader.h"
#include "frame/csv_reader.h"
#include "frame/read_stop.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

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
