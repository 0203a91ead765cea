// Files written under temporary names are placed only once their data is on disk: one flush
// for the batch; when the flush fails, nothing is placed and no temporary file stays.

#include "app/file_write_batch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Counts the batch's calls to its flush function; it is reset before each case, so the check for
// exactly one call holds per case.
int flushes = 0;

// syncfs flushes the whole file system that holds fd, so one call covers every file the batch
// wrote.
int counted_flush(int fd)
{
    ++flushes;
    return ::syncfs(fd);
}

// Fails the POSIX way, with -1 and errno EIO and no flush; "Input/output error" in the expected
// failure is the system's text for EIO.
int failing_flush(int)
{
    ++flushes;
    errno = EIO;
    return -1;
}

}  // namespace

TEST(FileWriteBatchTest, FilesArePlacedOnlyAfterOneFlushThatSucceeded)
{
    const struct {
        const char* name;
        FileWriteBatch::Flush flush;
        QStringList placed;  // names in the folder afterwards
        std::optional<QString> failure;
    } cases[] = {
        {"the flush succeeds", counted_flush, {"a.csv", "b.csv", "c.csv"}, std::nullopt},
        {"the flush fails", failing_flush, {}, "Could not write a.csv (Input/output error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // O_PATH opens the folder only as a handle for naming files relative to it; every entry
        // added to the batch shares it through the shared_ptr.
        auto folder = std::make_shared<const UniqueFd>(
            ::open(QFile::encodeName(dir.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(*folder);
        flushes = 0;
        FileWriteBatch::Placed placed;
        {
            // The inner scope destroys the batch before the checks, so the folder listing is taken
            // after its destructor has run.
            FileWriteBatch batch(c.flush);
            for (const QByteArray name : {"a.csv", "b.csv", "c.csv"}) {
                auto created = FileWriteBatch::create_temporary(folder->get());
                ASSERT_TRUE(created);
                // Five bytes, matching the entry's .size of 5.
                ASSERT_EQ(::write(created->first.get(), "data\n", 5), 5);
                batch.add({.folder = folder,
                           .fd = std::move(created->first),
                           .temporary = created->second,
                           .name = name,
                           .path = QString::fromLatin1(name),
                           .size = 5});
            }
            placed = batch.place();
        }
        EXPECT_EQ(flushes, 1) << "one flush for the batch on one file system";
        EXPECT_EQ(placed.files, c.placed.size());
        ASSERT_EQ(placed.failure.has_value(), c.failure.has_value());
        if (c.failure) {
            // Message and details join into one line; the failure names a.csv, the first file
            // added.
            EXPECT_EQ((placed.failure->message + " (" + placed.failure->details.value_or("") + ")").toStdString(),
                      c.failure->toStdString());
        }
        // Hidden entries are listed too, so a dot-named temporary file would still show; sorting
        // by name lets the list compare in order.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                  c.placed)
            << "no temporary file stays";
    }
}
