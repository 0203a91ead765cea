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
