// Transfers confined while they copy: whatever is changed between the plan and the copy (or
// during it), nothing is written outside the target folder, nothing is read from outside the
// source, no file is replaced that the plan did not find, and the outcome names the entry.

#include "app/file_transfer_job.h"
#include "app/local_disk_location.h"
#include "app/node_bucket_location.h"
#include "app/node_folder_location.h"
#include "tests/app/transfer_fixture.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace korvanecore;

namespace {

const QByteArray SECRET = "kept outside\n";

// A writer waiting, on a thread of its own, in open() of a FIFO for a reader to come: a reader
// that opens the FIFO, for however short a time, lets it go.
class WaitingWriter {
public:
    explicit WaitingWriter(const QString& fifo) : _fifo(QFile::encodeName(fifo))
    {
        _thread = std::thread([this] {
            _tid = static_cast<pid_t>(::syscall(SYS_gettid));
            const int fd = ::open(_fifo.constData(), O_WRONLY | O_CLOEXEC);
            _released = true;
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~WaitingWriter()
    {
        // Let go by a reader of the test's own, if nothing else did.
        const int fd = _released ? -1 : ::open(_fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        _thread.join();
        if (fd >= 0)
            ::close(fd);
    }

    // Whether the writer waits in open() now, as the kernel tells of the thread.
    bool waiting() const
    {
        if (_tid == 0 || _released)
            return false;
        QFile syscall(QStringLiteral("/proc/self/task/%1/syscall").arg(_tid.load()));
        if (!syscall.open(QIODevice::ReadOnly))
            return false;
        const QByteArray number = syscall.readAll().split(' ').value(0);
        return number == QByteArray::number(SYS_openat) || number == QByteArray::number(SYS_open);
    }
    // Waits up to two seconds for the writer to wait in open().
    bool wait_until_waiting() const
    {
        for (int i = 0; i < 400 && !waiting(); ++i)
            QThread::msleep(5);
        return waiting();
    }
    bool released() const { return _released; }

private:
    QByteArray _fifo;
    std::atomic<pid_t> _tid{0};
    std::atomic<bool> _released{false};
    std::thread _thread;
};

class FileTransferConfinementTest : public TransferFixture {
protected:
    static FileTransferJob job_of(FileTransferDef def)
    {
        return FileTransferJob(std::move(def), {std::make_shared<LocalDiskLocation>(), std::make_shared<NodeFolderLocation>(),
                                                std::make_shared<NodeBucketLocation>()});
    }

    // `path` moved aside and a link to `points` put in its place.
    static void swap_for_link(const QString& path, const QString& points)
    {
        ASSERT_TRUE(QFile::rename(path, path + "-before")) << path.toStdString();
        ASSERT_TRUE(QFile::link(points, path));
    }

    // The paths under `dir` whose content is the outside's secret.
    static QStringList holding_the_secret(const QString& dir)
    {
        QStringList found;
        for (const auto& [path, content] : snapshot(dir))
            if (content.first == SECRET)
                found << path;
        return found;
    }
};

}  // namespace

TEST_F(FileTransferConfinementTest, AChangeBetweenThePlanAndTheCopyIsNeverFollowed)
{
    const QString uploads = node_root + "/uploads";
    const QString data = node_root + "/data";
    const QString down = local + "/down";
    const struct {
        const char* name;
        std::function<void()> before_plan;
        std::function<FileTransferDef()> def;
        std::function<void()> change;  // between the plan and the copy
        bool success;
        QString message;         // the outcome's message: the whole of it, or its start for a success
        QStringList not_copied;  // files the outcome names as not copied
        int copied = 0;          // files copied before a failure
        QString why = {};        // why the first of them was not copied, with its name
    } cases[] = {
        {"a folder on the way to the file became a link",
         [&] { ASSERT_TRUE(QDir().mkpath(uploads + "/deep/sub")); },
         [&] { return upload({local + "/deep/sub/c.csv"}, local, "/home/ubuntu/uploads"); },
         [&] { swap_for_link(uploads + "/deep", outside + "/proj"); }, false,
         "Cannot copy into " + uploads + "/deep: it is a link", {}},
        {"the target folder became a link", [] {},
         [&] { return upload({local + "/report.csv"}, local, "/home/ubuntu/uploads"); },
         [&] { swap_for_link(uploads, outside); }, false, "Cannot copy into " + uploads + ": it is a link", {}},
        {"the target folder's parent became a link", [] {},
         [&] { return upload({local + "/report.csv"}, local, "/home/ubuntu/uploads/new/place"); },
         [&] { swap_for_link(uploads, outside); }, false, "Cannot copy into " + uploads + ": it is a link", {}},
        {"a name found free became a link to a file outside", [] {},
         [&] { return upload({local + "/report.csv"}, local, "/home/ubuntu/uploads"); },
         [&] { ASSERT_TRUE(QFile::link(outside + "/report.csv", uploads + "/report.csv")); }, true,
         "0 of 1 file (0 B) copied to " + uploads, {uploads + "/report.csv"}, 0,
         "not copied, as another file took the name there during the transfer: report.csv"},
        {"another writer made a file of a name found free", [] {},
         [&] { return upload({local + "/proj"}, local, "/home/ubuntu/uploads"); },
         [&] { write(uploads + "/proj/b.csv", "another writer's\n"); }, true, "1 of 2 files (6 B) copied to " + uploads,
         {uploads + "/proj/b.csv"}, 0, "not copied, as another file took the name there during the transfer: proj/b.csv"},
        {"a file to be replaced became a link", [&] { write(uploads + "/report.csv", "the old report\n"); },
         [&] { return upload({local + "/report.csv"}, local, "/home/ubuntu/uploads"); },
         [&] {
             QFile::remove(uploads + "/report.csv");
             ASSERT_TRUE(QFile::link(outside + "/report.csv", uploads + "/report.csv"));
         },
         true, "0 of 1 file (0 B) copied to " + uploads, {uploads + "/report.csv"}, 0,
         "not copied, as the file there changed since the question: report.csv"},
        {"a node file became a link to a file outside", [] {},
         [&] { return download({"/home/ubuntu/data/a.csv"}, "/home/ubuntu/data", down); },
         [&] {
             QFile::remove(data + "/a.csv");
             ASSERT_TRUE(QFile::link(outside + "/report.csv", data + "/a.csv"));
         },
         true, "0 of 1 file (0 B) copied to " + down, {down + "/a.csv"}, 0,
         "not copied, as the source is no longer a regular file: a.csv"},
        {"a node folder being copied holds a link where a folder was", [] {},
         [&] { return download({"/home/ubuntu/data"}, "/home/ubuntu", down); },
         [&] { swap_for_link(data + "/sub", outside + "/proj"); }, false,
         "Could not read " + data + "/sub: it is a link", {}, 1},
        {"the folder of a node file became a link", [] {},
         [&] { return download({"/home/ubuntu/data/a.csv"}, "/home/ubuntu/data", down); },
         [&] { swap_for_link(data, outside); }, false, "Could not read " + data + ": it is a link", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& dir : {local, node_root, outside})
            QDir(dir).removeRecursively();
        write(local + "/report.csv", "new report\n");
        write(local + "/deep/sub/c.csv", "new c\n");
        write(local + "/proj/a.csv", "new a\n");
        write(local + "/proj/b.csv", "new b\n");
        write(data + "/a.csv", "node a\n");
        write(data + "/sub/b.csv", "node b\n");
        ASSERT_TRUE(QDir().mkpath(uploads));
        ASSERT_TRUE(QDir().mkpath(down));
        write(outside + "/report.csv", SECRET);
        write(outside + "/a.csv", SECRET);
        write(outside + "/proj/b.csv", SECRET);
        ASSERT_TRUE(QDir().mkpath(outside + "/proj/sub"));
        c.before_plan();

        FileTransferJob job = job_of(c.def());
        ASSERT_TRUE(job.plan()) << job.outcome().message.toStdString();
        c.change();
        const Snapshot outside_before = snapshot(outside);
        const Snapshot node_before = snapshot(node_root);
        const FileTransferOutcome outcome = job.execute();

        EXPECT_EQ(outcome.success, c.success) << outcome.message.toStdString();
        if (c.success)
            EXPECT_TRUE(outcome.message.startsWith(c.message)) << outcome.message.toStdString();
        else
            EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.files_not_copied, c.not_copied);
        EXPECT_EQ(snapshot(outside), outside_before) << "nothing outside changed";
        EXPECT_TRUE(holding_the_secret(local).isEmpty()) << holding_the_secret(local).join(", ").toStdString();
        EXPECT_TRUE(holding_the_secret(node_root).isEmpty()) << holding_the_secret(node_root).join(", ").toStdString();
        if (!c.not_copied.isEmpty()) {
            EXPECT_TRUE(outcome.message.contains("; " + c.why)) << outcome.message.toStdString();
        }
        for (const QString& kept : c.not_copied) {
            if (!kept.startsWith(node_root + '/')) {
                EXPECT_FALSE(QFileInfo::exists(kept) || QFileInfo(kept).isSymLink()) << "nothing was written";
                continue;
            }
            EXPECT_EQ(snapshot(node_root)[QDir(node_root).relativeFilePath(kept)],
                      node_before.at(QDir(node_root).relativeFilePath(kept)))
                << "the file that took the name is left as it is";
        }
        if (!c.success) {
            EXPECT_EQ(outcome.files_copied, c.copied);
        }
    }
}

TEST_F(FileTransferConfinementTest, AFolderSwappedForALinkDuringTheCopyIsNotWrittenThrough)
{
    write(local + "/proj/a.csv", "new a\n");
    write(local + "/proj/sub/b.csv", "new b\n");
    write(outside + "/b.csv", SECRET);
    const QString in = node_root + "/in";
    ASSERT_TRUE(QDir().mkpath(in + "/proj/sub"));
    Snapshot outside_before;

    // Once a.csv is written, the target's sub-folder goes aside and a link to outside takes its place.
    const auto outcome = job_of(upload({local + "/proj"}, local, "/home/ubuntu/in"))
                             .run([&](const FileTransferProgress& p) {
                                 if (p.files_done != 1 || QFileInfo(in + "/proj/sub").isSymLink())
                                     return;
                                 ASSERT_TRUE(QFile::rename(in + "/proj/sub", in + "/proj/sub-before"));
                                 ASSERT_TRUE(QFile::link(outside, in + "/proj/sub"));
                                 outside_before = snapshot(outside);
                             });

    ASSERT_FALSE(outside_before.empty()) << "the swap was made";
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "Cannot copy into " + in + "/proj/sub: it is a link");
    EXPECT_EQ(outcome.copied_before_failure, "1 of 2 files (6 B) copied to " + in + " before the transfer failed");
    EXPECT_EQ(snapshot(outside), outside_before) << "nothing was written through the link";
    EXPECT_EQ(read(in + "/proj/a.csv"), "new a\n") << "what was copied before stays";
    EXPECT_TRUE(QDir(in + "/proj/sub-before").isEmpty());
}

// A source file that is no longer the one planned when its turn comes is found without being
// opened for reading, left out and named: a FIFO put in its place never lets its waiting writer
// go, and the other files are copied.
TEST_F(FileTransferConfinementTest, ASourceFileThatIsNoLongerThePlannedOneIsNeverOpened)
{
    const QString uploads = node_root + "/uploads";
    const QString source = local + "/proj/a.csv";
    std::unique_ptr<WaitingWriter> writer;
    const struct {
        const char* name;
        std::function<void()> change;  // between the plan and the copy
        QString why;
    } cases[] = {
        {"a FIFO with a writer waiting for a reader",
         [&] {
             ASSERT_TRUE(QFile::remove(source));
             ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
             writer = std::make_unique<WaitingWriter>(source);
             ASSERT_TRUE(writer->wait_until_waiting());
         },
         "not copied, as the source is no longer a regular file: proj/a.csv"},
        {"a link to a file outside",
         [&] {
             ASSERT_TRUE(QFile::remove(source));
             ASSERT_TRUE(QFile::link(outside + "/report.csv", source));
         },
         "not copied, as the source is no longer a regular file: proj/a.csv"},
        {"another file saved in its place",
         [&] {
             write(source + ".new", "saved since\n");
             ASSERT_EQ(::rename(QFile::encodeName(source + ".new").constData(), QFile::encodeName(source).constData()), 0);
         },
         "not copied, as the source file changed since the transfer was planned: proj/a.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& dir : {local, node_root, outside})
            QDir(dir).removeRecursively();
        write(source, "new a\n");
        write(local + "/proj/b.csv", "new b\n");
        write(outside + "/report.csv", SECRET);
        ASSERT_TRUE(QDir().mkpath(uploads));

        FileTransferJob job = job_of(upload({local + "/proj"}, local, "/home/ubuntu/uploads"));
        ASSERT_TRUE(job.plan()) << job.outcome().message.toStdString();
        c.change();
        const FileTransferOutcome outcome = job.execute();

        if (writer) {
            EXPECT_TRUE(writer->waiting()) << "the FIFO's writer was let go: the FIFO was opened";
            EXPECT_FALSE(writer->released());
            writer.reset();
        }
        EXPECT_TRUE(outcome.success) << outcome.message.toStdString();
        EXPECT_EQ(outcome.message, "1 of 2 files (6 B) copied to " + uploads + "; " + c.why);
        EXPECT_EQ(outcome.files_copied, 1);
        EXPECT_EQ(outcome.files_not_copied, QStringList{uploads + "/proj/a.csv"});
        EXPECT_EQ(read(uploads + "/proj/b.csv"), "new b\n");
        EXPECT_FALSE(QFileInfo::exists(uploads + "/proj/a.csv"));
        EXPECT_TRUE(holding_the_secret(node_root).isEmpty()) << holding_the_secret(node_root).join(", ").toStdString();
    }
}
