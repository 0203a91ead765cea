// Transfers with the local test node's buckets on real folders: a folder travels from the local
// disk into a bucket and back unchanged, keys go to node files, and a wrong key pair, a missing
// bucket or a key that leaves its bucket is refused before anything is written.

#include "app/file_transfer_job.h"
#include "app/local_disk_location.h"
#include "app/node_bucket_location.h"
#include "app/node_folder_location.h"
#include "tests/app/transfer_fixture.h"

#include <functional>

using namespace korvanecore;

namespace {

// The key pair written into the node's buckets.ini. s3() uses it unless it is given another
// secret.
const QString ID = "TRANSFER-ID";
const QString SECRET = "transfer-secret";

// Fixture that runs FileTransferJob directly, with no service or window, over the local disk, node
// folder and node bucket locations. Two buckets, sales and other, exist under the node root.
class BucketTransferTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        write(node_root + "/buckets/buckets.ini",
              "[pair]\naws_access_key_id=" + ID.toUtf8() + "\naws_secret_access_key=" + SECRET.toUtf8() + "\n");
        ASSERT_TRUE(QDir().mkpath(bucket()));
        // other gives the refusal cases a real neighbouring bucket to try to reach.
        ASSERT_TRUE(QDir().mkpath(node_root + "/buckets/other"));
    }

    QString bucket() const { return node_root + "/buckets/sales"; }

    static std::shared_ptr<S3ConnConf> s3(const QString& bucket_name = "sales", const QString& secret = SECRET)
    {
        return std::make_shared<S3ConnConf>(
            S3ConnConf::Args{.aws_access_key_id = ID, .aws_secret_access_key = secret, .s3_bucket = bucket_name});
    }

    // Each call builds a fresh job over a fresh set of the three locations.
    FileTransferOutcome run(FileTransferDef def) const
    {
        FileTransferJob::Locations locations = {std::make_shared<LocalDiskLocation>(),
                                                std::make_shared<NodeFolderLocation>(),
                                                std::make_shared<NodeBucketLocation>()};
        return FileTransferJob(std::move(def), locations).run();
    }

    // Local paths into a bucket folder key.
    FileTransferDef to_bucket(QStringList paths, QString cut, QString key, std::shared_ptr<S3ConnConf> conf = s3()) const
    {
        // The fixture's upload definition gets the bucket configuration as its target. By default
        // that is the matching pair on sales.
        FileTransferDef def = upload(std::move(paths), std::move(cut), std::move(key));
        def.target_conn_conf = std::move(conf);
        return def;
    }
};

}  // namespace

TEST_F(BucketTransferTest, AFolderTravelsIntoABucketAndBackByteIdentical)
{
    const QString project = local + "/project";
    write(project + "/q1.csv", "id,amount\n1,10\n");
    write(project + "/raw/notes.txt", "some notes\n");
    // The snapshot is taken before either leg and compared after both.
    const Snapshot expected = snapshot(project);

    // Cutting at local keeps the project folder's own name, so the files land under
    // incoming/project in the bucket: two files, q1.csv and raw/notes.txt.
    const auto there = run(to_bucket({project}, local, "incoming/"));
    ASSERT_TRUE(there.success) << there.message.toStdString() << " " << there.details.value_or("").toStdString();
    EXPECT_EQ(there.files_copied, 2);
    // target_dir is the folder on this machine under the node root, not the key.
    EXPECT_EQ(there.target_dir, bucket() + "/incoming");
    EXPECT_EQ(snapshot(bucket() + "/incoming/project"), expected);

    // Back, as a download names it: the folder key and its parent key, into a local folder.
    const auto back = run({.source_conn_conf = s3(),
                           .source_node = node,
                           .target_conn_conf = local_conf(),
                           .target_node = nullptr,
                           .source_path_list = {"incoming/project/"},
                           .target_dir_path = local + "/back",
                           .source_path_to_cut = "incoming/"});
    ASSERT_TRUE(back.success) << back.message.toStdString() << " " << back.details.value_or("").toStdString();
    EXPECT_EQ(snapshot(local + "/back/project"), expected);

    // A key into the node's files, and into the bucket's root (the empty key).
    const auto to_node = run({.source_conn_conf = s3(),
                              .source_node = node,
                              .target_conn_conf = node_conf(),
                              .target_node = node,
                              .source_path_list = {"incoming/project/q1.csv"},
                              .target_dir_path = "/home/ubuntu/data",
                              .source_path_to_cut = "incoming/project/"});
    // The node path given as target is checked in node_root's data folder.
    ASSERT_TRUE(to_node.success) << to_node.message.toStdString();
    EXPECT_EQ(read(node_root + "/data/q1.csv"), "id,amount\n1,10\n");
    // Cut at project with an empty key, so q1.csv lands at the bucket's root.
    const auto to_root = run(to_bucket({project + "/q1.csv"}, project, ""));
    ASSERT_TRUE(to_root.success) << to_root.message.toStdString();
    EXPECT_EQ(read(bucket() + "/q1.csv"), "id,amount\n1,10\n");
}

TEST_F(BucketTransferTest, RefusalsWriteNothing)
{
    write(local + "/a.csv", "a\n1\n");
    write(node_root + "/buckets/other/private.csv", "private\n");
    // A link named escape inside sales points outside the buckets; the link case writes through
    // it.
    ASSERT_TRUE(QFile::link(outside, bucket() + "/escape"));
    const struct {
        const char* name;
        std::function<FileTransferDef()> def;
        QString message;
        QString details;
    } cases[] = {
        {"a wrong secret", [&] { return to_bucket({local + "/a.csv"}, local, "in/", s3("sales", "wrong")); },
         "Cannot copy into in/", "Access denied"},
        {"a missing bucket", [&] { return to_bucket({local + "/a.csv"}, local, "in/", s3("gone")); },
         "Cannot copy into in/", "The bucket gone does not exist"},
        {"a key out of the bucket", [&] { return to_bucket({local + "/a.csv"}, local, "../other/"); },
         "Cannot copy into ../other/", "\"..\" is not allowed"},
        {"a key through a link out of the bucket", [&] { return to_bucket({local + "/a.csv"}, local, "escape/"); },
         "Cannot copy into escape/", "leads outside"},
        {"an absolute key", [&] { return to_bucket({local + "/a.csv"}, local, node_root + "/data"); },
         "Cannot copy into " + node_root + "/data", "relative to its bucket"},
        {"a source key of another bucket",
         [&] {
             // A read from the bucket whose source key climbs into other. local_copy gives the
             // shape, then the source is switched to sales on the node.
             FileTransferDef def = local_copy({"../other/private.csv"}, "../other", local);
             def.source_conn_conf = s3();
             def.source_node = node;
             return def;
         },
         "Cannot copy ../other/private.csv", "\"..\" is not allowed"},
    };
    // One snapshot of the whole base folder is taken before any case. Every case must leave it
    // identical, so a refusal that wrote anything fails this case and every later comparison.
    const Snapshot before = snapshot(base.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run(c.def());
        EXPECT_FALSE(outcome.success);
        EXPECT_TRUE(outcome.message.contains(c.message)) << outcome.message.toStdString();
        EXPECT_TRUE(outcome.details.value_or("").contains(c.details)) << outcome.details.value_or("").toStdString();
        // Neither text may carry the configured secret, including in the wrong-secret case.
        EXPECT_FALSE(outcome.message.contains(SECRET) || outcome.details.value_or("").contains(SECRET));
        EXPECT_EQ(snapshot(base.path()), before);
    }
}

TEST_F(BucketTransferTest, ALinkInsideTheBucketIsNotWrittenThrough)
{
    write(local + "/q1.csv", "new q1\n");
    write(outside + "/q1.csv", "outside\n");
    ASSERT_TRUE(QDir().mkpath(bucket() + "/incoming"));
    // The link sits at exactly the name the upload would write, incoming/q1.csv.
    ASSERT_TRUE(QFile::link(outside + "/q1.csv", bucket() + "/incoming/q1.csv"));
    const Snapshot before = snapshot(base.path());

    const auto outcome = run(to_bucket({local + "/q1.csv"}, local, "incoming/"));

    EXPECT_FALSE(outcome.success);
    // The message names the link's path in the bucket's folder on this machine.
    EXPECT_EQ(outcome.message, "Cannot copy into " + bucket() + "/incoming/q1.csv: it is a link");
    EXPECT_EQ(snapshot(base.path()), before);
    // The link's target keeps its content, so nothing was written through the link.
    EXPECT_EQ(read(outside + "/q1.csv"), "outside\n");
}
