// The local test node's answers to connection tests and previews of the database kinds, on
// SQLite, PostgreSQL and MariaDB: what succeeds, each refusal and failure, previews by method,
// refused writes, and requests from several threads at once.

#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/preview_frame.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/socket_link.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"
#include "tests/support/log_capture.h"
#include "tests/support/peak_memory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <functional>
#include <limits>
#include <thread>
#include <vector>

using namespace korvanecore;
using local_node::SqlFlavour;

namespace {

constexpr int ROWS = 30;

std::vector<qint64> ids_of(const PreviewResponse& reply)
{
    return ids_in_csv(reply.csv_str);
}

QString closed_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return QString::number(server.serverPort());  // closed again when `server` goes
}

// A local test node whose folder holds the fixture's SQLite file, with one worker, and a table
// `numbers` of ids 1..ROWS in the flavour's database.
class NodeDatabaseServiceTest : public TestDatabaseFixture {
protected:
    void SetUp() override
    {
        TestDatabaseFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        root = QDir::cleanPath(dir.path());
        node = std::make_shared<LocalTestCloudNode>(root);
        const auto created = manager.create_worker(node);
        ASSERT_TRUE(created.op_result.success);
        worker = created.client;
        numbers = create_numbers(ROWS);
    }

    // The form's fields that reach the fixture's database; `changes` replace some of them.
    QMap<QString, QString> fields(const QMap<QString, QString>& changes = {}) const
    {
        QMap<QString, QString> out;
        if (flavour() == SqlFlavour::SQLITE) {
            out["db_file_path"] = "/home/ubuntu/" + QFileInfo(target.database).fileName();
        } else {
            out = {{"host", target.host},
                   {"port", QString::number(target.port)},
                   {"database", target.database},
                   {"user", target.user},
                   {"password", target.password}};
        }
        for (auto it = changes.begin(); it != changes.end(); ++it)
            out[it.key()] = it.value();
        return out;
    }

    const ConnConfClass& kind_class() const
    {
        switch (flavour()) {
        case SqlFlavour::SQLITE: return SqLiteConnConf::conn_conf_class();
        case SqlFlavour::POSTGRESQL: return PostgreSQLConnConf::conn_conf_class();
        case SqlFlavour::MYSQL: return MYSQLConnConf::conn_conf_class();
        }
        return SqLiteConnConf::conn_conf_class();
    }

    std::shared_ptr<RelationalConnConf> conf(const QString& query, const QMap<QString, QString>& changes = {},
                                             const ConnConfClass* klass = nullptr) const
    {
        return (klass ? *klass : kind_class()).make({.bypass_validation = true, .sql_query = query, .fields = fields(changes)});
    }

    std::shared_ptr<PreviewResponse> preview(std::shared_ptr<RelationalConnConf> c,
                                             std::optional<QString> method = std::nullopt,
                                             std::optional<qint64> rows = std::nullopt)
    {
        c->sampling_method = std::move(method);
        c->sample_size = rows;
        const auto reply = std::dynamic_pointer_cast<PreviewResponse>(
            manager.get_response(PreviewRequest{.conn_conf = std::move(c)}, worker));
        EXPECT_TRUE(reply) << "a preview is answered with a PreviewResponse";
        return reply ? reply : std::make_shared<PreviewResponse>();
    }

    OPResult test_connection(std::shared_ptr<RelationalConnConf> c)
    {
        return manager.get_op_result(TestRelationalConnRequest{.conn_conf = std::move(c)}, worker);
    }

    QString ordered() const { return "SELECT id, name FROM " + numbers + " ORDER BY id"; }

    QString root;
    std::shared_ptr<LocalTestCloudNode> node;
    local_node::LocalTestNodeAPIManager manager;
    std::shared_ptr<WebSocketClient> worker;
    QString numbers;
};

// What only a server has.
class NodeDatabaseServerTest : public NodeDatabaseServiceTest {};

TEST_P(NodeDatabaseServiceTest, AConnectionTestReachesTheDatabase)
{
    const OPResult result = test_connection(conf({}));
    EXPECT_TRUE(result.success) << result.to_text().toStdString();
    EXPECT_TRUE(result.msg.value_or("").startsWith("Connected to ")) << result.to_text().toStdString();
    if (flavour() == SqlFlavour::SQLITE) {
        EXPECT_EQ(result.msg.value_or(""), "Connected to SQLite database " + fields()["db_file_path"]);
    }
}

TEST_P(NodeDatabaseServerTest, FailedConnectionTestsCarryTheDriversTextAndNoPassword)
{
    LogCapture log;
    const bool pg = flavour() == SqlFlavour::POSTGRESQL;
    struct Case {
        const char* what;
        QMap<QString, QString> changes;
        QString expected;
    };
    const Case cases[] = {
        {"wrong password", {{"password", "Wr0ng-" + target.password}},
         pg ? "password authentication failed" : "Access denied"},
        {"unknown database", {{"database", "no_such_database"}}, "no_such_database"},
        {"no server", {{"port", closed_port()}}, pg ? "Connection refused" : "Can't connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OPResult result = test_connection(conf({}, c.changes));
        EXPECT_TRUE(result.error());
        EXPECT_TRUE(result.msg.value_or("").contains(c.expected)) << result.to_text().toStdString();
        EXPECT_TRUE(result.details.value_or("").contains(target.host)) << result.to_text().toStdString();
        EXPECT_FALSE(result.to_text().contains(target.password));
        EXPECT_FALSE(result.to_text().contains(c.changes.value("password", "<none>")));
    }
    for (const auto& record : log.records())
        EXPECT_FALSE(record.text.contains(target.password)) << record.text.toStdString();
}

TEST_P(NodeDatabaseServiceTest, EachSamplingMethodPreviewsTheRightRows)
{
    struct Case {
        std::optional<QString> method;
        std::optional<qint64> rows;
        std::vector<qint64> ids;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, id_range(1, ROWS)},  // TOP 1000 by default
        {"top", 4, id_range(1, 4)},
        {"Bottom", 3, id_range(28, 30)},
        {"ALL", 1, id_range(1, ROWS)},
        {"random", 100, id_range(1, ROWS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.value_or("<absent>").toStdString());
        const auto reply = preview(conf(ordered()), c.method, c.rows);
        ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
        EXPECT_TRUE(reply->csv_str.startsWith("id,name\n"));
        EXPECT_EQ(ids_of(*reply), c.ids);
        ASSERT_TRUE(reply->selection_stats);
        EXPECT_EQ(reply->selection_stats->total_rows, ROWS);
        EXPECT_FALSE(reply->op_result.msg) << "a counted total has no note";
        EXPECT_GT(reply->selection_stats->size_per_row, 0);
    }
    const std::vector<qint64> random = ids_of(*preview(conf(ordered()), "RANDOM", 5));
    EXPECT_EQ(random.size(), 5u);
    EXPECT_TRUE(std::is_sorted(random.begin(), random.end()));

    const auto unknown = preview(conf(ordered()), "MIDDLE", 5);
    EXPECT_TRUE(unknown->op_result.error());
    EXPECT_TRUE(unknown->op_result.msg.value_or("").contains("Unknown sampling method"));
}

TEST_P(NodeDatabaseServiceTest, WritesAndSecondStatementsAreRefusedAndTheDataStays)
{
    struct Case {
        QString query;
        QString expected;  // part of the message; empty: any failure (the database's own text)
    };
    const QString read_only = local_node::NotPreviewableError::MESSAGE;
    const Case cases[] = {
        {"DELETE FROM " + numbers, read_only},
        {"DROP TABLE " + numbers, read_only},
        {"SELECT 1 AS one; DELETE FROM " + numbers, "more than one statement"},
        {"  ;  -- nothing", "No SQL query was given"},
        {"SELEC id FROM " + numbers, "syntax"},  // the database's own syntax error
        {"SELECT 1)", "The parentheses of the query do not pair up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const auto reply = preview(conf(c.query), "TOP", 10);
        EXPECT_TRUE(reply->op_result.error());
        EXPECT_FALSE(reply->op_result.msg.value_or("").isEmpty());
        if (!c.expected.isEmpty()) {
            EXPECT_TRUE(reply->op_result.msg.value_or("").contains(c.expected))
                << reply->op_result.msg.value_or("").toStdString();
        }
        EXPECT_TRUE(reply->csv_str.isEmpty());
    }
    EXPECT_EQ(count(numbers), ROWS);
}

TEST_P(NodeDatabaseServiceTest, TheCustomKindReachesTheDatabaseThroughItsQtDriver)
{
    const QString driver = local_node::qt_driver_name(flavour());
    QMap<QString, QString> custom = fields({{"driver", driver}});
    if (flavour() == SqlFlavour::SQLITE)
        custom = {{"driver", driver}, {"database", fields()["db_file_path"]}};
    const auto c = CustomDBConnConf::conn_conf_class().make(
        {.bypass_validation = true, .sql_query = ordered(), .fields = custom});
    EXPECT_TRUE(test_connection(c).success) << test_connection(c).to_text().toStdString();
    const auto reply = preview(c, "TOP", 2);
    EXPECT_EQ(ids_of(*reply), id_range(1, 2)) << reply->op_result.to_text().toStdString();
    if (flavour() == SqlFlavour::POSTGRESQL) {
        const auto redshift = conf(ordered(), {}, &RedshiftConnConf::conn_conf_class());
        EXPECT_EQ(ids_of(*preview(redshift, "BOTTOM", 1)), id_range(ROWS, ROWS)) << "Redshift speaks PostgreSQL";
    }
}

TEST_P(NodeDatabaseServiceTest, PreviewsFromSeveralThreadsAtOnceGetTheirOwnRows)
{
    constexpr int THREADS = 8;
    std::vector<std::vector<qint64>> got(THREADS);
    std::vector<QString> errors(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        auto c = conf(ordered());
        c->sampling_method = t % 2 ? "BOTTOM" : "TOP";
        c->sample_size = t + 1;
        threads.emplace_back([&, t, c] {
            for (int round = 0; round < 3; ++round) {
                const auto reply =
                    std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(PreviewRequest{.conn_conf = c}, worker));
                if (!reply->op_result.success)
                    errors[t] = reply->op_result.to_text();
                got[t] = ids_of(*reply);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(errors[t], QString()) << "thread " << t;
        EXPECT_EQ(got[t], t % 2 ? id_range(ROWS - t, ROWS) : id_range(1, t + 1)) << "thread " << t;
    }
}

// A statement that writes or returns no rows gets the read-only message; one that returns rows
// and that the server refuses in the read-only transaction (a function that writes, nextval())
// gets the server's own reason; one that returns rows but is not sampled says what is. The data
// stays.
TEST_P(NodeDatabaseServerTest, StatementsThatWriteGetTheReadOnlyTextsAndTheDataStays)
{
    const bool pg = flavour() == SqlFlavour::POSTGRESQL;
    const QString wipe = unique_name("wipe");
    const QString sequence = unique_name("seq");
    if (pg)
        exec({"CREATE FUNCTION " + wipe + "() RETURNS INTEGER LANGUAGE sql AS 'DELETE FROM " + numbers + "; SELECT 1'",
              "CREATE SEQUENCE " + sequence});
    else
        exec({"CREATE FUNCTION " + wipe + "() RETURNS INTEGER MODIFIES SQL DATA BEGIN DELETE FROM " + numbers +
              "; RETURN 1; END"});
    const QString read_only = local_node::NotPreviewableError::MESSAGE;
    const QString refused = "The preview runs read-only, and the database refused the statement:\n";
    const QString pg_delete = refused + "ERROR:  cannot execute DELETE in a read-only transaction\nCONTEXT:  SQL function \"" +
                              wipe + "\" statement 1\n(25006)";
    const QString maria_refused = refused + "Cannot execute statement in a READ ONLY transaction";
    struct Case {
        SqlFlavour flavour;
        QString statement;
        QString message;  // the whole of it
    };
    const Case cases[] = {
        {SqlFlavour::POSTGRESQL, "SELECT " + wipe + "() AS n", pg_delete},
        {SqlFlavour::POSTGRESQL, "SELECT id, " + wipe + "() FROM " + numbers, pg_delete},
        {SqlFlavour::POSTGRESQL, "SELECT nextval('" + sequence + "')",
         refused + "ERROR:  cannot execute nextval() in a read-only transaction\n(25006)"},
        {SqlFlavour::POSTGRESQL, "DELETE FROM " + numbers + " WHERE id > 1", read_only},
        {SqlFlavour::POSTGRESQL, "DELETE FROM " + numbers + " WHERE id > 1 RETURNING id", read_only},
        {SqlFlavour::POSTGRESQL, "UPDATE " + numbers + " SET name = 'x'", read_only},
        {SqlFlavour::POSTGRESQL, "WITH gone AS (DELETE FROM " + numbers + " RETURNING id) SELECT * FROM gone", read_only},
        {SqlFlavour::POSTGRESQL,
         "WITH moved AS (UPDATE " + numbers + " SET id = id + 100 RETURNING id) SELECT count(*) FROM moved", read_only},
        {SqlFlavour::MYSQL, "SELECT " + wipe + "() AS n", maria_refused},
        {SqlFlavour::MYSQL, "SELECT id, " + wipe + "() FROM " + numbers, maria_refused},
        {SqlFlavour::MYSQL, "DELETE FROM " + numbers + " WHERE id > 1", read_only},
        {SqlFlavour::MYSQL, "UPDATE " + numbers + " SET name = 'x'", read_only},
        {SqlFlavour::MYSQL, "SET STATEMENT max_statement_time=5 FOR SELECT 1",
         "The preview runs read-only and samples a statement that begins with SELECT, WITH, VALUES or TABLE, or SHOW, "
         "EXPLAIN and DESCRIBE as they stand; this one begins with SET"},
    };
    int checked = 0;
    for (const Case& c : cases) {
        if (c.flavour != flavour())
            continue;
        SCOPED_TRACE(c.statement.toStdString());
        ++checked;
        for (const char* method : {"TOP", "BOTTOM", "ALL"}) {
            const auto reply = preview(conf(c.statement), method, 10);
            EXPECT_TRUE(reply->op_result.error());
            EXPECT_EQ(reply->op_result.msg.value_or(""), c.message);
            EXPECT_TRUE(reply->csv_str.isEmpty());
        }
    }
    EXPECT_GT(checked, 0);
    exec({"DROP FUNCTION " + wipe + (pg ? "()" : "")});
    if (pg) {
        EXPECT_EQ(first_value("SELECT nextval('" + sequence + "')").toLongLong(), 1) << "the sequence never moved";
        exec({"DROP SEQUENCE " + sequence});
    }
    EXPECT_EQ(count(numbers), ROWS);
    EXPECT_EQ(ids_of(*preview(conf(ordered()), "ALL")), id_range(1, ROWS));
}

TEST_P(NodeDatabaseServiceTest, TheLargestRowsCountPreviewsEveryRow)
{
    for (const char* method : {"TOP", "BOTTOM", "RANDOM"}) {
        SCOPED_TRACE(method);
        const auto reply = preview(conf(ordered()), method, std::numeric_limits<qint64>::max());
        ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
        EXPECT_EQ(ids_of(*reply), id_range(1, ROWS));
        EXPECT_EQ(reply->selection_stats->total_rows, ROWS);
    }
}

TEST_P(NodeDatabaseServiceTest, AnEmptyTextAndNullStayApartInThePreviewsTable)
{
    const bool maria = flavour() == SqlFlavour::MYSQL;
    QString kinds_table;
    if (maria) {
        kinds_table = create_table("kinds", "s SET('a', 'b'), e ENUM('', 'a'), v VARCHAR(5), w VARCHAR(5)");
        exec({"INSERT INTO " + kinds_table + " VALUES ('', '', '', NULL)"});
    }
    const QString null_text = flavour() == SqlFlavour::POSTGRESQL ? "NULL::text" : "NULL";
    const QVariant empty = QString("");
    const QVariant null;
    struct Case {
        QString query;
        std::vector<QVariant> cells;  // the row's cells: an empty text is a non-null empty QString
    };
    std::vector<Case> cases = {
        {"SELECT '' AS e, " + null_text + " AS n, 'x' AS t", {empty, null, QString("x")}},
        {"SELECT " + null_text + " AS n, '' AS e", {null, empty}},
        {"SELECT '' AS e", {empty}},
        {"SELECT " + null_text + " AS n", {null}},
    };
    if (maria)
        cases.push_back({"SELECT s, e, v, w FROM " + kinds_table, {empty, empty, empty, null}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        for (const char* method : {"TOP", "ALL", "BOTTOM", "RANDOM"}) {
            SCOPED_TRACE(method);
            const auto reply = preview(conf(c.query), method, 10);
            ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
            const auto df = preview_frame(*reply);
            ASSERT_EQ(df->row_count(), 1);
            ASSERT_EQ(df->column_count(), static_cast<int>(c.cells.size()));
            for (int column = 0; column < df->column_count(); ++column) {
                SCOPED_TRACE(column);
                EXPECT_EQ(df->is_missing(0, column), c.cells[column].isNull());
                EXPECT_EQ(df->cell(0, column).isNull(), c.cells[column].isNull());
                EXPECT_EQ(df->cell(0, column).toString(), c.cells[column].toString());
            }
        }
    }
}

// An empty text costs the answer a bit beside its comma: 100,000 rows of 64 empty texts take
// about the memory of as many NULLs, and every cell is marked.
TEST_P(NodeDatabaseServiceTest, EmptyTextsCostAboutWhatNullsDo)
{
    constexpr qint64 MANY = 100000;
    constexpr int COLUMNS = 64;
    const auto query = [&](const QString& value) {
        QStringList columns;
        for (int i = 1; i <= COLUMNS; ++i)
            columns << QStringLiteral("%1 AS c%2").arg(value).arg(i);
        switch (flavour()) {
        case SqlFlavour::SQLITE:
            return QStringLiteral("WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < %1) "
                                  "SELECT %2 FROM g")
                .arg(MANY)
                .arg(columns.join(", "));
        case SqlFlavour::POSTGRESQL: return QStringLiteral("SELECT %2 FROM generate_series(1, %1)").arg(MANY).arg(columns.join(", "));
        case SqlFlavour::MYSQL: return QStringLiteral("SELECT %2 FROM seq_1_to_%1").arg(MANY).arg(columns.join(", "));
        }
        return QString();
    };
    const auto growth = [&](const QString& value, const std::function<void(const PreviewResponse&)>& check) {
        PeakMemory peak;
        EXPECT_TRUE(peak.reset());
        {
            const auto reply = preview(conf(query(value)), "TOP", MANY);
            EXPECT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
            EXPECT_EQ(reply->selection_stats.value_or(SelectionStats{}).total_rows, MANY);
            check(*reply);
        }
        return peak.growth();
    };
    const qint64 nulls = growth(flavour() == SqlFlavour::POSTGRESQL ? "NULL::text" : "NULL", [](const PreviewResponse& r) {
        for (const RowBits& marks : r.empty_texts.value_or(std::vector<RowBits>()))
            EXPECT_TRUE(marks.empty());
    });
    const qint64 empties = growth("''", [](const PreviewResponse& r) {
        const std::vector<RowBits> marks = r.empty_texts.value_or(std::vector<RowBits>());
        ASSERT_EQ(marks.size(), static_cast<size_t>(COLUMNS));
        for (const RowBits& column : marks) {
            EXPECT_TRUE(column.contains(0) && column.contains(MANY / 2) && column.contains(MANY - 1));
            EXPECT_FALSE(column.contains(MANY));
            EXPECT_LE(column.bytes(), MANY / 8 + 64);
        }
    });
    if (PeakMemory::FIGURES_HOLD) {
        // 8 bytes a cell would be 51 MB, and a copy of them as many again.
        EXPECT_LT(empties - nulls, 16 * 1024 * 1024) << "empty texts " << empties << ", NULLs " << nulls;
    }
}

TEST_P(NodeDatabaseServerTest, AFirstWordThatDependsOnTheServersVersionIsRefusedAndTheGlobalStays)
{
    if (flavour() != SqlFlavour::MYSQL)
        return;  // versioned comments are MariaDB's
    const auto global = [&] {
        const auto reply = preview(conf("SELECT @@GLOBAL.max_connections AS m"), "ALL");
        EXPECT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
        const std::vector<qint64> values = ids_of(*reply);
        return values.size() == 1 ? values.front() : -1;
    };
    const qint64 before = global();
    ASSERT_GT(before, 7);
    for (const char* text : {"/*M!999999 SHOW */ SET GLOBAL max_connections = 7",
                             "/*!999999 SHOW */ SET GLOBAL max_connections = 7"}) {
        SCOPED_TRACE(text);
        const auto reply = preview(conf(text), "TOP", 10);
        EXPECT_TRUE(reply->op_result.error());
        EXPECT_TRUE(reply->op_result.msg.value_or("").contains("depends on the server's version"))
            << reply->op_result.to_text().toStdString();
        EXPECT_EQ(global(), before);
    }
    exec({QStringLiteral("SET GLOBAL max_connections = %1").arg(before)});  // as it was, whatever happened
}

INSTANTIATE_TEST_SUITE_P(Databases, NodeDatabaseServiceTest, SCOUT_ALL_FLAVOURS);
INSTANTIATE_TEST_SUITE_P(Servers, NodeDatabaseServerTest, SCOUT_SERVER_FLAVOURS);

// What needs no server.
class NodeWithoutServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = QDir::cleanPath(dir.path()) + "/node";
        QDir().mkpath(root + "/databases");
        const auto created = manager.create_worker(std::make_shared<LocalTestCloudNode>(root));
        worker = created.client;
    }

    std::shared_ptr<PreviewResponse> preview(const QString& db_file, const QString& query, qint64 rows)
    {
        auto conf = SqLiteConnConf::conn_conf_class().make(
            {.bypass_validation = true, .sql_query = query, .fields = {{"db_file_path", db_file}}});
        conf->sample_size = rows;
        return std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(PreviewRequest{.conn_conf = conf}, worker));
    }

    OPResult test(const ConnConfClass& klass, const QMap<QString, QString>& fields)
    {
        return manager.get_op_result(
            TestRelationalConnRequest{.conn_conf = klass.make({.bypass_validation = true, .fields = fields})}, worker);
    }

    QTemporaryDir dir;
    QString root;
    local_node::LocalTestNodeAPIManager manager;
    std::shared_ptr<WebSocketClient> worker;
};

TEST_F(NodeWithoutServerTest, KindsWithoutAServerOnTheNodeSaySo)
{
    struct Case {
        const ConnConfClass& klass;
        QString name;
    };
    const Case cases[] = {
        {MSSQLConnConf::conn_conf_class(), "SQL Server"},
        {OracleConnConf::conn_conf_class(), "Oracle"},
        {SnowflakeConnConf::conn_conf_class(), "Snowflake"},
        {AthenaConnConf::conn_conf_class(), "Athena"},
        {HiveHadoopConnConf::conn_conf_class(), "Hive / Hadoop"},
        {ElasticSearchConnConf::conn_conf_class(), "Elasticsearch"},
        {AWSElasticSearchConnConf::conn_conf_class(), "AWS Elasticsearch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        for (const RpcRequest& request :
             {RpcRequest(TestRelationalConnRequest{.conn_conf = c.klass.make_empty()}),
              RpcRequest(PreviewRequest{.conn_conf = c.klass.make({.bypass_validation = true, .sql_query = "select 1"})})}) {
            const OPResult result = manager.get_op_result(request, worker);
            EXPECT_TRUE(result.error());
            EXPECT_EQ(result.msg.value_or(""), "The local test node has no " + c.name + " server");
        }
    }
}

TEST_F(NodeWithoutServerTest, SQLiteFilesOutsideTheNodeFolderOrMissingAreRefused)
{
    QFile outside(QDir::cleanPath(dir.path()) + "/outside.db");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    struct Case {
        QString path;
        QString expected;
    };
    const Case cases[] = {
        {outside.fileName(), "outside"},
        {"/home/ubuntu/../outside.db", ".."},
        {"", "No database file was given"},
        {"/home/ubuntu/databases/missing.db", "unable to open"},
        {"/home/ubuntu/databases", {}},  // a folder: the database's own text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const OPResult result = test(SqLiteConnConf::conn_conf_class(), {{"db_file_path", c.path}});
        EXPECT_TRUE(result.error());
        EXPECT_FALSE(result.msg.value_or("").isEmpty());
        EXPECT_TRUE(result.msg.value_or("").contains(c.expected)) << result.to_text().toStdString();
        if (c.path.startsWith("/home/ubuntu/databases")) {
            EXPECT_EQ(result.details.value_or(""), "Tried the SQLite database " + c.path) << "the node path as typed";
        }
    }
    EXPECT_FALSE(QFileInfo::exists(root + "/databases/missing.db")) << "a connection test must not create a database";
    const OPResult odbc = test(CustomDBConnConf::conn_conf_class(), {{"driver", "QODBC"}, {"database", "x"}});
    EXPECT_EQ(odbc.msg.value_or(""), "The local test node has no Qt SQL driver QODBC; it connects through QSQLITE, QPSQL "
                                     "and QMYSQL");
}

TEST_F(NodeWithoutServerTest, ATopPreviewOfALargeSQLiteResultCountsItWithinItsBudget)
{
    {
        QFile db(root + "/databases/empty.db");  // an empty file is an empty SQLite database
        ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    }
    const QString numbers = "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < %1) SELECT x FROM g";
    struct Case {
        qint64 result_rows;
        qint64 sample_rows;
        qint64 total;
        bool exact;
    };
    const Case cases[] = {
        {9'000, 10, 9'000, true},
        {200'000, 1'000, 200'000, true},  // counted well within the budget, also in a sanitizer build under load
        {1'000'000'000, 1'000, 1'001, false},  // the count is given up: the rows seen, said so
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 of %2").arg(c.sample_rows).arg(c.result_rows).toStdString());
        QElapsedTimer timer;
        timer.start();
        const auto reply = preview("databases/empty.db", numbers.arg(c.result_rows), c.sample_rows);
        ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
        EXPECT_EQ(DataFrame::from_csv(reply->csv_str)->row_count(), c.sample_rows);
        EXPECT_EQ(reply->selection_stats->total_rows, c.total);
        EXPECT_EQ(reply->op_result.msg.has_value(), !c.exact) << "a lower bound says so";
        if (!c.exact) {
            EXPECT_TRUE(reply->op_result.msg.value_or("").contains("at least 1,001 rows"))
                << reply->op_result.msg.value_or("").toStdString();
            EXPECT_TRUE(reply->selection_stats->total_rows_at_least);
            EXPECT_LT(timer.elapsed(), 10'000) << "the count keeps to its budget";
        }
    }
}

// The answer carries every character of a value: a NUL inside a text neither cuts the value nor
// the rows after it.
TEST_F(NodeWithoutServerTest, ANulInsideATextValueIsKeptWithTheRowsAfterIt)
{
    {
        QFile db(root + "/databases/empty.db");
        ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    }
    const auto reply = preview("databases/empty.db", "SELECT 'a' || char(0) || 'b' AS t UNION ALL SELECT 'c'", 10);
    ASSERT_TRUE(reply->op_result.success) << reply->op_result.to_text().toStdString();
    const auto df = DataFrame::from_csv(reply->csv_str);
    ASSERT_EQ(df->row_count(), 2);
    EXPECT_EQ(df->cell(0, 0).toString(), "a" + QString(QChar(0)) + "b");
    EXPECT_EQ(df->cell(1, 0).toString(), "c");
}

}  // namespace
