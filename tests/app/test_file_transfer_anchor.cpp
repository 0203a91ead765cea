// Transfers hold to what they planned: a folder of the node swapped for a link by another
// process while transfers run is neither written through nor read through, a file the user
// agreed to replace is replaced only if it is still that file, and a tree deeper than the
// longest path the system takes is planned as it is copied.

#include "app/file_transfer_job.h"
#include "app/local_disk_location.h"
#include "app/node_bucket_location.h"
#include "app/node_folder_location.h"
#include "fast_send/cloud_node_quick_upload.h"
#include "fast_send/quick_upload_csv_thread.h"
#include "frame/data_frame.h"
#include "host_interfaces/prompts.h"
#include "tests/app/transfer_fixture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_app_state.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvanecore;

namespace {

const QByteArray SECRET = "kept outside\n";

FileTransferJob job_of(FileTransferDef def)
{
    return FileTransferJob(std::move(def), {std::make_shared<LocalDiskLocation>(), std::make_shared<NodeFolderLocation>(),
                                            std::make_shared<NodeBucketLocation>()});
}

// Swaps a folder with a link to elsewhere and back, as fast as it can, until stopped; each swap
// is one rename (RENAME_EXCHANGE), so one of the two always stands under each name.
class Swapper {
public:
    Swapper(const QString& folder, const QString& link) : _folder(QFile::encodeName(folder)), _link(QFile::encodeName(link))
    {
        _thread = std::thread([this] {
            while (!_stop && _swaps < 5'000'000) {
                if (::renameat2(AT_FDCWD, _folder.constData(), AT_FDCWD, _link.constData(), RENAME_EXCHANGE) == 0)
                    ++_swaps;
            }
            if (_swaps % 2 == 1)  // the folder back under its name
                ::renameat2(AT_FDCWD, _folder.constData(), AT_FDCWD, _link.constData(), RENAME_EXCHANGE);
        });
    }
    ~Swapper() { stop(); }
    int stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        return _swaps;
    }

private:
    QByteArray _folder;
    QByteArray _link;
    std::atomic<bool> _stop{false};
    std::atomic<int> _swaps{0};
    std::thread _thread;
};

// Folders and files below a folder descriptor, one name at a time, at any depth.
int open_below(int folder, const QByteArray& name, int flags, mode_t mode = 0)
{
    return ::openat(folder, name.constData(), flags | O_CLOEXEC, mode);
}

// Makes `depth` nested folders named `name` under `path`; the descriptor of the deepest.
int make_deep(const QString& path, const QByteArray& name, int depth)
{
    QDir().mkpath(path);
    int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        ::mkdirat(fd, name.constData(), 0755);
        const int next = open_below(fd, name, O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    return fd;
}

QByteArray read_below(int folder, const QByteArray& name)
{
    const int fd = open_below(folder, name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return "<missing>";
    QByteArray content;
    char buffer[4096];
    for (ssize_t count; (count = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<int>(count));
    ::close(fd);
    return content;
}

void write_below(int folder, const QByteArray& name, const QByteArray& content)
{
    const int fd = open_below(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), content.size()), content.size());
    ::close(fd);
}

// Removes everything below the open folder `fd`, whatever its depth.
void empty_folder(int fd)
{
    DIR* dir = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!dir)
        return;
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir))
        if (QByteArray(entry->d_name) != "." && QByteArray(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const QByteArray& name : names) {
        if (::unlinkat(fd, name.constData(), 0) == 0)
            continue;
        const int child = open_below(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (child >= 0) {
            empty_folder(child);
            ::close(child);
        }
        ::unlinkat(fd, name.constData(), AT_REMOVEDIR);
    }
}

// Rewrites the file at `path` in place with `content` of its size, and sets its modification
// time back to what it was, as `cp -p` or `touch -r` do; its status-change time moves on (the
// clock is waited for when it has not moved since the file's last change).
void rewrite_keeping_size_and_time(const QString& path, const QByteArray& content)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(name.constData(), &before), 0);
    ASSERT_EQ(before.st_size, content.size());
    struct stat after {};
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, content.constData(), content.size(), 0), content.size());
        const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        ASSERT_EQ(::stat(name.constData(), &after), 0);
        if (after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            break;
        QThread::msleep(2);
    }
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

class FileTransferAnchorTest : public TransferFixture {
protected:
    void TearDown() override
    {
        // Trees past the longest path are removed by descriptor; QTemporaryDir cannot.
        const int fd = ::open(QFile::encodeName(base.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            empty_folder(fd);
            ::close(fd);
        }
    }
};

}  // namespace

// Another process keeps swapping a node folder with a link to a folder outside the node while
// uploads into it and downloads from it are planned and run: nothing is written outside, and
// nothing from outside reaches the user.
TEST_F(FileTransferAnchorTest, ANodeFolderSwappedForALinkWhileTransfersRunIsNeverGoneThrough)
{
    constexpr int ATTEMPTS = 400;
    constexpr qint64 MAX_MILLISECONDS = 4000;
    write(local + "/report.csv", "new report\n");
    write(outside + "/a.csv", SECRET);
    write(node_root + "/data/a.csv", "node a\n");
    ASSERT_TRUE(QDir().mkpath(node_root + "/uploads"));

    const struct {
        const char* name;
        QString swapped;  // the node folder swapped with a link to outside
        std::function<FileTransferDef(int attempt)> def;
    } cases[] = {
        {"an upload's target folder", node_root + "/uploads",
         [&](int) { return upload({local + "/report.csv"}, local, "/home/ubuntu/uploads"); }},
        {"a download's source folder", node_root + "/data",
         [&](int attempt) {
             return download({"/home/ubuntu/data/a.csv"}, "/home/ubuntu/data", local + "/down/" + QString::number(attempt));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString link = node_root + "/swap";
        QFile::remove(link);
        ASSERT_TRUE(QFile::link(outside, link));
        const Snapshot outside_before = snapshot(outside);
        int runs = 0;
        int succeeded = 0;
        int swaps = 0;
        {
            Swapper swapper(c.swapped, link);
            QElapsedTimer timer;
            timer.start();
            for (; runs < ATTEMPTS && timer.elapsed() < MAX_MILLISECONDS; ++runs)
                succeeded += job_of(c.def(runs)).run().success ? 1 : 0;
            swaps = swapper.stop();
        }
        ASSERT_GT(swaps, 0) << "the folder was swapped";
        ASSERT_TRUE(QFileInfo(c.swapped).isDir() && !QFileInfo(c.swapped).isSymLink());
        EXPECT_EQ(snapshot(outside), outside_before) << "nothing written outside in " << runs << " transfers, "
                                                    << succeeded << " of them copied";
        QStringList secret_read;
        for (const auto& [path, content] : snapshot(local))
            if (content.first == SECRET)
                secret_read << path;
        EXPECT_TRUE(secret_read.isEmpty()) << secret_read.size() << " of " << runs << " downloads read outside";
    }
}

// The user agreed to replace a file; before the copy another program saved a newer version:
// the newer version stays and the outcome names it. An unchanged file is replaced.
TEST_F(FileTransferAnchorTest, ReplaceKeepsAVersionSavedSinceTheQuestion)
{
    const QString in = node_root + "/in";
    const QDateTime later = QDateTime::currentDateTime().addSecs(60);
    const struct {
        const char* name;
        std::function<void(const QString& path)> save;
        QByteArray kept;  // the content under the name afterwards
        bool named;       // named among the files not copied
    } cases[] = {
        {"unchanged since the question", [](const QString&) {}, "new report\n", false},
        {"a newer version renamed into place",
         [&](const QString& path) {
             write(in + "/.report.csv.swp", "saved by an editor\n");
             ASSERT_EQ(::rename(QFile::encodeName(in + "/.report.csv.swp").constData(), QFile::encodeName(path).constData()),
                       0);
         },
         "saved by an editor\n", true},
        {"rewritten in place, of the same size",
         [&](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_EQ(file.write("OLD REPORT\n"), 11);
             file.close();
             set_modified(path, later);
         },
         "OLD REPORT\n", true},
        {"rewritten in place keeping its size and modification time (cp -p, touch -r)",
         [&](const QString& path) { rewrite_keeping_size_and_time(path, "OLD REPORT\n"); }, "OLD REPORT\n", true},
        {"rewritten in place, longer",
         [&](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
             ASSERT_EQ(file.write("a line added\n"), 13);
         },
         "old report\na line added\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(in).removeRecursively();
        write(local + "/report.csv", "new report\n");
        const QString target = in + "/report.csv";
        write(target, "old report\n");

        FileTransferJob job = job_of(upload({local + "/report.csv"}, local, "/home/ubuntu/in"));
        ASSERT_TRUE(job.plan()) << job.outcome().message.toStdString();
        ASSERT_EQ(job.files_to_replace(), QStringList{target});
        c.save(target);
        const FileTransferOutcome outcome = job.execute();

        EXPECT_TRUE(outcome.success) << outcome.message.toStdString() << ": " << outcome.details.value_or("").toStdString();
        EXPECT_EQ(read(target), c.kept);
        EXPECT_EQ(outcome.files_copied, c.named ? 0 : 1);
        EXPECT_EQ(outcome.files_not_copied, c.named ? QStringList{target} : QStringList{});
        EXPECT_EQ(outcome.message.contains("; not copied, as the file there changed since the question: report.csv"),
                  c.named)
            << outcome.message.toStdString();
        EXPECT_EQ(QDir(in).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"report.csv"})
            << "no temporary file stays";
    }
}

// A folder whose files lie deeper than the longest path the system takes, pasted a second time:
// the file there is found and named for the question, and a link in its place is refused.
TEST_F(FileTransferAnchorTest, ATreePastTheLongestPathIsPlannedAsItIsCopied)
{
    const QByteArray name(200, 'd');
    const int depth = PATH_MAX / (name.size() + 1) + 2;
    const int source = make_deep(local + "/deep", name, depth);
    ASSERT_GE(source, 0);
    write_below(source, "data.csv", "deep data\n");
    ::close(source);
    QString relative = "deep";
    for (int i = 0; i < depth; ++i)
        relative += '/' + QString::fromLatin1(name);
    const QString target = node_root + "/in/" + relative + "/data.csv";
    ASSERT_GT(target.size(), PATH_MAX);

    const auto first = job_of(upload({local + "/deep"}, local, "/home/ubuntu/in")).run();
    ASSERT_TRUE(first.success) << first.message.toStdString();
    const int copied = make_deep(node_root + "/in/deep", name, depth);
    ASSERT_GE(copied, 0);
    EXPECT_EQ(read_below(copied, "data.csv"), "deep data\n");

    const struct {
        const char* name;
        bool link;  // a link takes the place of the copied file
        QStringList to_replace;
        QString refusal;
    } cases[] = {
        {"the file copied before", false, {target}, ""},
        {"a link in its place", true, {}, "Cannot copy into " + target + ": it is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.link) {
            ::unlinkat(copied, "data.csv", 0);
            ASSERT_EQ(::symlinkat(QFile::encodeName(outside + "/a.csv").constData(), copied, "data.csv"), 0);
        }
        FileTransferJob job = job_of(upload({local + "/deep"}, local, "/home/ubuntu/in"));
        EXPECT_EQ(job.plan(), c.refusal.isEmpty()) << job.outcome().message.toStdString();
        EXPECT_EQ(job.files_to_replace(), c.to_replace);
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(job.outcome().message, c.refusal);
            continue;
        }
        const FileTransferOutcome outcome = job.execute();
        EXPECT_TRUE(outcome.success) << outcome.message.toStdString();
        EXPECT_EQ(outcome.files_copied, 1);
        EXPECT_TRUE(outcome.files_not_copied.isEmpty()) << outcome.message.toStdString();
    }
    ::close(copied);
}

// The folder a transfer is anchored at (the node's folder, the user's local folder) is held by
// descriptor from the plan on: swapped for a link to elsewhere between the plan and the copy, it
// is still the folder written into, and nothing is written where the link leads.
TEST_F(FileTransferAnchorTest, AnAnchorSwappedForALinkAfterThePlanIsNotOpenedAgain)
{
    write(local + "/report.csv", "new report\n");
    write(node_root + "/data/a.csv", "node a\n");
    ASSERT_TRUE(QDir().mkpath(local + "/down"));
    const struct {
        const char* name;
        QString anchor;  // the folder the transfer is anchored at: swapped after the plan
        std::function<FileTransferDef()> def;
        QString written;  // the file copied, below the anchor
        QByteArray content;
    } cases[] = {
        {"an upload into the node's folder itself", node_root,
         [&] { return upload({local + "/report.csv"}, local, "/home/ubuntu"); }, "report.csv", "new report\n"},
        {"an upload into node folders the copy makes", node_root,
         [&] { return upload({local + "/report.csv"}, local, "/home/ubuntu/fresh/sub"); }, "fresh/sub/report.csv",
         "new report\n"},
        {"a download into local folders the copy makes", local + "/down",
         [&] { return download({"/home/ubuntu/data/a.csv"}, "/home/ubuntu/data", local + "/down/fresh/sub"); },
         "fresh/sub/a.csv", "node a\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Snapshot outside_before = snapshot(outside);
        const QString held = c.anchor + "-held";
        FileTransferJob job = job_of(c.def());
        ASSERT_TRUE(job.plan()) << job.outcome().message.toStdString();
        ASSERT_TRUE(QFile::rename(c.anchor, held));
        ASSERT_TRUE(QFile::link(outside, c.anchor));

        const FileTransferOutcome outcome = job.execute();

        ASSERT_TRUE(QFile::remove(c.anchor));
        ASSERT_TRUE(QFile::rename(held, c.anchor));
        EXPECT_EQ(snapshot(outside), outside_before) << "nothing was written where the link leads";
        EXPECT_TRUE(outcome.success) << outcome.message.toStdString() << ": " << outcome.details.value_or("").toStdString();
        EXPECT_EQ(read(c.anchor + "/" + c.written), c.content) << "written into the folder held";
    }
}

// Quick upload's file is written through its held folder's descriptor, and the transfer reads it
// through that descriptor too: a folder put in the place of the upload's folder between its
// making and the write, or between the request and the copy, is neither written nor read.
TEST_F(FileTransferAnchorTest, AQuickUploadsFolderIsReachedOnlyThroughItsDescriptor)
{
    QTemporaryDir temp;
    ScopedTempFolder temp_folder(temp.path());
    ScopedPrompts shown;
    TestAppState app(TestAppState::Threads::DEFERRED);
    app.set_node();
    std::vector<std::shared_ptr<FileTransferDef>> sent;
    Subscription sub = app->signals.connect_to_on_file_transfer_request(
        [&](std::shared_ptr<FileTransferDef> def) { sent.push_back(def); });
    WorksheetManager wsm;
    wsm.tab_name = "sales";
    wsm.ws->df = std::make_shared<DataFrame>(QStringList{"amount"}, std::vector<std::vector<QVariant>>{{7}});
    MsgBox boxes(nullptr);
    ASSERT_TRUE(QDir().mkpath(node_root + "/uploads"));

    const struct {
        const char* name;
        bool swap_before_write;  // else between the request and the copy
    } cases[] = {{"swapped before the file is written", true}, {"swapped before the copy", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        QFile::remove(node_root + "/uploads/sales.csv");
        CloudNodeQuickUpload(&app.state, std::make_shared<InMemoryConnConf>(wsm.ws->df), wsm, boxes).ask_for_cloud_node();
        ASSERT_EQ(app.inline_threads->pending(), 1);
        const QString folder = QFileInfo(static_cast<QuickUploadCsvThread*>(app.inline_threads->pending_thread(0))->csv_path).path();
        const QString moved = folder + "-moved";
        const auto swap = [&] {
            ASSERT_TRUE(QFile::rename(folder, moved));
            ASSERT_TRUE(QDir().mkpath(folder));
            write(folder + "/sales.csv", "amount\n666\n");  // another's file of the name
        };
        if (c.swap_before_write)
            swap();
        app.inline_threads->run();
        ASSERT_EQ(sent.size(), 1u) << (shown->boxes.empty() ? std::string() : shown->boxes[0].msg.toStdString());
        if (!c.swap_before_write)
            swap();
        FileTransferDef def = *sent[0];
        def.target_node = node;  // the local test node's folder
        sent.clear();  // the job's copy holds the folder now

        const FileTransferOutcome outcome = job_of(std::move(def)).run();

        EXPECT_TRUE(outcome.success) << outcome.message.toStdString() << ": " << outcome.details.value_or("").toStdString();
        EXPECT_EQ(read(node_root + "/uploads/sales.csv"), "amount\n7\n");
        EXPECT_EQ(read(folder + "/sales.csv"), "amount\n666\n") << "the other folder is left as it is";
        QDir(folder).removeRecursively();
    }
}
