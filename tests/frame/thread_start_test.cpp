// Threads the system refuses to start: the frame reader goes on with the threads it has (or the
// calling thread alone), joins every thread it started and reads the same table, never aborting.
#include "frame/csv_frame_reader.h"
#include "frame/data_frame.h"
#include "frame/parallel_for.h"
#include "frame/thread_start.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// About 6 MB of rows of three kinds: several chunks of the reader.
QByteArray rows_csv()
{
    QByteArray text = "id,name,value\n";
    for (int i = 0; i < 200'000; ++i)
        text += QByteArray::number(i) + ",\"name " + QByteArray::number(i % 977) + ", quoted\"," +
                QByteArray::number(i % 1000) + ".5\n";
    return text;
}

struct RefusalCase {
    const char* name;
    int first;  // the starts refused, counted from 1
    int last;
};

const RefusalCase refusal_cases[] = {
    {"the second start refused, and every one after", 2, 1000},
    {"only the second start refused", 2, 2},
    {"the fourth start refused, and every one after", 4, 1000},
    {"the first start refused: the calling thread alone", 1, 1000},
};

}  // namespace

TEST(ThreadStart, TheFrameReaderGoesOnWithTheThreadsThatStarted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray text = rows_csv();
    const QString path = dir.filePath("rows.csv");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }
    const auto want = CsvFrameReader::read(text.constData(), static_cast<size_t>(text.size()), "CSV text",
                                           std::nullopt, {.threads = 1});
    ASSERT_EQ(want->row_count(), 200'000);
    const std::vector<DataFrame::ColumnType> types = {DataFrame::ColumnType::Integer, DataFrame::ColumnType::String,
                                                      DataFrame::ColumnType::Double};
    for (const RefusalCase& c : refusal_cases) {
        SCOPED_TRACE(c.name);
        for (const bool from_file : {true, false}) {
            SCOPED_TRACE(from_file ? "a file" : "text in memory, kinds given");
            const ThreadStart::Refusal refusal(c.first, c.last);
            int chunks = 0;
            const CsvFrameOptions options{.threads = 8, .chunks_read = &chunks, .column_types = from_file ? nullptr : &types};
            const auto got = from_file ? CsvFrameReader::read_file(path, std::nullopt, options)
                                       : CsvFrameReader::read(text.constData(), static_cast<size_t>(text.size()),
                                                              "CSV text", std::nullopt, options);
            EXPECT_GT(chunks, 1);
            EXPECT_GE(refusal.starts(), c.first);  // the refused start was asked for
            ASSERT_EQ(got->row_count(), want->row_count());
            for (int col = 0; col < 3; ++col)
                for (const qint64 row : {qint64{0}, qint64{99'999}, qint64{199'999}})
                    EXPECT_EQ(got->cell(row, col).toString(), want->cell(row, col).toString());
        }
    }
}

// Every task runs once, on the threads that started and the caller's, and every helper that
// started is joined (no task runs after the call); a task's exception still reaches the caller.
TEST(ThreadStart, ParallelForRunsEveryTaskOnTheThreadsItHas)
{
    for (const RefusalCase& c : refusal_cases) {
        SCOPED_TRACE(c.name);
        const ThreadStart::Refusal refusal(c.first, c.last);
        std::vector<std::atomic<int>> runs(64);
        std::set<std::thread::id> on;
        std::mutex on_mutex;
        std::atomic<bool> returned{false};
        std::atomic<int> after_return{0};
        parallel_for(8, runs.size(), [&](size_t i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (returned)
                ++after_return;
            ++runs[i];
            const std::lock_guard lock(on_mutex);
            on.insert(std::this_thread::get_id());
        });
        returned = true;
        for (const auto& n : runs)
            EXPECT_EQ(n, 1);
        EXPECT_EQ(after_return, 0);
        EXPECT_LE(static_cast<int>(on.size()), c.first);  // the caller and the helpers before the refusal
        EXPECT_THROW(parallel_for(8, 16, [](size_t i) {
                         if (i == 7)
                             throw std::runtime_error("task 7");
                     }),
                     std::runtime_error);
    }
}
