// Statements that do not end: the node's time limit on every flavour, stop_all cancelling a
// running statement on its server, and the watchdog that does both.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/socket_link.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "host_interfaces/local_node/statement_watchdog.h"
#include "tests/local_node/test_databases.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace korvanecore;
using local_node::SqlFlavour;
using local_node::StatementWatchdog;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Steady-clock time since `start`, in seconds as a double, so 1250 ms gives 1.25; a change of the
// system clock cannot skew the timings the tests check.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A local test node (time limit 1 s) reaching the fixture's database, and a second connection
// of the test's own to watch the server's running statements.
class StatementTimeLimitTest : public TestDatabaseFixture {
protected:
    void SetUp() override
    {
        TestDatabaseFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The worker is created on a LocalTestCloudNode rooted at the fixture's directory, and the
        // manager's statement time limit is then set to 1 s for every preview below.
        const auto created = manager.create_worker(std::make_shared<LocalTestCloudNode>(QDir::cleanPath(dir.path())));
        ASSERT_TRUE(created.op_result.success);
        worker = created.client;
        manager.set_statement_time_limit_seconds(1);
        // "slow_" plus the first 12 of the UUID's 32 hex digits, so the statements of one test can
        // be told apart from any other connection's on a shared server.
        marker = "slow_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    }

    void TearDown() override
    {
        // The watch connection exists only if running_on_server was called; it is closed before
        // its name is removed from Qt's list of connections.
        if (!_watch_name.isEmpty()) {
            QSqlDatabase::database(_watch_name, false).close();
            QSqlDatabase::removeDatabase(_watch_name);
        }
        TestDatabaseFixture::TearDown();
    }

    // A statement that runs far longer than any bound below, its one column named `marker`.
    QString slow_query() const
    {
        // SQLite has no sleep function, so a recursive count to four billion keeps it busy, while
        // the servers sleep 30 s; either outlasts every limit the tests wait for. The marker as
        // column alias puts it in the statement text the server lists.
        switch (flavour()) {
        case SqlFlavour::SQLITE:
            return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000000000) "
                   "SELECT max(x) AS " + marker + " FROM c";
        case SqlFlavour::POSTGRESQL: return "SELECT pg_sleep(30) AS " + marker;
        case SqlFlavour::MYSQL: return "SELECT SLEEP(30) AS " + marker;
        }
        // Reached only for a value outside the three flavours, so the function never ends without
        // a return.
        return {};
    }

    std::shared_ptr<RpcResponse> preview(const QString& query, std::optional<QString> request_id = std::nullopt)
    {
        // Blocks until the worker answers; `request_id` is the name cancel_request uses to reach
        // this one request.
        return manager.get_response(PreviewRequest{.conn_conf = node_conf(query), .request_id = std::move(request_id)},
                                    worker);
    }

    // The server's statements of other connections that hold `marker`; -1 on SQLite.
    int running_on_server()
    {
        // SQLite runs inside the node, so there is no server list to ask; -1 never equals a wanted
        // count.
        if (flavour() == SqlFlavour::SQLITE)
            return -1;
        // Opened once on first use and reused by every later poll of the same test.
        if (_watch_name.isEmpty()) {
            _watch_name = "watch-" + marker;
            QSqlDatabase db = QSqlDatabase::addDatabase(local_node::qt_driver_name(flavour()), _watch_name);
            db.setHostName(target.host);
            db.setPort(target.port);
            db.setDatabaseName(target.database);
            db.setUserName(target.user);
            db.setPassword(target.password);
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
        }
        // The count query's own LIKE pattern holds the marker, so each query excludes its own
        // session (pg_backend_pid, CONNECTION_ID) or it would always count itself.
        const QString sql = flavour() == SqlFlavour::POSTGRESQL
                                ? "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> "
                                  "pg_backend_pid() AND query LIKE '%" + marker + "%'"
                                : "SELECT count(*) FROM information_schema.processlist WHERE command = 'Query' AND "
                                  "id <> CONNECTION_ID() AND info LIKE '%" + marker + "%'";
        QSqlQuery query(QSqlDatabase::database(_watch_name, false));
        // A failed query counts as -1, which matches no wanted count, so server_reaches waits out
        // its limit and returns false.
        if (!query.exec(sql) || !query.next()) {
            ADD_FAILURE() << query.lastError().text().toStdString();
            return -1;
        }
        return query.value(0).toInt();
    }

    // Waits up to `limit` for the server to run (or no longer run) the slow statement.
    bool server_reaches(int wanted, std::chrono::milliseconds limit)
    {
        // Polls every 50 ms; the check after the loop catches a count reached during the last
        // sleep.
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (running_on_server() == wanted)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return running_on_server() == wanted;
    }

    local_node::LocalTestNodeAPIManager manager;
    std::shared_ptr<WebSocketClient> worker;
    QString marker;

private:
    QString _watch_name;
};

TEST_P(StatementTimeLimitTest, AStatementPastTheTimeLimitEndsWithItsMessage)
{
    const auto start = Clock::now();
    const auto reply = preview(slow_query());
    const double took = seconds_since(start);

    EXPECT_TRUE(reply->op_result.error());
    EXPECT_EQ(reply->op_result.msg.value_or(""),
              "The query did not finish within 1 s (the local test node's time limit for a statement) and was cancelled");
    EXPECT_FALSE(reply->op_result.to_text().contains("_scout")) << "no text of the node's wrapping";
    // At least 0.9 s leaves slack for timer rounding around the 1 s limit; under 5 s shows the 30
    // s sleep was not waited out.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 5.0);
    if (flavour() != SqlFlavour::SQLITE) {
        // Checks that the server really stopped the statement, not only that the node gave up
        // waiting for it.
        EXPECT_TRUE(server_reaches(0, 2s)) << "the statement still runs on the server";
    }

    // The limit is per statement: a quick query on the same node still answers.
    const auto quick = preview("SELECT 1 AS one");
    EXPECT_TRUE(quick->op_result.success) << quick->op_result.to_text().toStdString();
}

TEST_P(StatementTimeLimitTest, StopAllCancelsTheRunningStatementOnTheServer)
{
    // A 60 s limit makes sure the time limit cannot be what ends the statement; the message below
    // tells the two causes apart.
    manager.set_statement_time_limit_seconds(60);
    auto answer = std::async(std::launch::async, [this] { return preview(slow_query()); });
    if (flavour() == SqlFlavour::SQLITE) {
        std::this_thread::sleep_for(500ms);
    } else {
        // Waits until the server lists the statement, so stop_all meets one that is really
        // running.
        ASSERT_TRUE(server_reaches(1, 5s)) << "the slow statement never ran on the server";
    }
    ASSERT_EQ(answer.wait_for(0s), std::future_status::timeout) << "the slow statement ended by itself";

    const auto stop = Clock::now();
    manager.stop_all();
    // Waits at most 2 s for the reply, timing it from the call to stop_all.
    const bool answered = answer.wait_for(2s) == std::future_status::ready;
    const double took = seconds_since(stop);
    ASSERT_TRUE(answered) << "stop_all left the statement running";
    EXPECT_LT(took, 2.0);

    const auto reply = answer.get();
    EXPECT_TRUE(reply->op_result.error());
    EXPECT_EQ(reply->op_result.msg.value_or(""), "The local test node stopped; the query was cancelled");
    if (flavour() != SqlFlavour::SQLITE) {
        EXPECT_TRUE(server_reaches(0, 1s)) << "the statement still runs on the server";
    }
}

TEST_P(StatementTimeLimitTest, ACancelledRequestEndsItsOwnStatementOnTheServerAndNoOther)
{
    manager.set_statement_time_limit_seconds(60);
    auto first = std::async(std::launch::async, [this] { return preview(slow_query(), "first"); });
    auto second = std::async(std::launch::async, [this] { return preview(slow_query(), "second"); });
    if (flavour() == SqlFlavour::SQLITE) {
        std::this_thread::sleep_for(500ms);
    } else {
        // Both requests must run on the server (count 2) before one is cancelled.
        ASSERT_TRUE(server_reaches(2, 5s)) << "the slow statements never ran on the server";
    }

    const auto cancel = Clock::now();
    manager.cancel_request("first");
    ASSERT_EQ(first.wait_for(2s), std::future_status::ready) << "the cancel left the statement running";
    EXPECT_LT(seconds_since(cancel), 2.0);
    EXPECT_EQ(first.get()->op_result.msg.value_or(""), "The query was cancelled");
    // The second request must still be pending: a cancel ends only the request it names.
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "another request's statement ended too";
    if (flavour() != SqlFlavour::SQLITE) {
        // The server's count drops from 2 to 1, the second statement still running.
        EXPECT_TRUE(server_reaches(1, 1s)) << "the cancelled statement still runs on the server";
    }

    // A cancel that comes before its request: the request is refused, nothing runs.
    manager.cancel_request("third");
    const auto early = Clock::now();
    // The request named by an earlier cancel is answered at once, without its 30 s statement ever
    // running.
    EXPECT_EQ(preview(slow_query(), "third")->op_result.msg.value_or(""), "The query was cancelled");
    EXPECT_LT(seconds_since(early), 2.0);

    // The future of std::async waits for its task when destroyed, so without stop_all the second
    // request would hold up the end of the test.
    manager.stop_all();
    ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(second.get()->op_result.msg.value_or(""), "The local test node stopped; the query was cancelled");
}

INSTANTIATE_TEST_SUITE_P(Databases, StatementTimeLimitTest, SCOUT_ALL_FLAVOURS);

TEST(StatementWatchdogTest, CancelsPastTheDeadlineOrWhenStoppedAndRetriesUntilItGoes)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds limit;
        bool stop;
        std::optional<StatementWatchdog::Reason> reason;
    };
    const Case cases[] = {
        {"past the deadline", 100ms, false, StatementWatchdog::Reason::TIME_LIMIT},
        {"stopped before the deadline", 10s, true, StatementWatchdog::Reason::STOPPED},
        {"within the deadline", 10s, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> cancels{0};
        {
            // Scoped so each case's watchdog is destroyed before its count of cancels is checked.
            StatementWatchdog watchdog(c.limit, [&] { ++cancels; });
            watchdog.start_statement();
            if (c.stop)
                watchdog.stop();
            // Two retry intervals plus 150 ms leave room for a first cancel and at least one
            // retry, hence the count of 2 or more below.
            std::this_thread::sleep_for(StatementWatchdog::RETRY_INTERVAL * 2 + 150ms);
            EXPECT_EQ(watchdog.reason(), c.reason);
        }
        if (c.reason) {
            EXPECT_GE(cancels.load(), 2) << "cancelled once and again after the interval";
        } else {
            EXPECT_EQ(cancels.load(), 0);
        }
    }
}

TEST(StatementWatchdogTest, EachStatementHasItsOwnDeadlineAndNoneBeforeTheFirst)
{
    std::atomic<int> cancels{0};
    StatementWatchdog watchdog(300ms, [&] { ++cancels; });
    // 400 ms is past the 300 ms deadline, yet nothing fires: no deadline runs until the first
    // start_statement.
    std::this_thread::sleep_for(400ms);  // no statement yet
    EXPECT_EQ(watchdog.reason(), std::nullopt);
    // Each start_statement restarts the 300 ms deadline, so 4 × 200 ms = 800 ms in all passes,
    // though no single statement exceeds 300 ms.
    for (int i = 0; i < 4; ++i) {  // 800 ms of statements of 200 ms each
        watchdog.start_statement();
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(watchdog.reason(), std::nullopt);
    EXPECT_EQ(cancels.load(), 0);
    // The last statement now runs 600 ms in total, past its 300 ms deadline, so the time limit
    // fires.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(watchdog.reason(), StatementWatchdog::Reason::TIME_LIMIT);
    EXPECT_GE(cancels.load(), 1);
}

}  // namespace
