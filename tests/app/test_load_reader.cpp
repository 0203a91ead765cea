// Reading a load answer's source with its sampling: local files directly, node files through
// the local test node.

#include "app/load_reader.h"
#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/rpc_base_relational.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "tests/support/waiting_fifo.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace korvanecore;

namespace {

// "id" 1..10 and a text column.
QByteArray ten_rows()
{
    // Rows run "1,row 1" to "10,row 10"; the id in each row lets ids() tell which rows a sample
    // kept and in what order.
    QByteArray csv = "id,name\n";
    for (int i = 1; i <= 10; ++i)
        csv += QByteArray::number(i) + ",row " + QByteArray::number(i) + "\n";
    return csv;
}

// Column 0 is "id", as expect_sample checks, so this lists the kept rows' ids in frame order.
QList<qint64> ids(const DataFrame& df)
{
    QList<qint64> result;
    for (qint64 r = 0; r < df.row_count(); ++r)
        result << df.cell(r, 0).toLongLong();
    return result;
}

// Builds a local or a node file configuration with all three sampling fields set; std::nullopt
// leaves a field unset, as the cases without a technique or without application rows need.
template <typename Conf>
std::shared_ptr<Conf> conf(const QString& path, std::optional<QString> method, std::optional<qint64> sample_size,
                           std::optional<qint64> sample_size_app)
{
    auto c = std::make_shared<Conf>(path);
    c->sampling_method = std::move(method);
    c->sample_size = sample_size;
    c->sample_size_app = sample_size_app;
    return c;
}

class LoadReaderTest : public ::testing::Test {
protected:
    LoadReaderTest()
    {
        QDir(dir.path()).mkpath("node/data");
        write(dir.filePath("local.csv"), ten_rows());
        write(dir.filePath("node/data/remote.csv"), ten_rows());
        write(dir.filePath("notes.txt"), "id\n1\n");
        write(dir.filePath("ragged.csv"), "a,b\n1,2\n3,4,5\n");
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Members are initialised in declaration order: dir comes before node, which builds its path
    // from dir, and api comes before reader, which takes it.
    QTemporaryDir dir;
    std::shared_ptr<local_node::LocalTestNodeAPIManager> api = std::make_shared<local_node::LocalTestNodeAPIManager>();
    // The node cases name "/home/ubuntu/data/…" paths and expect the ten rows written under this
    // folder's data directory.
    std::shared_ptr<LocalTestCloudNode> node = std::make_shared<LocalTestCloudNode>(dir.filePath("node"));
    LoadReader reader{api};
};

struct SamplingCase {
    const char* name;
    std::optional<QString> method;
    std::optional<qint64> sample_size;
    std::optional<qint64> sample_size_app;
    QList<qint64> ids;  // empty with random: only the count is fixed
    qint64 rows;
};

// Worked cases: with sample_size 8 and sample_size_app 4, the smaller application count gives ids
// 1 to 4. With sample_size 50000 and no application count, all 10 rows come back. "TOP" in
// capitals is read like "Top". No technique reads as Top. "All" ignores its sizes of 2.
const SamplingCase SAMPLING_CASES[] = {
    {"top 3", "Top", 3, 3, {1, 2, 3}, 3},
    {"bottom 2", "Bottom", 2, 2, {9, 10}, 2},
    {"all, whatever the rows", "All", 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
    {"the application's rows from a larger node sample", "TOP", 8, 4, {1, 2, 3, 4}, 4},
    {"a quick load: no application rows", "TOP", 50000, std::nullopt, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
    {"no technique: top", std::nullopt, 5, 5, {1, 2, 3, 4, 5}, 5},
    {"zero rows keep the columns", "Top", 0, 0, {}, 0},
    {"random 4", "Random", 4, 4, {}, 4},
};

// With fixed ids, or with zero rows, the exact id list must match, which is empty for zero rows.
// For a random sample only the shape is checked: ids ascending, so file order is kept, and
// distinct, with as many as the expected rows.
void expect_sample(const LoadReadResult& result, const SamplingCase& c)
{
    ASSERT_EQ(result.error, std::nullopt);
    ASSERT_TRUE(result.df);
    EXPECT_EQ(result.df->column_names(), (QStringList{"id", "name"}));
    EXPECT_EQ(result.df->row_count(), c.rows);
    if (!c.ids.isEmpty() || c.rows == 0) {
        EXPECT_EQ(ids(*result.df), c.ids);
    } else {
        QList<qint64> got = ids(*result.df);
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        EXPECT_EQ(QSet<qint64>(got.begin(), got.end()).size(), c.rows);
    }
}

}  // namespace

// The same cases run against a local file with no node.
TEST_F(LoadReaderTest, LocalFilesAreReadWithTheAnsweredSampling)
{
    for (const SamplingCase& c : SAMPLING_CASES) {
        SCOPED_TRACE(c.name);
        expect_sample(reader.read(conf<LocalFileConnConf>(dir.filePath("local.csv"), c.method, c.sample_size,
                                                          c.sample_size_app),
                                  nullptr),
                      c);
    }
}

// The same cases run through the test node on the copy under node/data.
TEST_F(LoadReaderTest, NodeFilesAreReadOnTheNodeWithTheAnsweredSampling)
{
    for (const SamplingCase& c : SAMPLING_CASES) {
        SCOPED_TRACE(c.name);
        expect_sample(reader.read(conf<NodeFileConnConf>("/home/ubuntu/data/remote.csv", c.method, c.sample_size,
                                                         c.sample_size_app),
                                  node),
                      c);
    }
    // Each read's worker is stopped afterwards.
    EXPECT_EQ(api->live_worker_count(), 0);
}

// Every case must give no frame and a non-empty error. For the path outside the node, error_part
// is empty, which every string contains, so only the presence of an error is checked.
TEST_F(LoadReaderTest, SourcesThatCannotBeReadGiveAnError)
{
    const struct {
        const char* name;
        std::shared_ptr<ConnConf> conf;
        std::shared_ptr<CloudNode> node;
        QString error_part;
    } cases[] = {
        {"empty local path", conf<LocalFileConnConf>("", "Top", 5, 5), nullptr, "no file was chosen"},
        {"missing local file", conf<LocalFileConnConf>(dir.filePath("gone.csv"), "Top", 5, 5), nullptr,
         "the file does not exist"},
        {"local folder", conf<LocalFileConnConf>(dir.path(), "Top", 5, 5), nullptr, "it is a folder"},
        {"not a CSV file", conf<LocalFileConnConf>(dir.filePath("notes.txt"), "Top", 5, 5), nullptr,
         "only CSV files"},
        {"malformed CSV", conf<LocalFileConnConf>(dir.filePath("ragged.csv"), "All", 5, 5), nullptr, "line 3"},
        {"unknown technique", conf<LocalFileConnConf>(dir.filePath("local.csv"), "Middle", 5, 5), nullptr,
         "unknown sampling technique \"Middle\""},
        {"missing node file", conf<NodeFileConnConf>("/home/ubuntu/data/gone.csv", "Top", 5, 5), node,
         "does not exist"},
        {"node path outside the node", conf<NodeFileConnConf>("/home/ubuntu/../../etc/passwd", "Top", 5, 5), node, ""},
        {"no node", conf<NodeFileConnConf>("/home/ubuntu/data/remote.csv", "Top", 5, 5), nullptr,
         "no cloud node is ready"},
        {"a node whose folder is gone", conf<NodeFileConnConf>("/home/ubuntu/data/remote.csv", "Top", 5, 5),
         std::make_shared<LocalTestCloudNode>(dir.filePath("no-such-node")), "does not exist"},
        {"no configuration", nullptr, nullptr, "names no source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadReadResult result = reader.read(c.conf, c.node);
        EXPECT_EQ(result.df, nullptr);
        ASSERT_TRUE(result.error);
        EXPECT_FALSE(result.error->isEmpty());
        EXPECT_TRUE(result.error->contains(c.error_part)) << result.error->toStdString();
    }
    // A failed node read also leaves no worker running.
    EXPECT_EQ(api->live_worker_count(), 0);
}

// A local FIFO no one writes to, a link to /dev/zero and a link to the FIFO are refused at once,
// naming their kind, and the FIFO is never opened for reading.
TEST_F(LoadReaderTest, LocalFilesThatAreNoRegularFilesAreRefusedAtOnce)
{
    const WaitingFifo fifo(dir.filePath("fifo.csv"));
    ASSERT_TRUE(fifo.made());
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero.csv")));
    ASSERT_TRUE(QFile::link(fifo.path(), dir.filePath("fifo link.csv")));
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {fifo.path(), "it is a FIFO, not a regular file"},
        {dir.filePath("zero.csv"), "it is a character device, not a regular file"},
        {dir.filePath("fifo link.csv"), "it is a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        for (const char* method : {"Top", "All", "Random", "Bottom"}) {
            SCOPED_TRACE(method);
            // The stop flag is raised only if the read has not returned within two seconds.
            ReadStopFlag stop = false;
            // The read runs on another thread, so a read blocked on the FIFO cannot hang the test.
            // The lambda's references to c, method and stop stay valid because answer.get() is
            // reached before they leave scope.
            std::future<LoadReadResult> answer = std::async(std::launch::async, [&] {
                return reader.read(conf<LocalFileConnConf>(c.path, method, 5, 5), nullptr, &stop);
            });
            const bool at_once = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
            if (!at_once) {
                // A read that waits or goes on is stopped and let go, so that the failure ends.
                stop = true;
                fifo.let_go([&] { return answer.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready; });
            }
            // get() waits for the read to end, which comes after a stop if one was needed.
            const LoadReadResult result = answer.get();
            EXPECT_TRUE(at_once);
            EXPECT_EQ(result.df, nullptr);
            // value_or("(none)") makes a missing error print readably when the comparison fails.
            EXPECT_EQ(result.error.value_or("(none)").toStdString(), c.error.toStdString());
            // A refusal is reported as an error, not as a stopped read.
            EXPECT_FALSE(result.stopped);
        }
    }
}

// "a.b.csv" gives worksheet "a.b", so only the last suffix is dropped. An S3 bucket with no key is
// named by the bucket. A folder key ending in "/" gives its last folder name, "q1". An empty local
// path falls back to the kind's name, "LocalFile". A query is named by its configuration's
// to_text.
TEST(LoadReaderNamesTest, SourcesAreNamedByPathKeyOrKind)
{
    auto s3 = std::make_shared<S3ConnConf>(S3ConnConf::Args{.s3_bucket = "sales", .s3_keys = QStringList{"2024/jan.csv"}});
    auto sqlite = SqLiteConnConf::conn_conf_class().make({.bypass_validation = true, .sql_query = QString("SELECT 1")});
    const struct {
        std::shared_ptr<ConnConf> conf;
        QString source;
        QString worksheet;
    } cases[] = {
        {std::make_shared<LocalFileConnConf>(QString("/data/sales.csv")), "/data/sales.csv", "sales"},
        {std::make_shared<NodeFileConnConf>(QString("/home/ubuntu/data/a.b.csv")), "/home/ubuntu/data/a.b.csv", "a.b"},
        {s3, "s3://sales/2024/jan.csv", "jan"},
        {std::make_shared<S3ConnConf>(S3ConnConf::Args{.s3_bucket = "sales"}), "s3://sales", "sales"},
        {std::make_shared<S3ConnConf>(S3ConnConf::Args{.s3_bucket = "sales", .s3_keys = QStringList{"2024/q1/"}}),
         "s3://sales/2024/q1/", "q1"},  // a folder, by its name
        {std::make_shared<LocalFileConnConf>(QString("")), "", "LocalFile"},
        {sqlite, sqlite->to_text(), "SQLite query"},
        // A query's lines read as one line, what acts on the text written out.
        {SqLiteConnConf::conn_conf_class().make(
             {.bypass_validation = true, .sql_query = QString("SELECT 'a\u202eb'\nFROM t")}),
         sqlite->to_text().replace("SELECT 1", "SELECT 'a\\u202eb' FROM t"), "SQLite query"},
    };
    // Each configuration is checked for both its source text and the worksheet name taken from it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        EXPECT_EQ(LoadReader::source_text(*c.conf), c.source);
        EXPECT_EQ(LoadReader::worksheet_name(*c.conf), c.worksheet);
    }
}
