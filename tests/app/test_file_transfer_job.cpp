// Transfers on real folders: a folder travels to the node and back unchanged, every refusal
// writes nothing (links inside the target, folders that cannot be listed), the files a
// transfer would replace are known before it writes, a failure or a stop midway keeps what
// was copied, unmodified files are skipped.

#include "app/file_transfer_job.h"
#include "app/local_disk_location.h"
#include "app/node_bucket_location.h"
#include "app/node_folder_location.h"
#include "tests/app/transfer_fixture.h"
#include "tests/support/scoped_permission_checks.h"

#include <QRandomGenerator>

#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace korvanecore;

namespace {

FileTransferJob::Locations standard_locations()
{
    return {std::make_shared<LocalDiskLocation>(), std::make_shared<NodeFolderLocation>(),
            std::make_shared<NodeBucketLocation>()};
}

FileTransferOutcome run(FileTransferDef def, const FileTransferJob::ProgressCallback& progress = {})
{
    return FileTransferJob(std::move(def), standard_locations()).run(progress);
}

QByteArray random_bytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(generator.bounded(256));
    return bytes;
}

}  // namespace

class FileTransferJobTest : public TransferFixture {};

TEST_F(FileTransferJobTest, AFolderTravelsToTheNodeAndBackByteIdentical)
{
    const QString project = local + "/project";
    write(project + "/sales.csv", "id,amount\n1,10\n2,\"twenty, 2\"\n");
    write(project + "/raw/blob.bin", random_bytes(3 * 1024 * 1024 + 123));  // several chunks
    write(project + "/.settings", "hidden=1\n");
    ASSERT_TRUE(QDir().mkpath(project + "/raw/empty"));
    set_modified(project + "/sales.csv", QDateTime::fromSecsSinceEpoch(1'600'000'000));
    ASSERT_TRUE(QFile::link(project + "/sales.csv", project + "/link.csv"));
    Snapshot expected = snapshot(project);
    expected.erase("link.csv");  // links are left out

    FileTransferProgress last;
    const auto there = run(upload({project}, local, "/home/ubuntu/data"),
                           [&](const FileTransferProgress& progress) { last = progress; });
    ASSERT_TRUE(there.success) << there.message.toStdString() << " " << there.details.value_or("").toStdString();
    EXPECT_EQ(there.files_copied, 3);
    EXPECT_EQ(there.entries_skipped, 1);
    EXPECT_EQ(there.target_dir, node_root + "/data");
    EXPECT_EQ(snapshot(node_root + "/data/project"), expected);
    EXPECT_EQ(last.files_done, 3);
    EXPECT_EQ(last.files_total, 3);
    EXPECT_EQ(last.bytes_done, last.bytes_total);
    EXPECT_EQ(there.bytes_copied, last.bytes_total);
    EXPECT_TRUE(there.message.startsWith("3 files (3.0 MB) copied to " + node_root + "/data")) << there.message.toStdString();

    // Back, as a download names it: the node key and its parent, into a local folder.
    const auto back = run(download({node_root + "/data/project/"}, node_root + "/data", local + "/back"));
    ASSERT_TRUE(back.success) << back.message.toStdString() << " " << back.details.value_or("").toStdString();
    EXPECT_EQ(snapshot(local + "/back/project"), expected);
}

TEST_F(FileTransferJobTest, RefusalsNameThePathAndWriteNothing)
{
    write(local + "/project/sales.csv", "id\n1\n");
    write(local + "/taken/sales.csv/keep.txt", "a folder named like the file\n");
    write(node_root + "/data/a.csv", "a\n1\n");
    write(outside + "/secret.csv", "secret\n");
    const auto s3 = std::make_shared<S3ConnConf>(S3ConnConf::Args{.s3_bucket = QString("sales")});
    const auto remote = std::make_shared<CloudNode>("i-123", "remote");

    const struct {
        const char* name;
        std::function<FileTransferDef()> def;
        QString message;  // a part of the outcome's message
        QString details;  // a part of its details ("" when not checked)
    } cases[] = {
        {"file onto itself", [&] { return local_copy({local + "/project/sales.csv"}, local + "/project", local + "/project"); },
         "Cannot copy " + local + "/project/sales.csv onto itself", ""},
        {"folder onto itself", [&] { return local_copy({local + "/project/"}, local, local); },
         "Cannot copy " + local + "/project/ onto itself", ""},
        {"folder into itself", [&] { return local_copy({local + "/project"}, local, local + "/project/inner"); },
         "Cannot copy the folder " + local + "/project into itself", "lies inside it"},
        {"node file onto itself",
         [&] {
             FileTransferDef def = upload({"/home/ubuntu/data/a.csv"}, "/home/ubuntu/data", node_root + "/data");
             def.source_conn_conf = node_conf();
             def.source_node = node;
             return def;
         },
         "onto itself", ""},
        {"node source outside the node folder",
         [&] {
             FileTransferDef def = local_copy({outside + "/secret.csv"}, outside, local);
             def.source_conn_conf = node_conf();
             def.source_node = node;
             return def;
         },
         "Cannot copy " + outside + "/secret.csv", "outside the local test node's folder"},
        {"node target outside the node folder", [&] { return upload({local + "/project"}, local, outside); },
         "Cannot copy into " + outside, "outside the local test node's folder"},
        {"dot-dot in a node path", [&] { return upload({local + "/project"}, local, "/home/ubuntu/../outside"); },
         "Cannot copy into /home/ubuntu/../outside", "\"..\" is not allowed"},
        {"missing source", [&] { return upload({local + "/gone.csv"}, local, "/home/ubuntu/data"); },
         "Cannot copy " + local + "/gone.csv", "does not exist"},
        {"relative local path", [&] { return upload({"project/sales.csv"}, "project", "/home/ubuntu/data"); },
         "Cannot copy project/sales.csv", "not an absolute path"},
        {"target is a file", [&] { return local_copy({local + "/project"}, local, local + "/project/sales.csv"); },
         "Cannot copy into " + local + "/project/sales.csv", "not a folder"},
        {"a folder in the way of a file",
         [&] { return local_copy({local + "/project/sales.csv"}, local + "/project", local + "/taken"); },
         "Cannot replace the folder " + local + "/taken/sales.csv with a file", ""},
        {"S3 source on a remote node",
         [&] {
             FileTransferDef def = upload({"sales/2023/"}, "sales", "/home/ubuntu/data");
             def.source_conn_conf = s3;
             def.source_node = remote;
             return def;
         },
         "Transfers from S3 on the cloud node remote are not supported", ""},
        {"S3 target without a node",
         [&] {
             FileTransferDef def = upload({local + "/project"}, local, "sales/");
             def.target_conn_conf = s3;
             def.target_node = nullptr;
             return def;
         },
         "The transfer names no cloud node for the S3 keys it copies to", ""},
        {"a node that is not on this machine",
         [&] {
             FileTransferDef def = upload({local + "/project"}, local, "/home/ubuntu/data");
             def.target_node = remote;
             return def;
         },
         "Transfers to the cloud node remote are not supported", ""},
        {"nothing to copy", [&] { return upload({}, local, "/home/ubuntu/data"); }, "The transfer names nothing to copy", ""},
        {"no target configuration",
         [&] {
             FileTransferDef def = upload({local + "/project"}, local, "/home/ubuntu/data");
             def.target_conn_conf = nullptr;
             return def;
         },
         "The transfer has no target configuration", ""},
    };
    const Snapshot before = snapshot(base.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run(c.def());
        EXPECT_FALSE(outcome.success);
        EXPECT_TRUE(outcome.message.contains(c.message)) << outcome.message.toStdString();
        if (!c.details.isEmpty()) {
            EXPECT_TRUE(outcome.details.value_or("").contains(c.details)) << outcome.details.value_or("").toStdString();
        }
        EXPECT_EQ(outcome.files_copied, 0);
        EXPECT_EQ(snapshot(base.path()), before);
    }
}

TEST_F(FileTransferJobTest, NothingIsWrittenThroughALinkInsideTheTarget)
{
    write(local + "/report.csv", "new report\n");
    write(local + "/proj/a.csv", "source a\n");
    write(local + "/proj/b.csv", "source b\n");
    write(local + "/deep/sub/c.csv", "source c\n");
    write(outside + "/report.csv", "the outside report\n");
    write(outside + "/proj/keep.txt", "outside folder\n");
    const QString uploads = node_root + "/uploads";

    const struct {
        const char* name;
        QString link;    // made before the transfer
        QString points;  // what it points at
        FileTransferDef def;
        QString named;   // the entry the refusal names
    } cases[] = {
        {"a file link to outside", uploads + "/report.csv", outside + "/report.csv",
         upload({local + "/report.csv"}, local, "/home/ubuntu/uploads"), uploads + "/report.csv"},
        {"a dangling link", uploads + "/report.csv", outside + "/new.csv",
         upload({local + "/report.csv"}, local, "/home/ubuntu/uploads"), uploads + "/report.csv"},
        {"a linked sub-folder", uploads + "/proj", outside + "/proj", upload({local + "/proj"}, local, "/home/ubuntu/uploads"),
         uploads + "/proj"},
        {"a link to a file of the source tree", uploads + "/proj/b.csv", local + "/proj/a.csv",
         upload({local + "/proj/"}, local, "/home/ubuntu/uploads"), uploads + "/proj/b.csv"},
        {"a linked folder between the target and the file", uploads + "/deep", outside + "/proj",
         upload({local + "/deep/sub/c.csv"}, local, "/home/ubuntu/uploads"), uploads + "/deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(uploads).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.link).path()));
        ASSERT_TRUE(QFile::link(c.points, c.link));
        const Snapshot before = snapshot(base.path());

        const auto outcome = run(c.def);

        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message, "Cannot copy into " + c.named + ": it is a link");
        EXPECT_EQ(outcome.files_copied, 0);
        EXPECT_EQ(snapshot(base.path()), before) << "neither the target, the outside nor the source changed";
        QFile::remove(c.link);
    }
}

TEST_F(FileTransferJobTest, ASubFolderThatCannotBeListedOrEnteredFailsTheTransferNamingIt)
{
    write(local + "/proj/a.csv", "a\n");
    write(local + "/proj/locked/hidden.csv", "hidden\n");
    const QString locked = local + "/proj/locked";
    const Snapshot target_before = snapshot(node_root);
    const struct {
        const char* name;
        QFileDevice::Permissions mode;
        QString message;
    } cases[] = {
        {"no permission at all", {}, "Cannot copy " + local + "/proj: the folder " + locked + " cannot be read"},
        // Its names can be listed, but none of its entries examined.
        {"read without search", QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther,
         "Cannot copy " + local + "/proj: the folder " + locked + " cannot be entered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFile::setPermissions(locked, c.mode));
        bool examinable = true;
        FileTransferOutcome outcome;
        {
            ScopedPermissionChecks permissions_apply;
            struct stat info {};
            examinable = ::stat(QFile::encodeName(locked + "/hidden.csv").constData(), &info) == 0;
            outcome = run(upload({local + "/proj"}, local, "/home/ubuntu/in"));
        }
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_FALSE(examinable) << "the folder's entries must be out of reach for the test to mean anything";

        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.details, "Permission denied");
        EXPECT_EQ(outcome.files_copied, 0);
        EXPECT_EQ(outcome.entries_skipped, 0) << "a folder is no link or special file";
        EXPECT_EQ(snapshot(node_root), target_before) << "nothing was written";
    }
}

TEST_F(FileTransferJobTest, ThePlanNamesTheFilesItWouldReplaceAndWritesNothing)
{
    write(local + "/proj/a.csv", "new a\n");
    write(local + "/proj/b.csv", "new b\n");
    write(local + "/proj/sub/c.csv", "new c\n");
    write(node_root + "/in/proj/b.csv", "old b\n");
    write(node_root + "/in/proj/sub/c.csv", "old c\n");
    write(node_root + "/in/proj/other.csv", "left alone\n");
    const Snapshot before = snapshot(node_root);

    FileTransferJob job(upload({local + "/proj"}, local, "/home/ubuntu/in"), standard_locations());
    ASSERT_TRUE(job.plan());
    EXPECT_EQ(job.files_to_replace(), QStringList({node_root + "/in/proj/b.csv", node_root + "/in/proj/sub/c.csv"}));
    EXPECT_EQ(snapshot(node_root), before);

    const auto cancelled = job.cancel();
    EXPECT_FALSE(cancelled.success);
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.message, "nothing was copied to " + node_root + "/in (2 files there would have been replaced)");
    EXPECT_EQ(job.execute().files_copied, 0) << "a cancelled plan copies nothing";
    EXPECT_EQ(snapshot(node_root), before);

    ASSERT_TRUE(job.plan());
    const auto replaced = job.execute();
    ASSERT_TRUE(replaced.success) << replaced.message.toStdString();
    EXPECT_EQ(replaced.files_copied, 3);
    EXPECT_EQ(read(node_root + "/in/proj/b.csv"), "new b\n");
    EXPECT_EQ(read(node_root + "/in/proj/sub/c.csv"), "new c\n");
    EXPECT_EQ(read(node_root + "/in/proj/other.csv"), "left alone\n");

    // Into an empty place nothing would be replaced.
    FileTransferJob fresh(upload({local + "/proj"}, local, "/home/ubuntu/fresh"), standard_locations());
    ASSERT_TRUE(fresh.plan());
    EXPECT_TRUE(fresh.files_to_replace().isEmpty());
}

TEST_F(FileTransferJobTest, AStopEndsAtAFileBoundaryAndCountsTheFilesCopied)
{
    for (int i = 1; i <= 5; ++i)
        write(local + QStringLiteral("/src/%1.csv").arg(i), QByteArray(1000, char('0' + i)));
    std::atomic<bool> stop{false};
    const auto outcome = FileTransferJob(upload({local + "/src"}, local, "/home/ubuntu/in"), standard_locations())
                             .run([&](const FileTransferProgress& p) { stop = p.files_done == 2; }, &stop);

    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.files_copied, 2);
    EXPECT_EQ(outcome.message,
              "2 of 5 files (2.0 KB) copied to " + node_root + "/in before the transfer was stopped");
    const Snapshot in = snapshot(node_root + "/in/src");
    ASSERT_EQ(in.size(), 2u) << "the copied files and nothing else";
    EXPECT_EQ(in.at("1.csv").first, QByteArray(1000, '1'));
    EXPECT_EQ(in.at("2.csv").first, QByteArray(1000, '2'));
}

TEST_F(FileTransferJobTest, AFailureMidwayKeepsWhatWasCopiedAndNoPartialFile)
{
    write(local + "/src/1-first.csv", "first\n");
    write(local + "/src/2-second.csv", "second, new\n");
    write(local + "/src/3-third.csv", "third\n");
    write(node_root + "/in/src/2-second.csv", "second, as it was\n");

    // The second source vanishes once the first file is in place.
    const auto outcome = run(upload({local + "/src"}, local, "/home/ubuntu/in"), [&](const FileTransferProgress& p) {
        if (p.files_done == 1)
            QFile::remove(local + "/src/2-second.csv");
    });

    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "Could not read " + local + "/src/2-second.csv");
    EXPECT_EQ(outcome.details, "No such file or directory");
    EXPECT_EQ(outcome.copied_before_failure, "1 of 3 files (6 B) copied to " + node_root + "/in before the transfer failed");
    EXPECT_EQ(outcome.files_copied, 1);
    const Snapshot in = snapshot(node_root + "/in");
    ASSERT_EQ(in.size(), 3u) << "no temporary file is left";
    EXPECT_EQ(in.at("src").first, "<dir>");
    EXPECT_EQ(in.at("src/1-first.csv").first, "first\n");
    EXPECT_EQ(in.at("src/2-second.csv").first, "second, as it was\n") << "the file it would have replaced is intact";
}

TEST_F(FileTransferJobTest, AnEarlyEndLeavesNoFolderItMadeForFilesItNeverCopied)
{
    // In the order of the copy: an empty folder, a file, then a file two new folders down.
    ASSERT_TRUE(QDir().mkpath(local + "/proj/0-empty"));
    write(local + "/proj/a.csv", "a\n");
    const struct {
        const char* name;
        bool stop;  // stopped in the middle of y.csv, rather than failed on it
        QString message;
    } cases[] = {
        {"a failure", false, "Could not read " + local + "/proj/deep/x/y.csv"},
        {"a stop", true, "1 of 2 files (2 B) copied to " + node_root + "/in before the transfer was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(node_root + "/in").removeRecursively();
        write(local + "/proj/deep/x/y.csv", random_bytes(3 * 1024 * 1024));
        std::atomic<bool> stop{false};
        const auto outcome = FileTransferJob(upload({local + "/proj"}, local, "/home/ubuntu/in"), standard_locations())
                                 .run(
                                     [&](const FileTransferProgress& p) {
                                         if (c.stop)
                                             stop = p.current_path.endsWith("y.csv") && p.bytes_done > 2;
                                         else if (p.files_done == 1)
                                             QFile::remove(local + "/proj/deep/x/y.csv");
                                     },
                                     &stop);

        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.files_copied, 1);
        QStringList left;
        for (const auto& [path, content] : snapshot(node_root + "/in"))
            left << path;
        EXPECT_EQ(left, QStringList({"proj", "proj/0-empty", "proj/a.csv"}))
            << "the empty folder copied stays; deep/ and deep/x/, made for y.csv, are gone";
    }
}

TEST_F(FileTransferJobTest, AStopInTheMiddleOfAFileLeavesTheFileItWouldReplaceIntact)
{
    write(local + "/big/blob.bin", random_bytes(3 * 1024 * 1024));
    write(node_root + "/in/blob.bin", "the earlier blob\n");
    std::atomic<bool> stop{false};
    const auto outcome = FileTransferJob(upload({local + "/big/blob.bin"}, local + "/big", "/home/ubuntu/in"),
                                         standard_locations())
                             .run([&](const FileTransferProgress& p) { stop = p.bytes_done > 0; }, &stop);

    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.message, "0 of 1 file (0 B) copied to " + node_root + "/in before the transfer was stopped");
    const Snapshot in = snapshot(node_root + "/in");
    ASSERT_EQ(in.size(), 1u) << "no temporary file is left";
    EXPECT_EQ(in.at("blob.bin").first, "the earlier blob\n");
}

TEST_F(FileTransferJobTest, UnmodifiedFilesAreSkippedOnlyWhenAskedAndSizeAndTimeMatch)
{
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1'650'000'000);
    const QByteArray content = "hello world\n";
    write(local + "/s/notes.txt", content);
    set_modified(local + "/s/notes.txt", when);

    const struct {
        const char* name;
        bool skip;
        std::optional<QByteArray> target_content;  // absent: no target file yet
        QDateTime target_time;
        bool copied;
    } cases[] = {
        {"no target yet", true, std::nullopt, {}, true},
        {"same size and time", true, QByteArray("HELLO WORLD\n"), when, false},
        {"same size, other time", true, QByteArray("HELLO WORLD\n"), when.addSecs(60), true},
        {"other size, same time", true, QByteArray("HELLO\n"), when, true},
        {"same size and time, not asked", false, QByteArray("HELLO WORLD\n"), when, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = node_root + "/t/notes.txt";
        QFile::remove(target);
        if (c.target_content) {
            write(target, *c.target_content);
            set_modified(target, c.target_time);
        }
        FileTransferDef def = upload({local + "/s/notes.txt"}, local + "/s", "/home/ubuntu/t");
        def.skip_unmodified_files = c.skip;
        const auto outcome = run(def);
        ASSERT_TRUE(outcome.success) << outcome.message.toStdString();
        EXPECT_EQ(outcome.files_copied, c.copied ? 1 : 0);
        EXPECT_EQ(outcome.files_skipped, c.copied ? 0 : 1);
        EXPECT_EQ(read(target), c.copied ? content : *c.target_content);
        if (c.copied) {
            EXPECT_EQ(QFileInfo(target).lastModified(), when) << "the source's time is kept";
        }
    }
}

TEST(FileTransferJobPaths, TheRelativePartUnderTheTargetFolder)
{
    const struct {
        QString path;
        std::optional<QString> cut;
        std::optional<QString> relative;
    } cases[] = {
        {"/data/sales/jan.csv", "/data/sales", "jan.csv"},
        {"/data/sales/", "/data", "sales"},
        {"/data/sales", "/data/", "sales"},
        {"sales/2023/", "sales", "2023"},
        {"sales/2023/jan.csv", "sales/2023", "jan.csv"},
        {"jan.csv", "", "jan.csv"},
        {"/data", "/", "data"},
        {"/a/b/deep/c.csv", "/a", "b/deep/c.csv"},
        {"/data/sales", "/data/sal", "sales"},  // not under the cut: its name
        {"/x/y.csv", "/elsewhere", "y.csv"},
        {"/abs/path", std::nullopt, "abs/path"},
        {"/", "/", std::nullopt},
        {"/data/..", "/data", std::nullopt},
        {"/data/x/../y", "/data", std::nullopt},
        {"/data", "/data", "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.path + " cut " + c.cut.value_or("<none>")).toStdString());
        EXPECT_EQ(FileTransferJob::relative_part(c.path, c.cut), c.relative);
    }
    EXPECT_EQ(FileTransferJob::format_size(0), "0 B");
    EXPECT_EQ(FileTransferJob::format_size(1023), "1023 B");
    EXPECT_EQ(FileTransferJob::format_size(1536), "1.5 KB");
    EXPECT_EQ(FileTransferJob::format_size(3 * 1024 * 1024 + 123), "3.0 MB");
}

// A data set of many folders of one file each is copied within the usual limit of open files:
// the files waiting to be placed do not keep a folder open each.
TEST_F(FileTransferJobTest, ManyFoldersOfOneFileEachStayWithinTheOpenFileLimit)
{
    constexpr int FOLDERS = 600;
    for (int i = 0; i < FOLDERS; ++i)
        write(local + QStringLiteral("/parts/day=%1/part-0.csv").arg(i), "a\n1\n");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const rlim_t open_now = static_cast<rlim_t>(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
    // Room for what is open now and a few hundred more, not for a descriptor per folder.
    rlimit lowered = before;
    lowered.rlim_cur = std::min(before.rlim_max, open_now + 320);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto outcome = run(upload({local + "/parts"}, local, "/home/ubuntu/in"));
    ::setrlimit(RLIMIT_NOFILE, &before);

    EXPECT_TRUE(outcome.success) << outcome.message.toStdString() << ": " << outcome.details.value_or("").toStdString();
    EXPECT_EQ(outcome.files_copied, FOLDERS);
}

// Files written before a stop are still placed; when placing one fails, the stopped transfer
// says so instead of only how many were copied.
TEST_F(FileTransferJobTest, AFailureWhilePlacingAfterAStopIsSaid)
{
    for (int i = 1; i <= 3; ++i)
        write(local + QStringLiteral("/src/%1.csv").arg(i), "new\n");
    write(node_root + "/in/src/1.csv", "old\n");
    FileTransferJob job(upload({local + "/src"}, local, "/home/ubuntu/in"), standard_locations());
    ASSERT_TRUE(job.plan());
    ASSERT_EQ(job.files_to_replace(), QStringList{node_root + "/in/src/1.csv"});

    // Stopped after the second file; meanwhile a folder took the place of the file to replace.
    std::atomic<bool> stop{false};
    const auto outcome = job.execute(
        [&](const FileTransferProgress& p) {
            if (p.files_done == 2 && !stop) {
                stop = true;
                QFile::remove(node_root + "/in/src/1.csv");
                QDir().mkpath(node_root + "/in/src/1.csv");
            }
        },
        &stop);

    EXPECT_TRUE(outcome.stopped);
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.message.contains("before the transfer was stopped; then: Cannot replace the folder " +
                                         node_root + "/in/src/1.csv with a file"))
        << outcome.message.toStdString();
    EXPECT_TRUE(QFileInfo(node_root + "/in/src/1.csv").isDir()) << "the folder is left as it is";
}
