// Transfers confined while they copy: whatever is changed between the plan and the copy (or
// during it), nothing is written outside the target folder, nothing is read from outside the
// source, no file is replaced that the plan did not find, and the outcome names the entry.

#include "app/file_transfer_job.h"
#include "app/local_disk_location.h"
#include "app/node_bucket_location.h"
#include "app/node_folder_location.h"
#include "tests/app/transfer_fixture.h"

#include <functional>

using namespace korvanecore;

namespace {

const QByteArray SECRET = "kept outside\n";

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
        bool changed = false;    // not copied as the file to replace is another one now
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
         "0 of 1 file (0 B) copied to " + uploads, {uploads + "/report.csv"}},
        {"another writer made a file of a name found free", [] {},
         [&] { return upload({local + "/proj"}, local, "/home/ubuntu/uploads"); },
         [&] { write(uploads + "/proj/b.csv", "another writer's\n"); }, true, "1 of 2 files (6 B) copied to " + uploads,
         {uploads + "/proj/b.csv"}},
        {"a file to be replaced became a link", [&] { write(uploads + "/report.csv", "the old report\n"); },
         [&] { return upload({local + "/report.csv"}, local, "/home/ubuntu/uploads"); },
         [&] {
             QFile::remove(uploads + "/report.csv");
             ASSERT_TRUE(QFile::link(outside + "/report.csv", uploads + "/report.csv"));
         },
         true, "0 of 1 file (0 B) copied to " + uploads, {uploads + "/report.csv"}, 0, true},
        {"a node file became a link to a file outside", [] {},
         [&] { return download({"/home/ubuntu/data/a.csv"}, "/home/ubuntu/data", down); },
         [&] {
             QFile::remove(data + "/a.csv");
             ASSERT_TRUE(QFile::link(outside + "/report.csv", data + "/a.csv"));
         },
         false, "Could not read " + data + "/a.csv: it is a link", {}},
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
            const QString why = c.changed ? "not copied, as the file there changed since the question: "
                                          : "not copied, as another file took the name there during the transfer: ";
            EXPECT_TRUE(outcome.message.contains(why + QDir(uploads).relativeFilePath(c.not_copied[0])))
                << outcome.message.toStdString();
        }
        for (const QString& kept : c.not_copied) {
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
