// What the transfer service says of a transfer into a bucket of the local test node: the
// bucket and key, never the folder on this machine that holds them.

#include "app/file_transfer_service.h"
#include "tests/app/transfer_fixture.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/recording_prompts.h"

#include <QMainWindow>
#include <QStatusBar>
#include <QTest>

using namespace korvanecore;

namespace {

// Fixture that runs transfers through FileTransferService on a bare QMainWindow, with a sales
// bucket under the node root. Each finished transfer's outcome is appended to outcomes by the
// callback set in SetUp.
class BucketTransferNamesTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        // The key pair written here has the same values to_bucket puts in its S3ConnConf.
        write(node_root + "/buckets/buckets.ini", "[pair]\naws_access_key_id=ID\naws_secret_access_key=SECRET\n");
        ASSERT_TRUE(QDir().mkpath(node_root + "/buckets/sales"));
        service = std::make_unique<FileTransferService>(&window);
        service->on_transfer_finished = [this](const FileTransferOutcome& outcome) { outcomes.push_back(outcome); };
    }

    FileTransferDef to_bucket(const QStringList& paths, const QString& key) const
    {
        // Starts from the fixture's upload of the paths, cut at local, and replaces the target
        // configuration with the sales bucket, so the key is read relative to that bucket.
        FileTransferDef def = upload(paths, local, key);
        def.target_conn_conf = std::make_shared<S3ConnConf>(
            S3ConnConf::Args{.aws_access_key_id = "ID", .aws_secret_access_key = "SECRET", .s3_bucket = "sales"});
        return def;
    }

    // Requests `def`, waits for its report and answers what it printed.
    QString printed_by(const FileTransferDef& def)
    {
        // outcomes is cleared first, so the wait below ends only on this request's outcome. Output
        // is captured from here until read().
        outcomes.clear();
        CapturedStdout output;
        service->request(std::make_shared<FileTransferDef>(def));
        // Waits up to 5 seconds. On a timeout the expectation fails but the printed text is still
        // returned.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !outcomes.empty(); }, 5000)) << "no outcome";
        return output.read();
    }

    QMainWindow window;
    ScopedPrompts prompts;
    std::unique_ptr<FileTransferService> service;
    std::vector<FileTransferOutcome> outcomes;
};

}  // namespace

TEST_F(BucketTransferNamesTest, ATransferIntoABucketNamesTheBucketAndKey)
{
    write(local + "/a.csv", "id\n1\n");
    write(local + "/b.csv", "id\n2\n");
    struct Case {
        const char* name;
        QString key;
        QString printed;
    };
    // Each case copies a.csv, whose content "id\n1\n" is 5 bytes, hence "(5 B)". The printed name
    // drops a key's trailing slash, and an empty key names only the bucket.
    const Case cases[] = {
        {"a folder key", "incoming/", "Transfer finished: 1 file (5 B) copied to s3://sales/incoming\n"},
        {"a deeper folder key without its slash", "in/2024",
         "Transfer finished: 1 file (5 B) copied to s3://sales/in/2024\n"},
        {"the bucket's root", "", "Transfer finished: 1 file (5 B) copied to s3://sales\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString printed = printed_by(to_bucket({local + "/a.csv"}, c.key));
        EXPECT_EQ(printed.toStdString(), c.printed.toStdString());
        // The status bar holds the same line without its newline, so one is appended before
        // comparing.
        EXPECT_EQ((window.statusBar()->currentMessage() + '\n').toStdString(), c.printed.toStdString());
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_TRUE(outcomes[0].success);
        // What the application relists by stays the folder on this machine.
        EXPECT_TRUE(outcomes[0].target_dir.startsWith(node_root + "/buckets/sales"));
    }

    // The replace question too.
    prompts->choice_answers.push_back(FileTransferService::CANCEL);
    // a.csv is already in incoming/ from the first case, so one of the two files would be
    // replaced. The queued CANCEL answers that question.
    const QString printed = printed_by(to_bucket({local + "/a.csv", local + "/b.csv"}, "incoming/"));
    const auto choices = prompts->of_kind("choice");
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_TRUE(choices[0].msg.startsWith("1 file in s3://sales/incoming would be replaced:"))
        << choices[0].msg.toStdString();
    EXPECT_EQ(printed.toStdString(),
              "Transfer cancelled: nothing was copied to s3://sales/incoming (1 file there would have been replaced)\n");
    // No message box may show the node's folder on this machine.
    for (const auto& box : prompts->boxes)
        EXPECT_FALSE(box.msg.contains(node_root)) << box.msg.toStdString();
}
