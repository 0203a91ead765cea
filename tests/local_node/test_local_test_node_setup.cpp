// Where the local test node lives, and the sample data of its first start.

#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/socket_link.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "host_interfaces/local_node/sample_database.h"
#include "tests/support/scoped_overrides.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvanecore;
using namespace local_node;

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is stored only if the variable was set. Restoring then either puts it back or
    // unsets it. A nullopt value unsets the variable, while an empty QByteArray sets it to empty.
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : _name(name), _old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { _old ? qputenv(_name, *_old) : qunsetenv(_name); }

private:
    // Only the pointer is kept, so name must outlive the object; string literals are passed here.
    const char* _name;
    std::optional<QByteArray> _old;
};

QByteArray read(const QString& path)
{
    QFile file(path);
    // An unreadable file gives a fixed marker instead of empty bytes, so comparing with expected
    // content fails visibly.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class LocalTestNodeSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Home is created, but root is left absent for seeding to make. Both paths are cleaned so
        // expected strings match exactly.
        home = QDir::cleanPath(dir.path()) + "/home";
        root = QDir::cleanPath(dir.path()) + "/node";
        QDir().mkpath(home);
    }

    QTemporaryDir dir;
    QString home;
    QString root;
};

TEST_F(LocalTestNodeSetupTest, TheNodeFolderComesFromTheEnvironmentOrTheHomeFolder)
{
    // SCOUT_NODE_ROOT is taken as written. Unset or empty, it falls back to
    // .local/share/scout/node under the overridden home.
    ScopedHome scoped_home(home);
    {
        ScopedEnv env("SCOUT_NODE_ROOT", QByteArray("/srv/scout-node"));
        const auto node = make_local_test_node();
        EXPECT_EQ(node->root_dir, "/srv/scout-node");
        EXPECT_EQ(node->instance_id, "local-test-node");
        EXPECT_EQ(node->name, "local");
        EXPECT_TRUE(node->ready);
    }
    for (const std::optional<QByteArray>& unset : {std::optional<QByteArray>(), std::optional<QByteArray>("")}) {
        ScopedEnv env("SCOUT_NODE_ROOT", unset);
        EXPECT_EQ(make_local_test_node()->root_dir, home + "/.local/share/scout/node");
    }
    // Making the node object only computes paths; no folder under home appears.
    EXPECT_FALSE(QFileInfo::exists(home + "/.local"));  // making the node creates nothing
}

// Seeding fills root with readable CSVs, including customers.csv with a line break inside a cell,
// and an executable script. It also places at least two sample CSVs under the home folder.
TEST_F(LocalTestNodeSetupTest, FirstStartSeedsSampleDataThatReads)
{
    ScopedHome scoped_home(home);
    const OPResult result = seed_local_test_node(root);
    ASSERT_TRUE(result.success) << result.to_text().toStdString();

    const auto events = DataFrame::read_csv_file(root + "/data/events.csv");
    EXPECT_GE(events->row_count(), 1000);
    const auto customers = DataFrame::read_csv_file(root + "/data/customers.csv");
    bool has_line_break = false;
    for (qint64 r = 0; r < customers->row_count(); ++r)
        for (int c = 0; c < customers->column_count(); ++c)
            has_line_break |= customers->cell(r, c).toString().contains('\n');
    EXPECT_TRUE(has_line_break);
    EXPECT_GT(DataFrame::read_csv_file(root + "/data/sales.csv")->row_count(), 0);
    EXPECT_TRUE(QFileInfo(root + "/scripts/hello.sh").isExecutable());

    const QString samples = home + "/korvane/samples/data";
    const QStringList sample_files = QDir(samples).entryList({"*.csv"}, QDir::Files);
    EXPECT_GE(sample_files.size(), 2);
    for (const QString& name : sample_files)
        EXPECT_GT(DataFrame::read_csv_file(samples + "/" + name)->row_count(), 0) << name.toStdString();
}

// The seeded key pair from the shared constants opens a bucket the node serves. Listing buckets
// with it returns exactly the sample bucket.
TEST_F(LocalTestNodeSetupTest, FirstStartSeedsABucketForTheSeededKeyPair)
{
    ScopedHome scoped_home(home);
    ASSERT_TRUE(seed_local_test_node(root).success);
    auto node = std::make_shared<LocalTestCloudNode>(root);
    LocalTestNodeAPIManager manager;
    const auto worker = manager.create_worker(node).client;
    ASSERT_TRUE(worker);
    auto conf = std::make_shared<S3ConnConf>(S3ConnConf::Args{.aws_access_key_id = LOCAL_TEST_NODE_ACCESS_KEY_ID,
                                                              .aws_secret_access_key = LOCAL_TEST_NODE_SECRET_ACCESS_KEY,
                                                              .s3_bucket = LOCAL_TEST_NODE_SAMPLE_BUCKET});

    const auto listed = std::dynamic_pointer_cast<ListBucketsResponse>(
        manager.get_response(ListBucketsRequest{.conn_conf = conf}, worker));
    ASSERT_TRUE(listed && listed->op_result.success) << listed->op_result.to_text().toStdString();
    EXPECT_EQ(listed->buckets, QStringList({LOCAL_TEST_NODE_SAMPLE_BUCKET}));

    // Folders with CSV files that preview, and the credentials file is no bucket.
    const auto level = std::dynamic_pointer_cast<GetObjectStorageMetaResponse>(
        manager.get_response(GetObjectStorageMetaRequest{.conn_conf = conf, .prefix = "sales/2024/"}, worker));
    ASSERT_TRUE(level && level->meta_list);
    EXPECT_GE(level->meta_list->size(), 2u);
    // The folder's two files (3 + 4 rows) are one table.
    conf->s3_keys = QStringList{"sales/2024/"};
    const auto preview =
        std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(PreviewRequest{.conn_conf = conf}, worker));
    ASSERT_TRUE(preview && preview->op_result.success) << preview->op_result.to_text().toStdString();
    EXPECT_EQ(DataFrame::from_csv(preview->csv_str)->row_count(), 7);
    EXPECT_EQ(preview->selection_stats->total_rows, 7);
    // Files of other columns are not mixed in.
    conf->s3_keys = QStringList{"sales/2024/", "customers/customers.csv"};
    const auto mixed =
        std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(PreviewRequest{.conn_conf = conf}, worker));
    ASSERT_TRUE(mixed && mixed->op_result.error());
    EXPECT_TRUE(mixed->op_result.msg.value_or(QString()).contains("The columns of customers/customers.csv differ from those of "
                                               "sales/2024/q1.csv"))
        << mixed->op_result.msg.value_or(QString()).toStdString();
}

TEST_F(LocalTestNodeSetupTest, TheSampleDatabaseAnswersPreviewsOfItsTables)
{
    ScopedHome scoped_home(home);
    ASSERT_TRUE(seed_local_test_node(root).success);
    LocalTestNodeAPIManager manager;
    const auto worker = manager.create_worker(std::make_shared<LocalTestCloudNode>(root)).client;
    struct Case {
        QString table;
        qint64 rows;
        QStringList columns;
    };
    const Case cases[] = {
        {"customers", 1000,
         {"customer_id", "name", "email", "city", "country", "signup_date", "is_active", "credit_limit"}},
        {"products", 40, {"product_id", "name", "category", "unit_price", "weight_kg", "in_stock", "thumbnail"}},
        {"orders", 5000,
         {"order_id", "customer_id", "product_id", "ordered_at", "quantity", "unit_price", "discount", "status", "note"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table.toStdString());
        // The query holds line breaks and ends in limit 1000. The database is addressed by its
        // node path under /home/ubuntu.
        auto conf = SqLiteConnConf::conn_conf_class().make(
            {.sql_query = "select * \nfrom " + c.table + " \nlimit 1000", .fields = {{"db_file_path", "/home/ubuntu/databases/sample.db"}}});
        conf->sampling_method = "ALL";
        const auto reply =
            std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(PreviewRequest{.conn_conf = conf}, worker));
        ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
        const auto df = DataFrame::from_csv(reply->csv_str);
        EXPECT_EQ(df->column_names(), c.columns);
        // The limit caps each table: orders has 5000 rows, so min(5000, 1000) gives 1000, while
        // products stays at 40.
        EXPECT_EQ(df->row_count(), std::min<qint64>(c.rows, 1000));
        EXPECT_EQ(reply->selection_stats->total_rows, std::min<qint64>(c.rows, 1000));
        bool has_empty = false;
        for (qint64 r = 0; r < df->row_count(); ++r)
            for (int col = 0; col < df->column_count(); ++col)
                has_empty |= df->cell(r, col).toString().isEmpty();
        // Each table's sample must contain at least one empty cell, which is how NULLs appear in
        // the CSV.
        EXPECT_TRUE(has_empty) << "NULLs are part of the sample";
    }
    // The file is the same on every machine and is never replaced.
    const QByteArray first = read(root + "/databases/sample.db");
    const QString again = QDir::cleanPath(dir.path()) + "/again.db";
    // Written again elsewhere, the database must match the seeded one byte for byte. A second
    // write to an existing path throws and leaves the file as it was.
    write_sample_database(again);
    EXPECT_EQ(read(again), first);
    EXPECT_THROW(write_sample_database(again), std::runtime_error);
    EXPECT_EQ(read(again), first);
}

// A later seeding keeps both edits and removals, in root and in the home samples. A folder holding
// only a hidden .keep is left alone, yet seeding still reports success.
TEST_F(LocalTestNodeSetupTest, SeedingNeverTouchesWhatIsThere)
{
    ScopedHome scoped_home(home);
    ASSERT_TRUE(seed_local_test_node(root).success);

    // The user changed a sample and removed another; a later start keeps both choices.
    QFile sales(root + "/data/sales.csv");
    ASSERT_TRUE(sales.open(QIODevice::WriteOnly));
    sales.write("mine\n");
    sales.close();
    QFile::remove(root + "/data/events.csv");
    QFile::remove(home + "/korvane/samples/data/products.csv");
    ASSERT_TRUE(seed_local_test_node(root).success);
    EXPECT_EQ(read(root + "/data/sales.csv"), "mine\n");
    EXPECT_FALSE(QFileInfo::exists(root + "/data/events.csv"));
    EXPECT_FALSE(QFileInfo::exists(home + "/korvane/samples/data/products.csv"));

    // A node folder that holds anything at all is not seeded.
    const QString used = QDir::cleanPath(dir.path()) + "/used";
    QDir().mkpath(used);
    // Opening the temporary QFile for writing creates the empty .keep, which is closed when the
    // statement ends.
    QFile(used + "/.keep").open(QIODevice::WriteOnly);
    ASSERT_TRUE(seed_local_test_node(used).success);
    EXPECT_EQ(QDir(used).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({".keep"}));
}

TEST_F(LocalTestNodeSetupTest, AFolderThatCannotBeMadeIsAFailedResult)
{
    ScopedHome scoped_home(home);
    QFile blocker(QDir::cleanPath(dir.path()) + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A path under a regular file cannot be made a folder. The failure is returned as a result,
    // not thrown, and its message names the blocking file.
    const OPResult result = seed_local_test_node(blocker.fileName() + "/node");
    EXPECT_TRUE(result.error());
    ASSERT_TRUE(result.msg);
    EXPECT_TRUE(result.msg.value_or(QString()).contains(blocker.fileName())) << result.msg.value_or(QString()).toStdString();
}

}  // namespace
