// The local test node's worker: workers, listings, previews with sampling, folder creation,
// refused paths and kinds, and requests from several threads at once.

#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/local_node/csv_sampler.h"
#include "tests/local_node/node_fixture.h"

#include <QSet>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace korvanecore;
using local_node::LocalTestNodeAPIManager;

namespace {

// Builds a NodeFileConnConf for one path; a method or size left as nullopt is not sent, so the
// node uses its own default. In the defaults test, a preview of 1500 rows with neither set returns
// ids 1 through 1000.
std::shared_ptr<NodeFileConnConf> node_file(const QString& path, std::optional<QString> method = std::nullopt,
                                            std::optional<qint64> rows = std::nullopt)
{
    auto conf = std::make_shared<NodeFileConnConf>(path);
    conf->sampling_method = std::move(method);
    conf->sample_size = rows;
    return conf;
}

// Each data line is its id, a comma, "name_" and the id again. For example, numbered_line(7) is
// "7,name_7\n", which is 9 bytes. Ids 10 to 99 give 11 bytes. The sample-byte checks add up these
// exact lengths.
QByteArray numbered_line(int id)
{
    return QByteArray::number(id) + ",name_" + QByteArray::number(id) + '\n';
}

// "id,name" and the rows 1..n.
QByteArray numbered_csv(int n)
{
    // numbered_csv(3) is "id,name\n1,name_1\n2,name_2\n3,name_3\n", the exact text the threaded
    // test expects from a TOP 3 preview.
    QByteArray out = "id,name\n";
    for (int i = 1; i <= n; ++i)
        out += numbered_line(i);
    return out;
}

// `rows` data rows of exactly 16 bytes each.
QByteArray uniform_rows(int first, int rows)
{
    // rightJustified pads to six digits without cutting longer numbers, so 42 becomes "000042".
    // With ",abcdefgh\n" (10 bytes) each row is 16 bytes as long as ids stay below 1000000; the
    // highest id used here is 10003.
    QByteArray out;
    for (int i = first; i < first + rows; ++i)
        out += QByteArray::number(i).rightJustified(6, '0') + ",abcdefgh\n";
    return out;
}

// Parses the reply's CSV and reads column 0 of every data row as an integer. The header line
// becomes column names, so it is not counted as a row.
std::vector<qint64> ids_of(const PreviewResponse& reply)
{
    const auto df = DataFrame::from_csv(reply.csv_str);
    std::vector<qint64> ids;
    for (qint64 r = 0; r < df->row_count(); ++r)
        ids.push_back(df->cell(r, 0).toLongLong());
    return ids;
}

// A reply without meta_list gives an empty list here, so failed listings can be compared without a
// separate null check.
QStringList names_of(const GetObjectStorageMetaResponse& reply)
{
    QStringList names;
    for (const auto& meta : reply.meta_list.value_or(std::vector<ObjectStorageMeta>{}))
        names << meta.name;
    return names;
}

// Each helper builds one request kind and sends it through the fixture's ask, typed to the reply
// class that request expects.
class LocalTestNodeTest : public NodeFixture {
protected:
    std::shared_ptr<PreviewResponse> preview(const QString& path, std::optional<QString> method = std::nullopt,
                                             std::optional<qint64> rows = std::nullopt)
    {
        return ask<PreviewResponse>(PreviewRequest{.conn_conf = node_file(path, std::move(method), rows)});
    }

    // The conn conf's path is empty, so the prefix alone picks the folder that is listed. max_size
    // defaults to 1000, above any count used here.
    std::shared_ptr<GetObjectStorageMetaResponse> list(std::optional<QString> prefix, int max_size = 1000)
    {
        return ask<GetObjectStorageMetaResponse>(GetObjectStorageMetaRequest{
            .conn_conf = node_file(QString()), .prefix = std::move(prefix), .max_size = max_size});
    }

    // The default conf is an empty-path NodeFileConnConf. One case passes nullptr instead and
    // still succeeds, showing that create-folder does not need a conf.
    std::shared_ptr<CreateFolderResponse> create_folder(const QString& path,
                                                        std::shared_ptr<ConnConf> conf = node_file(QString()))
    {
        return ask<CreateFolderResponse>(CreateFolderRequest{.full_path = path, .conn_conf = std::move(conf)});
    }
};

// The count of 3 includes the fixture's own worker next to the two made here. Killing one leaves
// the other, and the shared node, serving requests.
TEST_F(LocalTestNodeTest, WorkersAreFreshAndKilledWorkersStopAnswering)
{
    const auto first = manager.create_worker(node);
    const auto second = manager.create_worker(node);
    ASSERT_TRUE(first.op_result.success);
    ASSERT_TRUE(second.op_result.success);
    EXPECT_NE(first.worker_id, second.worker_id);
    EXPECT_NE(first.worker_id, worker->worker_id);
    EXPECT_EQ(first.client->worker_id, first.worker_id);
    EXPECT_EQ(first.client->node, node);
    EXPECT_EQ(manager.live_worker_count(), 3);

    manager.kill_worker(node, first.worker_id);
    EXPECT_EQ(manager.live_worker_count(), 2);
    EXPECT_FALSE(manager.is_worker_live(first.worker_id));
    // The relative "x" would land in root/x, so the existence check right after confirms that the
    // refused call made nothing.
    const OPResult after_kill = manager.get_op_result(CreateFolderRequest{.full_path = "x"}, first.client);
    EXPECT_TRUE(after_kill.error());
    EXPECT_TRUE(after_kill.msg.value_or(QString()).contains("is not running")) << after_kill.msg.value_or(QString()).toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/x"));
    EXPECT_TRUE(manager.get_op_result(CreateFolderRequest{.full_path = "x"}, second.client).success);
}

// stop_all may be called twice. Afterwards even the worker that just succeeded is turned away with
// "has stopped", and no folder is made.
TEST_F(LocalTestNodeTest, AStoppedNodeRunsNothingMore)
{
    ASSERT_TRUE(manager.get_op_result(CreateFolderRequest{.full_path = "before"}, worker).success);
    manager.stop_all();
    manager.stop_all();  // again: no harm
    EXPECT_TRUE(manager.stopped());
    const OPResult after = manager.get_op_result(CreateFolderRequest{.full_path = "after"}, worker);
    EXPECT_TRUE(after.error());
    EXPECT_TRUE(after.msg.value_or(QString()).contains("has stopped")) << after.msg.value_or(QString()).toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + "/after"));
}

TEST_F(LocalTestNodeTest, WorkersStartOnlyOnAReadyLocalTestNodeWithAFolder)
{
    // A real node object whose ready flag is cleared, so only readiness is wrong while the folder
    // exists.
    auto gone = std::make_shared<LocalTestCloudNode>(root, "gone", "gone node");
    gone->ready = false;
    struct Case {
        const char* what;
        std::shared_ptr<CloudNode> node;
        const char* expected;
    };
    const Case cases[] = {
        {"remote node", std::make_shared<CloudNode>("i-123", "remote"), "not a local test node"},
        {"no node", nullptr, "No cloud node"},
        {"missing folder", std::make_shared<LocalTestCloudNode>(root + "/missing"), "does not exist"},
        {"node not ready", gone, "not ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CreateWorkerResult result = manager.create_worker(c.node);
        EXPECT_TRUE(result.op_result.error());
        ASSERT_TRUE(result.op_result.msg);
        EXPECT_TRUE(result.op_result.msg.value_or(QString()).contains(c.expected)) << result.op_result.msg.value_or(QString()).toStdString();
        EXPECT_FALSE(result.client);
    }
    // None of the refused nodes added a worker; only the fixture's worker is live.
    EXPECT_EQ(manager.live_worker_count(), 1);

    // A connection that is not one of this node's workers gets a failed reply of the right type.
    const auto remote = std::make_shared<WebSocketClient>("w", std::make_shared<CloudNode>("i-1", "remote"));
    // Three links: a null one, a client on a remote node, and a client on the right node whose id
    // "forged" the manager never issued. Each still yields a PreviewResponse, marked failed, so
    // callers can cast the reply without checking for another type.
    for (const auto& link : {std::shared_ptr<WebSocketClient>(), remote,
                             std::make_shared<WebSocketClient>("forged", node)}) {
        const auto reply = manager.get_response(PreviewRequest{.conn_conf = node_file(root + "/a.csv")}, link);
        ASSERT_TRUE(std::dynamic_pointer_cast<PreviewResponse>(reply));
        EXPECT_TRUE(reply->op_result.error());
    }
}

// Hidden entries are left out. Folders come before files, and names sort without regard to case:
// "data" comes before "Scripts" and "A.csv" before "b.csv". Only one level is returned, with
// children marked not loaded.
TEST_F(LocalTestNodeTest, ListingGivesOneLevelWithAbsoluteKeysFoldersFirst)
{
    write(root + "/b.csv", "x\n1\n");
    write(root + "/A.csv", "x\n");
    write(root + "/.hidden", "x\n");
    write(root + "/data/inner/deep.csv", "x\n");
    QDir().mkpath(root + "/Scripts");

    const auto reply = list(std::nullopt);
    ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
    EXPECT_EQ(names_of(*reply), QStringList({"data", "Scripts", "A.csv", "b.csv"}));
    const auto& entries = *reply->meta_list;
    EXPECT_EQ(entries[0].key, root + "/data");
    EXPECT_EQ(entries[0].prefix, root);
    EXPECT_TRUE(entries[0].is_folder);
    EXPECT_EQ(entries[0].children_loaded, StorageMetaChildrenLoadStatus::NOT_LOADED);
    EXPECT_TRUE(entries[0].children.empty());
    EXPECT_EQ(entries[3].key, root + "/b.csv");
    // "x\n1\n" is 4 bytes. The size field is read through toLongLong.
    EXPECT_EQ(entries[3].size.toLongLong(), 4);
    EXPECT_FALSE(entries[3].is_folder);

    // A folder by its local key, by its node path and relative to the node's folder.
    for (const QString& prefix : {root + "/data", QString("/home/ubuntu/data"), QString("data/")}) {
        SCOPED_TRACE(prefix.toStdString());
        const auto level = list(prefix);
        ASSERT_TRUE(level->op_result.success);
        ASSERT_EQ(level->meta_list->size(), 1u);
        EXPECT_EQ(level->meta_list->at(0).key, root + "/data/inner");
        EXPECT_EQ(level->meta_list->at(0).prefix, root + "/data");
    }
    // An empty prefix lists the node folder itself, the same as no prefix.
    EXPECT_EQ(names_of(*list(QString(""))), names_of(*reply));
}

TEST_F(LocalTestNodeTest, ListingStopsAtMaxSize)
{
    // arg(i, 2, 10, '0') names the files f00 to f29, so name order matches number order. With the
    // three folders there are 33 entries.
    for (int i = 0; i < 30; ++i)
        write(root + QString("/f%1.csv").arg(i, 2, 10, QChar('0')), "x\n");
    for (const char* folder : {"zeta", "Alpha", "mid"})
        QDir().mkpath(root + "/" + folder);

    // The folders take the first three places, so a cap of 5 leaves room for only f00 and f01. The
    // message reports both the cap and the full count.
    const auto reply = list(std::nullopt, 5);
    ASSERT_TRUE(reply->op_result.success);
    EXPECT_EQ(names_of(*reply), QStringList({"Alpha", "mid", "zeta", "f00.csv", "f01.csv"}));
    ASSERT_TRUE(reply->op_result.msg);
    EXPECT_EQ(reply->op_result.msg, "Showing the first 5 of 33 entries");

    EXPECT_EQ(list(std::nullopt, 33)->meta_list->size(), 33u);
    // A cap of 0 is a success with a present but empty list, unlike a failure, which has no list
    // at all.
    const auto none = list(std::nullopt, 0);
    EXPECT_TRUE(none->op_result.success);
    EXPECT_TRUE(none->meta_list && none->meta_list->empty());
}

TEST_F(LocalTestNodeTest, ListingFailuresAreFailedReplies)
{
    write(root + "/file.csv", "x\n");
    // Paging is not offered, so a request that carries any starting token is refused with a
    // message naming starting_token.
    auto paged = GetObjectStorageMetaRequest{.conn_conf = node_file(QString()), .starting_token = "next"};
    struct Case {
        const char* what;
        GetObjectStorageMetaRequest request;
        const char* expected;
    };
    const Case cases[] = {
        {"a file", {.conn_conf = node_file(QString()), .prefix = root + "/file.csv"}, "not a folder"},
        {"missing", {.conn_conf = node_file(QString()), .prefix = "/home/ubuntu/missing"}, "does not exist"},
        {"negative max_size", {.conn_conf = node_file(QString()), .max_size = -1}, "max_size"},
        {"a starting token", paged, "starting_token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = ask<GetObjectStorageMetaResponse>(c.request);
        EXPECT_TRUE(reply->op_result.error());
        EXPECT_TRUE(reply->op_result.msg.value_or(QString()).contains(c.expected)) << reply->op_result.msg.value_or(QString()).toStdString();
        EXPECT_FALSE(reply->meta_list);
    }
}

// Method names match in any case. TOP with more rows than the file returns all 50 rows. ALL
// ignores the row count, whether 2 or 0. BOTTOM keeps the last rows in file order.
TEST_F(LocalTestNodeTest, SamplingMethodsInAnyCase)
{
    const QByteArray content = numbered_csv(50);
    write(root + "/data/people.csv", content);
    struct Case {
        QString method;
        qint64 rows;
        std::vector<qint64> expected;  // empty: RANDOM, checked apart
    };
    const std::vector<qint64> all = [] {
        std::vector<qint64> ids;
        for (int i = 1; i <= 50; ++i)
            ids.push_back(i);
        return ids;
    }();
    const Case cases[] = {
        {"TOP", 5, {1, 2, 3, 4, 5}},
        {"Top", 3, {1, 2, 3}},
        {"top", 60, all},
        {"BOTTOM", 4, {47, 48, 49, 50}},
        {"Bottom", 1, {50}},
        {"RANDOM", 5, {}},
        {"Random", 7, {}},
        {"ALL", 2, all},
        {"All", 0, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        const auto reply = preview("/home/ubuntu/data/people.csv", c.method, c.rows);
        ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
        EXPECT_TRUE(reply->csv_str.startsWith("id,name\n"));
        std::vector<qint64> ids = ids_of(*reply);
        // RANDOM rows come back in file order with no repeats, so sorted, unique ids within 1..50
        // are what can be checked.
        if (c.expected.empty()) {
            ASSERT_EQ(ids.size(), static_cast<size_t>(c.rows));
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
            EXPECT_EQ(std::set<qint64>(ids.begin(), ids.end()).size(), ids.size());
            EXPECT_GE(ids.front(), 1);
            EXPECT_LE(ids.back(), 50);
        } else {
            EXPECT_EQ(ids, c.expected);
        }
        // The whole file fits in what was read: the figures are exact.
        ASSERT_TRUE(reply->selection_stats);
        const SelectionStats& stats = *reply->selection_stats;
        EXPECT_EQ(stats.total_rows, 50);
        EXPECT_EQ(stats.total_size_in_bytes, content.size());
        EXPECT_DOUBLE_EQ(stats.size_per_row, content.size() / 50.0);
        qint64 sample_bytes = 0;
        for (qint64 id : ids)
            sample_bytes += numbered_line(static_cast<int>(id)).size();
        EXPECT_EQ(stats.sample_size_in_bytes, sample_bytes);
    }
}

TEST_F(LocalTestNodeTest, SamplingDefaultsAndBadChoices)
{
    write(root + "/rows.csv", numbered_csv(1500));
    const auto defaults = preview(root + "/rows.csv");
    ASSERT_TRUE(defaults->op_result.success);
    const auto ids = ids_of(*defaults);
    ASSERT_EQ(ids.size(), 1000u);
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 1000);

    // TOP 0 returns the header alone and zero sample bytes. The total is still an estimate, so it
    // is only checked to within 150 of 1500.
    const auto none = preview(root + "/rows.csv", "TOP", 0);
    ASSERT_TRUE(none->op_result.success);
    EXPECT_EQ(none->csv_str, "id,name\n");
    EXPECT_EQ(none->selection_stats->sample_size_in_bytes, 0);
    // No row asked for, yet the total is still estimated from the rows read for it.
    EXPECT_NEAR(none->selection_stats->total_rows, 1500, 150);

    // The unknown name is quoted back in the message, and a negative size is refused with a
    // message naming sample_size.
    const auto unknown = preview(root + "/rows.csv", "MIDDLE", 10);
    EXPECT_TRUE(unknown->op_result.error());
    EXPECT_TRUE(unknown->op_result.msg.value_or(QString()).contains("Unknown sampling method \"MIDDLE\""));
    const auto negative = preview(root + "/rows.csv", "TOP", -1);
    EXPECT_TRUE(negative->op_result.error());
    EXPECT_TRUE(negative->op_result.msg.value_or(QString()).contains("sample_size"));
}

TEST_F(LocalTestNodeTest, RandomSamplesReachEveryRowAndRepeatWithAFixedSeed)
{
    write(root + "/rows.csv", numbered_csv(100));
    std::map<qint64, int> seen;
    // 300 seeds, each drawing 10 of 100 rows, gives each row 30 expected hits. The check on
    // seen[100] confirms that the final row can be drawn.
    for (quint64 seed = 1; seed <= 300; ++seed) {
        manager.set_random_seed(seed);
        const auto ids = ids_of(*preview(root + "/rows.csv", "RANDOM", 10));
        ASSERT_EQ(ids.size(), 10u);
        ASSERT_EQ(std::set<qint64>(ids.begin(), ids.end()).size(), 10u);
        for (qint64 id : ids)
            ++seen[id];
    }
    // Each row is expected 30 times; missing one of 100 by chance is below 1e-11.
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_GT(seen[100], 0);

    // With seed 42 set once, two previews one after the other must give the same text, so each
    // RANDOM preview must use the set seed.
    manager.set_random_seed(42);
    EXPECT_EQ(preview(root + "/rows.csv", "RANDOM", 10)->csv_str, preview(root + "/rows.csv", "RANDOM", 10)->csv_str);
}

TEST_F(LocalTestNodeTest, TopReadsOnlyWhatItNeedsAndEstimatesTheTotal)
{
    // 20000 rows of 16 bytes, then a quote that is never closed: reading it would fail.
    const QByteArray header = "id,text\n";
    // The unclosed quote starts a 16-byte line, so content is 8 + 320000 + 16 + 1600 = 321624
    // bytes. Methods that need the whole file reach the broken line; TOP never does.
    const QByteArray content = header + uniform_rows(1, 20000) + "x,\"never closed\n" + uniform_rows(1, 100);
    write(root + "/big.csv", content);

    const auto top = preview(root + "/big.csv", "TOP", 10);
    ASSERT_TRUE(top->op_result.success) << top->op_result.to_text().toStdString();
    EXPECT_EQ(ids_of(*top).size(), 10u);
    const SelectionStats& stats = *top->selection_stats;
    EXPECT_EQ(stats.total_size_in_bytes, content.size());
    // Ten rows of 16 bytes: 160 bytes, header excluded.
    EXPECT_EQ(stats.sample_size_in_bytes, 160);
    // Estimated from the mean row size of the first 1000 rows.
    EXPECT_EQ(stats.total_rows, std::llround((content.size() - header.size()) / 16.0));
    EXPECT_DOUBLE_EQ(stats.size_per_row, static_cast<double>(content.size()) / stats.total_rows);

    // These methods must parse to the end, so each fails with a message naming the file and
    // returns no CSV.
    for (const char* method : {"BOTTOM", "ALL", "RANDOM"}) {
        SCOPED_TRACE(method);
        const auto whole = preview(root + "/big.csv", method, 10);
        EXPECT_TRUE(whole->op_result.error());
        EXPECT_TRUE(whole->op_result.msg.value_or(QString()).contains("big.csv")) << whole->op_result.msg.value_or(QString()).toStdString();
        EXPECT_TRUE(whole->csv_str.isEmpty());
    }
}

TEST_F(LocalTestNodeTest, QuotedLineBreaksStayInsideTheirRecord)
{
    // Record 1 holds a bare LF inside quotes. Record 2 holds doubled quotes and a CRLF inside
    // quotes. Every method must keep each as one record, so the file has 3 records even though it
    // has more physical lines.
    const QByteArray content = "id,note\n"
                               "1,\"Two addresses:\noffice and home\"\n"
                               "2,\"say \"\"hi\"\", then\r\nleave\"\n"
                               "3,plain\n";
    write(root + "/customers.csv", content);
    for (const char* method : {"TOP", "ALL", "BOTTOM", "RANDOM"}) {
        SCOPED_TRACE(method);
        const auto reply = preview(root + "/customers.csv", method, 3);
        ASSERT_TRUE(reply->op_result.success);
        const auto df = DataFrame::from_csv(reply->csv_str);
        ASSERT_EQ(df->row_count(), 3);
        EXPECT_EQ(df->cell(0, 1).toString(), "Two addresses:\noffice and home");
        EXPECT_EQ(df->cell(1, 1).toString(), "say \"hi\", then\r\nleave");
        EXPECT_EQ(reply->selection_stats->total_rows, 3);
        // All three records are in the sample, so the sample is the whole file minus the 8-byte
        // "id,note\n" header.
        EXPECT_EQ(reply->selection_stats->sample_size_in_bytes, content.size() - 8);
    }
    const auto last = preview(root + "/customers.csv", "BOTTOM", 2);
    // BOTTOM counts records, not lines, so the last two are records 2 and 3 even though record 2
    // spans two lines.
    EXPECT_EQ(ids_of(*last), (std::vector<qint64>{2, 3}));
}

// Each failure returns neither stats nor CSV text, whether the problem is the file kind, a bad
// row, a folder, a missing path or no data rows.
TEST_F(LocalTestNodeTest, PreviewFailuresAreFailedReplies)
{
    write(root + "/table.parquet", "PAR1");
    write(root + "/notes.txt", "a,b\n");
    // The third line has one field too many, and the message points at it by its line number.
    write(root + "/wide.csv", "a,b\n1,2\n1,2,3\n");
    write(root + "/open.csv", "a,b\n1,\"never closed\n");
    write(root + "/empty.csv", "");
    // These files hold nothing, only line breaks, only blanks, or mark.csv's three bytes and a
    // line break. Each is reported as an empty file by name rather than as an empty table.
    write(root + "/newlines.csv", "\n\n\r\n");
    write(root + "/blank.csv", " \t\n   \n");
    write(root + "/mark.csv", "\xEF\xBB\xBF\n");
    QDir().mkpath(root + "/folder.csv");
    struct Case {
        QString path;
        const char* expected;
    };
    const Case cases[] = {
        {root + "/table.parquet", "parquet is not supported by the local test node"},
        {root + "/notes.txt", "CSV files only"},
        {root + "/wide.csv", "line 3"},
        {root + "/open.csv", "open.csv"},
        {root + "/folder.csv", "is a folder"},
        // As the local disk's preview says: never an empty answer that leaves the table as it was.
        {root + "/empty.csv", "empty.csv: the file is empty"},
        {root + "/newlines.csv", "newlines.csv: the file is empty"},
        {root + "/blank.csv", "blank.csv: the file is empty"},
        {root + "/mark.csv", "mark.csv: the file is empty"},
        {root + "/missing.csv", "does not exist"},
        {"", "No file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto reply = preview(c.path, "TOP", 10);
        EXPECT_TRUE(reply->op_result.error());
        EXPECT_TRUE(reply->op_result.msg.value_or(QString()).contains(c.expected)) << reply->op_result.msg.value_or(QString()).toStdString();
        EXPECT_FALSE(reply->selection_stats);
        EXPECT_TRUE(reply->csv_str.isEmpty());
    }
}

TEST_F(LocalTestNodeTest, CreateFolderMakesParentsInsideTheNodeFolder)
{
    // Parents are made as needed, and the /home/ubuntu node path maps onto root.
    EXPECT_TRUE(create_folder("/home/ubuntu/new/a/b")->op_result.success);
    EXPECT_TRUE(QFileInfo(root + "/new/a/b").isDir());
    EXPECT_TRUE(create_folder(root + "/other", nullptr)->op_result.success);
    EXPECT_TRUE(QFileInfo(root + "/other").isDir());
    // A second create of the same folder fails rather than succeeding silently, and the message
    // ends with its path.
    const auto again = create_folder(root + "/other");
    EXPECT_TRUE(again->op_result.error());
    ASSERT_TRUE(again->op_result.msg);
    EXPECT_TRUE(again->op_result.msg.value_or(QString()).endsWith("/other already exists")) << again->op_result.msg.value_or(QString()).toStdString();

    // A file already holding the name gets its own message, distinct from an existing folder.
    write(root + "/taken", "x");
    const auto taken = create_folder(root + "/taken");
    EXPECT_TRUE(taken->op_result.error());
    EXPECT_TRUE(taken->op_result.msg.value_or(QString()).contains("a file of that name exists"));
    EXPECT_TRUE(create_folder("")->op_result.error());

    // The new folder is in the next listing of its parent.
    EXPECT_TRUE(names_of(*list(root + "/new")).contains("a"));
}

// Each escape is tried on listing, preview and create. It goes out through "..", through an
// absolute path outside root, through a symlink to a folder or a file outside, or through a NUL
// that would shorten the path the system sees.
TEST_F(LocalTestNodeTest, PathsThatEscapeTheNodeFolderAreRefused)
{
    QFile::link(outside, root + "/link_out");
    QFile::link(outside + "/secret.csv", root + "/secret_link.csv");
    const QStringList escapes = {
        "../outside",
        root + "/../outside",
        "/home/ubuntu/../outside",
        outside,
        "/etc",
        root + "/link_out",
        "/home/ubuntu/secret_link.csv",
        QString("..") + QChar(0),
        QString("/home/ubuntu/..") + QChar(0),
        QString("link_out") + QChar(0),
        root + "/link_out" + QChar(0),
    };
    for (const QString& path : escapes) {
        SCOPED_TRACE(path.toStdString());
        const auto listing = list(path);
        EXPECT_TRUE(listing->op_result.error());
        EXPECT_TRUE(listing->op_result.msg.value_or(QString()).contains("Refused")) << listing->op_result.msg.value_or(QString()).toStdString();
        EXPECT_FALSE(listing->meta_list);

        // Paths not ending in .csv get "/secret.csv" added, so "/etc" becomes "/etc/secret.csv"
        // and the preview targets a file inside the escape.
        const QString file = path.endsWith(".csv") ? path : path + "/secret.csv";
        const auto shown = preview(file, "ALL", 10);
        EXPECT_TRUE(shown->op_result.error());
        EXPECT_FALSE(shown->csv_str.contains("DO NOT SHOW"));

        const auto made = create_folder(path + "/made_here");
        EXPECT_TRUE(made->op_result.error());
    }
    // After every attempt, the outside folder still holds only its one file, and nothing named
    // made_here appeared beside root.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"secret.csv"}));
    EXPECT_FALSE(QFileInfo::exists(base.path() + "/made_here"));

    // A NUL would cut the path short for the system: nothing is made, not even the part before it.
    const auto cut = create_folder(QString("new") + QChar(0) + "dir/x");
    EXPECT_TRUE(cut->op_result.error());
    EXPECT_TRUE(cut->op_result.msg.value_or(QString()).contains("Refused")) << cut->op_result.msg.value_or(QString()).toStdString();
    // Root still holds only the two links made at the start: no "new" folder was made from the
    // part before the NUL.
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"link_out", "secret_link.csv"}));
}

// Each request and conf pairing here is not served. The reply still has the request's response
// type and carries a message naming both the request and the conf class. TestRelationalConnRequest
// gets a plain RpcResponse.
TEST_F(LocalTestNodeTest, UnservedKindsGetAFailedReplyOfTheirType)
{
    const auto local = std::make_shared<LocalFileConnConf>(root + "/a.csv");
    struct Case {
        RpcRequest request;
        const char* message;
        std::function<bool(const std::shared_ptr<RpcResponse>&)> right_type;
    };
    // A generic lambda that takes a typed null pointer only to fix T, and returns a predicate
    // checking whether a reply's dynamic type is T.
    const auto is = []<typename T>(T*) {
        return [](const std::shared_ptr<RpcResponse>& r) { return bool(std::dynamic_pointer_cast<T>(r)); };
    };
    const Case cases[] = {
        {ListBucketsRequest{.conn_conf = node_file("x")},
         "The local test node does not serve ListBucketsRequest for NodeFileConnConf yet",
         is((ListBucketsResponse*)nullptr)},
        {GetObjectStorageMetaRequest{.conn_conf = local},
         "The local test node does not serve GetObjectStorageMetaRequest for LocalFileConnConf yet",
         is((GetObjectStorageMetaResponse*)nullptr)},
        {PreviewRequest{.conn_conf = local}, "The local test node does not serve PreviewRequest for LocalFileConnConf yet",
         is((PreviewResponse*)nullptr)},
        {CreateFolderRequest{.full_path = "x", .conn_conf = local},
         "The local test node does not serve CreateFolderRequest for LocalFileConnConf yet",
         is((CreateFolderResponse*)nullptr)},
        {TestRelationalConnRequest{.conn_conf = node_file("x")},
         "The local test node does not serve TestRelationalConnRequest for NodeFileConnConf yet",
         is((RpcResponse*)nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(request_name(c.request).toStdString());
        const auto reply = manager.get_response(c.request, worker);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(c.right_type(reply));
        EXPECT_TRUE(reply->op_result.error());
        EXPECT_EQ(reply->op_result.msg, c.message);
        // get_op_result must give the same message as get_response for the same request.
        const OPResult op_result = manager.get_op_result(c.request, worker);
        EXPECT_TRUE(op_result.error());
        EXPECT_EQ(op_result.msg, c.message);
    }
    // The create-folder case with a LocalFileConnConf was refused before touching the disk.
    EXPECT_FALSE(QFileInfo::exists(root + "/x"));
}

TEST_F(LocalTestNodeTest, ServesManyThreadsAtOnce)
{
    write(root + "/data/rows.csv", numbered_csv(300));
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 25;
    // failures is atomic, so any thread can count without a lock. The mutex guards only
    // first_failures, which keeps at most five texts for the report.
    std::atomic<int> failures{0};
    std::mutex mutex;
    QStringList first_failures;
    const auto fail = [&](const QString& text) {
        ++failures;
        std::lock_guard lock(mutex);
        if (first_failures.size() < 5)
            first_failures << text;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Half the threads share the fixture's worker, the others start and stop their own.
            std::shared_ptr<WebSocketClient> link = worker;
            QString own_id;
            // Odd-numbered threads make and later kill their own worker. Creating and killing
            // workers therefore runs at the same time as requests on the shared worker.
            if (t % 2) {
                const auto created = manager.create_worker(node);
                link = created.client;
                own_id = created.worker_id;
            }
            for (int i = 0; i < ROUNDS; ++i) {
                const auto top = std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(
                    PreviewRequest{.conn_conf = node_file("/home/ubuntu/data/rows.csv", "Top", 3)}, link));
                if (!top || !top->op_result.success || top->csv_str != "id,name\n1,name_1\n2,name_2\n3,name_3\n")
                    fail("top");
                const auto random = std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(
                    PreviewRequest{.conn_conf = node_file(root + "/data/rows.csv", "RANDOM", 20)}, link));
                if (!random || !random->op_result.success || random->selection_stats->total_rows != 300 ||
                    DataFrame::from_csv(random->csv_str)->row_count() != 20)
                    fail("random");
                // Each thread writes only under its own t<t> folder. After round i that folder
                // holds exactly i + 1 entries, whatever the other threads are doing.
                const QString folder = QString("/home/ubuntu/t%1/r%2").arg(t).arg(i);
                if (!manager.get_op_result(CreateFolderRequest{.full_path = folder, .conn_conf = node_file("")}, link)
                         .success)
                    fail("create " + folder);
                const auto listing = std::dynamic_pointer_cast<GetObjectStorageMetaResponse>(manager.get_response(
                    GetObjectStorageMetaRequest{.conn_conf = node_file(""), .prefix = QString("t%1").arg(t)}, link));
                if (!listing || !listing->op_result.success || listing->meta_list->size() != static_cast<size_t>(i + 1))
                    fail("list");
            }
            if (!own_id.isEmpty())
                manager.kill_worker(node, own_id);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0) << first_failures.join("; ").toStdString();
    // All four extra workers were killed, leaving the fixture's worker. Each thread's folder must
    // hold all 25 round folders.
    EXPECT_EQ(manager.live_worker_count(), 1);
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(QDir(root + QString("/t%1").arg(t)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), ROUNDS);
}

TEST(CsvSamplerTest, RefusesASampleAboveItsLimit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("rows.csv");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("id,text\n" + uniform_rows(1, 200));
    file.close();

    // The limit is 1024 bytes. TOP 10 is 160 bytes and passes. BOTTOM or RANDOM of 100 rows would
    // be 1600 bytes, and ALL the whole 3200, so each must throw length_error asking for fewer
    // rows.
    const local_node::CsvSampler sampler(1024);
    EXPECT_NO_THROW(sampler.sample(path, local_node::SamplingMethod::TOP, 10));
    for (auto method : {local_node::SamplingMethod::ALL, local_node::SamplingMethod::BOTTOM,
                        local_node::SamplingMethod::RANDOM}) {
        try {
            sampler.sample(path, method, 100);
            ADD_FAILURE() << "no error";
        } catch (const std::length_error& e) {
            EXPECT_NE(std::string(e.what()).find("ask for fewer rows"), std::string::npos);
        }
    }
}

// A record larger than the sampler's limit is refused as it is met, naming its line, and among
// several files the file too; it is never read whole.
TEST(CsvSamplerTest, ARecordLargerThanTheLimitIsRefusedNamingItsLineAndFile)
{
    QTemporaryDir dir;
    const auto write_file = [&](const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return local_node::CsvSource{.path = file.fileName(), .name = "key/" + name};
    };
    // Sources carry a display name, "key/" plus the file name, separate from the path. The error
    // for several files quotes that name, not the path.
    const auto small = write_file("small.csv", "id,text\n" + uniform_rows(1, 3));
    const auto big = write_file("big.csv", "id,text\n1,a\n2," + QByteArray(2000, 'x') + "\n3,c\n");
    const local_node::CsvSampler sampler(1024);
    const struct {
        const char* name;
        std::function<void()> sample;
        std::string error;
    } cases[] = {
        {"one file", [&] { sampler.sample(big.path, local_node::SamplingMethod::TOP, 1); },
         "The record starting on line 3 is larger than 1 KB"},
        {"one file of one", [&] { sampler.sample_files({big}, local_node::SamplingMethod::ALL, 0); },
         "The record starting on line 3 is larger than 1 KB"},
        {"the second of two files", [&] { sampler.sample_files({small, big}, local_node::SamplingMethod::BOTTOM, 1); },
         "The record starting on line 3 of key/big.csv is larger than 1 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.sample();
            ADD_FAILURE() << "no error";
        } catch (const CsvRecordLimit::Exceeded& e) {
            EXPECT_EQ(e.what(), c.error);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

// Several files as one table: TOP reads the later files only to estimate them, and the
// figures add up those of every file; the limit holds for the joined sample.
TEST(CsvSamplerTest, SeveralFilesAddUpTheirFiguresAndKeepTheLimit)
{
    QTemporaryDir dir;
    const auto write_file = [&](const QString& name, const QByteArray& content) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return local_node::CsvSource{.path = file.fileName(), .name = "key/" + name};
    };
    const auto small = write_file("small.csv", "id,text\n" + uniform_rows(1, 3));
    // Ids run 1–3, 4–5003 and 5004–10003, 10003 rows of 16 bytes in all, so the joined table can
    // be checked by id alone.
    const auto big = write_file("big.csv", "id,text\n" + uniform_rows(4, 5000));
    const auto other = write_file("other.csv", "id,text\n" + uniform_rows(5004, 5000));

    const local_node::CsvSampler sampler;
    const auto top = sampler.sample_files({small, big, other}, local_node::SamplingMethod::TOP, 5);
    // The first five rows cross from small.csv (1–3) into big.csv (4–5), yet the header appears
    // once.
    EXPECT_EQ(top.csv, "id,text\n" + uniform_rows(1, 5));
    EXPECT_EQ(top.sample_rows, 5);
    EXPECT_EQ(top.stats.sample_size_in_bytes, 5 * 16);
    // rows_exact is false because TOP only estimates the later files, so total_rows is allowed a
    // margin of 5 around 10003.
    EXPECT_FALSE(top.rows_exact);
    EXPECT_NEAR(double(top.stats.total_rows), 10003.0, 5.0);
    EXPECT_EQ(top.stats.total_size_in_bytes, QFileInfo(small.path).size() + QFileInfo(big.path).size() +
                                                 QFileInfo(other.path).size());

    const auto bottom = sampler.sample_files({small, big, other}, local_node::SamplingMethod::BOTTOM, 2);
    // BOTTOM reads every file, so its count is exact and its last two rows are 10002 and 10003
    // from other.csv.
    EXPECT_EQ(bottom.csv, "id,text\n" + uniform_rows(10002, 2));
    EXPECT_TRUE(bottom.rows_exact);
    EXPECT_EQ(bottom.stats.total_rows, 10003);

    // ALL of big and other is 10000 rows × 16 = 160000 bytes: under a limit of 1048576, over one
    // of 102400. rfind with position 0 checks that the message starts with the given text.
    const local_node::CsvSampler limited(1024 * 1024);
    EXPECT_NO_THROW(limited.sample_files({big, other}, local_node::SamplingMethod::ALL, 0));
    const local_node::CsvSampler tight(100 * 1024);
    try {
        tight.sample_files({big, other}, local_node::SamplingMethod::ALL, 0);
        ADD_FAILURE() << "no error";
    } catch (const std::length_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("The sample of 2 files would be larger than", 0), 0u) << e.what();
    }
}

}  // namespace
