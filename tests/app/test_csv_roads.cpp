// One CSV file on every road that reads it: the local disk's preview and load, the node's
// preview and load of a node file and of a bucket key, and a worksheet uploaded to the node and
// loaded from there. Each road gives the table the local reader gives, or refuses the file with
// an error naming its line: a NUL byte or a quote inside an unquoted field is never cut off, a
// record past the record limit is refused, and running out of memory is said in a sentence.

#include "app/load_reader.h"
#include "frame/csv_record_limit.h"
#include "frame/data_frame.h"
#include "frame/read_buffer.h"
#include "host_interfaces/korvanecore/disk_access.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "scout_base/preview_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace korvanecore;
using namespace std::string_literals;

namespace {

const QString BUCKET = "roads";
const QString KEY_ID = "ROADSKEY";
const QString SECRET = "roads-secret";

// A road's table, or its error text.
struct RoadRead {
    std::shared_ptr<DataFrame> df;
    QString error;
};

// The same table as the user sees it: names, kinds and cells (the text of a cell, not the bytes
// it was read from: bytes that are not UTF-8 show as U+FFFD on every road).
void expect_same_table(const DataFrame& got, const DataFrame& want)
{
    ASSERT_EQ(got.column_names(), want.column_names());
    ASSERT_EQ(got.row_count(), want.row_count());
    for (int c = 0; c < want.column_count(); ++c) {
        EXPECT_EQ(got.column_type(c), want.column_type(c)) << "column " << c;
        for (qint64 r = 0; r < want.row_count(); ++r)
            EXPECT_EQ(got.cell(r, c), want.cell(r, c)) << "row " << r << ", column " << c;
    }
}

template <typename Conf>
std::shared_ptr<Conf> top_1000(std::shared_ptr<Conf> conf)
{
    conf->sampling_method = "TOP";
    conf->sample_size = 1000;
    return conf;
}

class CsvRoadsTest : public ::testing::Test {
protected:
    CsvRoadsTest()
    {
        QDir(dir.path()).mkpath("local");
        QDir(dir.path()).mkpath("node/data");
        QDir(dir.path()).mkpath("node/uploads");
        QDir(dir.path()).mkpath("node/buckets/" + BUCKET);
        write(dir.filePath("node/buckets/buckets.ini"),
              "[roads]\naws_access_key_id = " + KEY_ID.toStdString() + "\naws_secret_access_key = " +
                  SECRET.toStdString() + "\n");
    }

    static void write(const QString& path, const std::string& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }

    // The file where each road finds it: on the local disk, in the node's files, in a bucket.
    void put(const QString& name, const std::string& bytes)
    {
        write(local(name), bytes);
        write(dir.filePath("node/data/" + name), bytes);
        write(dir.filePath("node/buckets/" + BUCKET + "/" + name), bytes);
    }

    QString local(const QString& name) const { return dir.filePath("local/" + name); }

    std::shared_ptr<S3ConnConf> s3(const QString& name) const
    {
        return top_1000(std::make_shared<S3ConnConf>(S3ConnConf::Args{.aws_access_key_id = KEY_ID,
                                                                      .aws_secret_access_key = SECRET,
                                                                      .s3_bucket = BUCKET,
                                                                      .s3_keys = QStringList{name}}));
    }

    // What the explorers' preview shows of a node's answer (PreviewThread's reading).
    RoadRead node_preview(const std::shared_ptr<ConnConf>& conf)
    {
        const CreateWorkerResult worker = api->create_worker(node);
        EXPECT_TRUE(worker.op_result.success);
        const auto reply = api->get_response(PreviewRequest{.conn_conf = conf}, worker.client);
        api->kill_worker(node, worker.worker_id);
        if (!reply || !reply->op_result.success)
            return {.error = reply ? reply->op_result.msg.value_or("no message") : "no reply"};
        return {.df = PreviewThread::read_preview_df(reply)};
    }

    RoadRead load(const std::shared_ptr<ConnConf>& conf, const std::shared_ptr<CloudNode>& on)
    {
        const LoadReadResult result = reader.read(conf, on);
        return {.df = result.df, .error = result.error.value_or(QString())};
    }

    struct Road {
        const char* name;
        std::function<RoadRead(const QString& file_name)> read;
    };

    const std::vector<Road> roads = {
        {"Local Files preview",
         [this](const QString& name) -> RoadRead {
             try {
                 return {.df = LocalFile().get_file_read_stats(local(name)).preview_df};
             } catch (const DiskAccessError& e) {
                 return {.error = QString::fromUtf8(e.what())};
             }
         }},
        {"Local Files load",
         [this](const QString& name) { return load(top_1000(std::make_shared<LocalFileConnConf>(local(name))), nullptr); }},
        {"Cloud Node Files preview",
         [this](const QString& name) {
             return node_preview(top_1000(std::make_shared<NodeFileConnConf>("/home/ubuntu/data/" + name)));
         }},
        {"Cloud Node Files load",
         [this](const QString& name) {
             return load(top_1000(std::make_shared<NodeFileConnConf>("/home/ubuntu/data/" + name)), node);
         }},
        {"S3 preview", [this](const QString& name) { return node_preview(s3(name)); }},
        {"S3 load", [this](const QString& name) { return load(s3(name), node); }},
    };

    QTemporaryDir dir;
    std::shared_ptr<local_node::LocalTestNodeAPIManager> api = std::make_shared<local_node::LocalTestNodeAPIManager>();
    std::shared_ptr<LocalTestCloudNode> node = std::make_shared<LocalTestCloudNode>(dir.filePath("node"));
    LoadReader reader{api};
};

}  // namespace

TEST_F(CsvRoadsTest, EveryRoadReadsEveryByteOfTheFile)
{
    const QString nul(QChar(0));
    const struct {
        const char* name;
        std::string bytes;
        qint64 rows;
        QString cell_0_1;  // row 0, column 1
        QString cell_1_1;
    } cases[] = {
        {"a NUL byte in a field", "a,b\n1,\0x\n2,\"y\0\"\n3,z\n"s, 3, nul + "x", "y" + nul},
        {"a NUL byte in a name and a field of its own", "a,b\0\n1,\0\n2,\n"s, 2, nul, ""},
        {"quotes inside unquoted fields", "name,height,lat\nAnn,5'11\",37°36'37.8\"N\nBo,6'0\",a\"\"b\n", 2,
         "5'11\"", "6'0\""},
        {"a quote ending a field", "a,b\n1,x\"\r\n2,\"y\"\"\"\n", 2, "x\"", "y\""},
        {"bytes that are not UTF-8", "a,b\n1,M\xFCller\n2,\"\xFF,\xC3\"\n", 2, "M\uFFFDller", "\uFFFD,\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QStringLiteral("case.csv");
        put(file, c.bytes);
        const auto want = DataFrame::read_csv_file(local(file));
        ASSERT_EQ(want->row_count(), c.rows);
        EXPECT_EQ(want->cell(0, 1).toString(), c.cell_0_1);
        EXPECT_EQ(want->cell(1, 1).toString(), c.cell_1_1);
        for (const Road& road : roads) {
            SCOPED_TRACE(road.name);
            const RoadRead got = road.read(file);
            ASSERT_TRUE(got.df) << got.error.toStdString();
            expect_same_table(*got.df, *want);
        }
        // A worksheet of it, uploaded to the node and loaded from there, is the same table.
        const RoadRead loaded = load(top_1000(std::make_shared<LocalFileConnConf>(local(file))), nullptr);
        ASSERT_TRUE(loaded.df);
        loaded.df->to_csv_file(dir.filePath("node/uploads/" + file));
        const RoadRead uploaded =
            load(top_1000(std::make_shared<NodeFileConnConf>("/home/ubuntu/uploads/" + file)), node);
        ASSERT_TRUE(uploaded.df) << uploaded.error.toStdString();
        expect_same_table(*uploaded.df, *want);
    }
    EXPECT_EQ(api->live_worker_count(), 0);
}

// Text after a closing quote and a quoted field never closed stay errors on every road, naming
// the line (also after a quote inside an unquoted field, which is no error).
TEST_F(CsvRoadsTest, MalformedQuotesAreRefusedOnEveryRoadNamingTheLine)
{
    const struct {
        const char* name;
        std::string bytes;
        QStringList error_parts;
    } cases[] = {
        {"text after a closing quote", "a,b\n5'11\",1\n\"x\"y,2\n", {"line 3", "text after the closing quote"}},
        {"a quoted field never closed", "a,b\n5'11\",1\n3,\"open\n4,5\n", {"line 3", "never closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("bad.csv", c.bytes);
        for (const Road& road : roads) {
            SCOPED_TRACE(road.name);
            const RoadRead got = road.read("bad.csv");
            EXPECT_FALSE(got.df);
            for (const QString& part : c.error_parts)
                EXPECT_TRUE(got.error.contains(part)) << got.error.toStdString();
        }
    }
}

// A record longer than the record limit, the header too, is refused on every road naming the line
// it starts on, also in what quick upload sent to the node; a record of exactly the limit reads
// alike on every road, also where the sample holds it with its header, or writes it larger (a
// quote inside an unquoted field is quoted and doubled). The limit lowered here is the sample's
// cap too, as it is at its 256 MB.
TEST_F(CsvRoadsTest, ARecordPastTheLimitIsRefusedOnEveryRoadNamingItsLine)
{
    constexpr int LIMIT = 64 * 1024;
    const CsvRecordLimit::Override limit(LIMIT);
    const std::string past(LIMIT + 1, 'x');
    const std::string height = "5'11\"";  // a quote inside an unquoted field
    const struct {
        const char* name;
        std::string bytes;
        qint64 line;  // of the record too large; 0: none
        qint64 rows = 0;  // else: the rows read, and the size of the first cell
        qsizetype cell_0_0 = 0;
    } cases[] = {
        {"a header past the limit", past + "\n1\n", 1},
        {"a row without a line end", "a,b\n1,2\n3," + past, 3},
        {"a quote never closed", "a,b\n1,\"" + past, 2},
        {"a row past the limit before small ones", "a,b\n" + past + "\n1,2\n", 2},
        {"a row of the limit", "a,b\n" + std::string(LIMIT - 2, 'x') + ",y\n", 0, 1, LIMIT - 2},
        {"a row of the limit, CRLF", "a,b\r\n" + std::string(LIMIT - 2, 'x') + ",y\r\n", 0, 1, LIMIT - 2},
        {"a row of the limit at the end of the file", "a,b\n" + std::string(LIMIT - 2, 'x') + ",y", 0, 1, LIMIT - 2},
        {"a row of the limit written larger", "a,b\n" + height + std::string(LIMIT - 7, 'x') + ",y\n", 0, 1,
         LIMIT - 2},
        {"a header of the limit and a row", std::string(LIMIT - 2, 'h') + ",b\n1,2\n", 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("large.csv", c.bytes);
        write(dir.filePath("node/uploads/large.csv"), c.bytes);
        const QString error = QStringLiteral("The record starting on line %1 is larger than 64 KB").arg(c.line);
        std::vector<Road> every = roads;
        every.push_back({"what quick upload sent, loaded", [this](const QString& name) {
                             return load(top_1000(std::make_shared<NodeFileConnConf>("/home/ubuntu/uploads/" + name)),
                                         node);
                         }});
        for (const Road& road : every) {
            SCOPED_TRACE(road.name);
            const RoadRead got = road.read("large.csv");
            if (c.line == 0) {
                ASSERT_TRUE(got.df) << got.error.toStdString();
                EXPECT_EQ(got.df->row_count(), c.rows);
                EXPECT_EQ(got.df->cell(0, 0).toString().size(), c.cell_0_0);
            } else {
                EXPECT_FALSE(got.df);
                EXPECT_TRUE(got.error.contains(error)) << got.error.toStdString();
            }
        }
    }
    // A worksheet holding a value of the limit, uploaded and loaded from the node, reads alike.
    put("large.csv", "a\n" + std::string(LIMIT, 'v') + "\n");
    const RoadRead loaded = load(top_1000(std::make_shared<LocalFileConnConf>(local("large.csv"))), nullptr);
    ASSERT_TRUE(loaded.df) << loaded.error.toStdString();
    loaded.df->to_csv_file(dir.filePath("node/uploads/large.csv"));
    const RoadRead uploaded =
        load(top_1000(std::make_shared<NodeFileConnConf>("/home/ubuntu/uploads/large.csv")), node);
    ASSERT_TRUE(uploaded.df) << uploaded.error.toStdString();
    expect_same_table(*uploaded.df, *loaded.df);
    // Rows that fewer rows would bring within the sample's cap: asked for.
    put("rows.csv", "a\n" + std::string(LIMIT / 2, 'r') + "\n" + std::string(LIMIT / 2, 's') + "\n");
    const RoadRead two = load(top_1000(std::make_shared<NodeFileConnConf>("/home/ubuntu/data/rows.csv")), node);
    EXPECT_FALSE(two.df);
    EXPECT_TRUE(two.error.endsWith("would be larger than 64 KB; ask for fewer rows")) << two.error.toStdString();
}

// A read that runs out of memory tells the user so in a sentence on every road, never by the
// name of the exception.
TEST_F(CsvRoadsTest, RunningOutOfMemoryReadsAsASentenceOnEveryRoad)
{
    put("rows.csv", "a,b\n1,2\n");
    const ReadBuffer::RoomLimit no_room(1024);  // every file's first block is refused
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const RoadRead got = road.read("rows.csv");
        EXPECT_FALSE(got.df);
        EXPECT_TRUE(got.error.startsWith("There is not enough memory to read ")) << got.error.toStdString();
        EXPECT_TRUE(got.error.endsWith("rows.csv: ask for fewer rows")) << got.error.toStdString();
    }
}
