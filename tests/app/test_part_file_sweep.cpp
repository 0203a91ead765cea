// What killed transfers left in a folder: their old temporary files go, nothing else does; a
// transfer clears the folders it writes into.

#include "app/file_transfer_job.h"
#include "app/local_disk_location.h"
#include "app/part_file_sweep.h"
#include "app/unique_fd.h"
#include "tests/app/transfer_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include <fcntl.h>

namespace {

class ScopedSweepClock {
public:
    explicit ScopedSweepClock(std::optional<std::time_t> now) { PartFileSweep::override_now(now); }
    ~ScopedSweepClock() { PartFileSweep::override_now(std::nullopt); }
};

enum class Kind { FILE, FOLDER, LINK };

void make(const QString& path, Kind kind)
{
    switch (kind) {
    case Kind::FILE: {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write("partial data");
        break;
    }
    case Kind::FOLDER: ASSERT_TRUE(QDir().mkpath(path)); break;
    case Kind::LINK: ASSERT_TRUE(QFile::link(QFileInfo(path).absolutePath() + "/kept.csv", path)); break;
    }
}

}  // namespace

TEST(PartFileSweepTest, RemovesOnlyTransfersTemporaryFilesOlderThanADay)
{
    const std::time_t now = std::time(nullptr);
    const std::time_t in_two_days = now + 2 * PartFileSweep::MAX_AGE_SECONDS;
    const struct {
        const char* name;
        Kind kind;
        std::optional<std::time_t> clock;  // the sweep's now; absent: the real clock
        bool old_modification_time;        // set three days back, as a copy sets it to its source's
        bool removed;
    } cases[] = {
        {".scout-transfer-k3x9.part", Kind::FILE, in_two_days, false, true},
        {".scout-transfer-k3x9.part", Kind::FILE, now + PartFileSweep::MAX_AGE_SECONDS - 60, false, false},
        {".scout-transfer-k3x9.part", Kind::FILE, std::nullopt, false, false},
        // A file being placed by a transfer that runs has its source's (old) modification time.
        {".scout-transfer-k3x9.part", Kind::FILE, std::nullopt, true, false},
        {".scout-transfer-.part", Kind::FILE, in_two_days, false, false},
        {"scout-transfer-k3x9.part", Kind::FILE, in_two_days, false, false},
        {".scout-transfer-k3x9.partial", Kind::FILE, in_two_days, false, false},
        {"notes.part", Kind::FILE, in_two_days, false, false},
        {".scout-transfer-k3x9.part", Kind::FOLDER, in_two_days, false, false},
        {".scout-transfer-k3x9.part", Kind::LINK, in_two_days, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(static_cast<int>(c.kind)) +
                     (c.clock ? " clock +" + std::to_string(*c.clock - now) + " s" : std::string(" real clock")) +
                     (c.old_modification_time ? ", old modification time" : ""));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString kept = dir.filePath("kept.csv");
        make(kept, Kind::FILE);
        const QString path = dir.filePath(c.name);
        make(path, c.kind);
        if (c.old_modification_time) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        }
        // As a transfer holds its folders.
        UniqueFd folder(::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);

        int removed = 0;
        {
            ScopedSweepClock clock(c.clock);
            removed = PartFileSweep::sweep(folder.get());
        }

        EXPECT_EQ(removed, c.removed ? 1 : 0);
        EXPECT_EQ(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), !c.removed);
        EXPECT_TRUE(QFileInfo::exists(kept));
    }
}

using PartFileSweepTransferTest = TransferFixture;

TEST_F(PartFileSweepTransferTest, ATransferClearsTheFoldersItWritesIntoOfOldTemporaryFiles)
{
    write(local + "/in/top.csv", "top\n");
    write(local + "/in/sub/a.csv", "a\n");
    const QString out = local + "/out";
    const QStringList left_in_written = {out + "/.scout-transfer-k3x9.part", out + "/sub/.scout-transfer-m2p7.part"};
    const QStringList kept = {out + "/other/.scout-transfer-z8q1.part", out + "/notes.part"};
    for (const QString& path : left_in_written + kept)
        write(path, "partial");

    FileTransferOutcome outcome;
    {
        ScopedSweepClock in_two_days(std::time(nullptr) + 2 * PartFileSweep::MAX_AGE_SECONDS);
        outcome = FileTransferJob(local_copy({local + "/in/top.csv", local + "/in/sub"}, local + "/in", out),
                                  {std::make_shared<LocalDiskLocation>()})
                      .run();
    }

    ASSERT_TRUE(outcome.success) << outcome.message.toStdString();
    EXPECT_EQ(read(out + "/top.csv"), "top\n");
    EXPECT_EQ(read(out + "/sub/a.csv"), "a\n");
    for (const QString& path : left_in_written)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    // Not written into, or not of a transfer's name.
    for (const QString& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

// The small files of a transfer wait in its batch while a large file is copied; a second
// transfer writes into the same folder meanwhile, its sweep's clock a day on: the waiting files
// and the large one being written are held and stay, a file a killed transfer left goes, and the
// first transfer copies all of its files.
TEST_F(PartFileSweepTransferTest, FilesWaitingInARunningTransfersBatchAreNeverSwept)
{
    for (const char* name : {"a.csv", "b.csv", "c.csv"})
        write(local + "/in/" + name, "small\n");
    write(local + "/in/z-large.bin", QByteArray(3 << 20, 'x'));
    write(local + "/other/d.csv", "d\n");
    const QString out = local + "/out";
    const QString left = out + "/in/.scout-transfer-left0.part";
    write(left, "left by a transfer that was killed");
    const auto part_files = [&] {
        return QDir(out + "/in").entryList({"*.part"}, QDir::Files | QDir::Hidden | QDir::System);
    };

    std::optional<FileTransferOutcome> second;
    QStringList waiting;  // the part files when the second transfer began
    const FileTransferOutcome first =
        FileTransferJob(local_copy({local + "/in"}, local, out), {std::make_shared<LocalDiskLocation>()})
            .run([&](const FileTransferProgress& p) {
                if (second || !p.current_path.endsWith("/z-large.bin") || p.bytes_done < 18 + (1 << 20))
                    return;
                waiting = part_files();
                ScopedSweepClock a_day_on(std::time(nullptr) + 2 * PartFileSweep::MAX_AGE_SECONDS);
                second = FileTransferJob(local_copy({local + "/other/d.csv"}, local + "/other", out + "/in"),
                                         {std::make_shared<LocalDiskLocation>()})
                             .run();
            });

    ASSERT_TRUE(second.has_value()) << "the second transfer ran while the large file was copied";
    EXPECT_EQ(waiting.size(), 5) << "three files waiting, the large one being written, the one left: "
                                 << waiting.join(", ").toStdString();
    EXPECT_TRUE(second->success) << second->message.toStdString();
    EXPECT_TRUE(first.success) << first.message.toStdString() << ": " << first.details.value_or("").toStdString();
    EXPECT_EQ(first.files_copied, 4);
    for (const char* name : {"a.csv", "b.csv", "c.csv"})
        EXPECT_EQ(read(out + "/in/" + name), "small\n") << name;
    EXPECT_EQ(QFileInfo(out + "/in/z-large.bin").size(), 3 << 20);
    EXPECT_EQ(read(out + "/in/d.csv"), "d\n");
    EXPECT_FALSE(QFileInfo::exists(left)) << "what no one holds goes after a day";
    EXPECT_EQ(part_files(), QStringList());
}
