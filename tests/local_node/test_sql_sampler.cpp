// Read-only sessions and query samples on SQLite, PostgreSQL and MariaDB: sampling methods,
// totals, value texts, refused writes, connection failures and sessions on several threads.

#include "frame/data_frame.h"
#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QTcpServer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <vector>

using namespace local_node;

namespace {

// Table size for every test in this file: ids 1..50, so BOTTOM 5 expects 46..50 and any row count
// above 50 expects all 50 ids.
constexpr int ROWS = 50;

// Decodes the sample's CSV bytes as UTF-8 and keeps only the id column, so cases compare rows by
// id alone.
std::vector<qint64> ids_of(const CsvSample& sample)
{
    return ids_in_csv(QString::fromUtf8(sample.csv));
}

// Runs body and returns the message of a SqlError or NotPreviewableError it throws; for the
// latter, " | " and its details follow, so either part can be matched. Other exceptions pass
// through. A body that finishes returns "<no error>", which contains none of the reasons the tests
// look for, so a missing error fails the checks.
QString error_of(const std::function<void()>& body)
{
    try {
        body();
    } catch (const SqlError& e) {
        return QString::fromUtf8(e.what());
    } catch (const NotPreviewableError& e) {
        return QString::fromUtf8(e.what()) + " | " + e.details();
    }
    return "<no error>";
}

// A table `numbers` of ids 1..ROWS with a name each, in a fresh database of the flavour.
class SqlSamplerTest : public TestDatabaseFixture {
protected:
    // The base set-up runs first; when it skipped the flavour or failed fatally, no table is made,
    // so no test touches a database that is not there.
    void SetUp() override
    {
        TestDatabaseFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        numbers = create_numbers(ROWS);
    }

    // Opens a new ReadOnlySqlSession on each call, so every sample runs in its own session, and
    // parses the query for the fixture's flavour first. The seed defaults to 0.
    CsvSample sample(const QString& query, SamplingMethod method, qint64 rows, quint64 seed = 0)
    {
        ReadOnlySqlSession session(target);
        return SqlSampler().sample(session, statement(query), method, rows, seed);
    }

    // A parse error is reported as a non-fatal failure, and an empty SqlStatement is returned so
    // the test still reaches its own checks.
    SqlStatement statement(const QString& query) const
    {
        const auto [statement, error] = single_sql_statement(query, flavour());
        EXPECT_FALSE(error) << error->toStdString();
        return statement.value_or(SqlStatement{});
    }

    // ORDER BY id fixes the row order, which is what makes the TOP and BOTTOM expectations exact.
    QString ordered() const { return "SELECT id, name FROM " + numbers + " ORDER BY id"; }

    QString numbers;
};

// What only a server has (SQLite has no functions written in SQL).
class SqlServerSamplerTest : public SqlSamplerTest {};

// Sampling rules shown by the cases: TOP takes the first rows and BOTTOM the last ones in query
// order. ALL ignores the count (3 still gives all 50). A count above the 50 rows, as with 200,
// gives every row, and 0 gives none.
TEST_P(SqlSamplerTest, EachMethodSamplesTheRightRowsAndCountsTheResult)
{
    struct Case {
        SamplingMethod method;
        qint64 rows;
        std::vector<qint64> ids;
    };
    const Case cases[] = {
        {SamplingMethod::TOP, 5, id_range(1, 5)},
        {SamplingMethod::TOP, ROWS, id_range(1, ROWS)},
        {SamplingMethod::TOP, 200, id_range(1, ROWS)},
        {SamplingMethod::TOP, 0, {}},
        {SamplingMethod::BOTTOM, 5, id_range(46, 50)},
        {SamplingMethod::BOTTOM, 200, id_range(1, ROWS)},
        {SamplingMethod::BOTTOM, 0, {}},
        {SamplingMethod::ALL, 3, id_range(1, ROWS)},
        {SamplingMethod::RANDOM, 200, id_range(1, ROWS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("method %1, rows %2").arg(static_cast<int>(c.method)).arg(c.rows).toStdString());
        const CsvSample s = sample(ordered(), c.method, c.rows);
        EXPECT_TRUE(s.csv.startsWith("id,name\n")) << s.csv.left(40).toStdString();
        EXPECT_EQ(ids_of(s), c.ids);
        EXPECT_EQ(s.sample_rows, static_cast<qint64>(c.ids.size()));
        EXPECT_EQ(s.stats.total_rows, ROWS);  // counted within the budget, TOP too
        EXPECT_TRUE(s.rows_exact);
        // The header "id,name\n" is 8 bytes; sample_size_in_bytes counts only the data lines below
        // it.
        const qint64 header = QByteArray("id,name\n").size();
        EXPECT_EQ(s.stats.sample_size_in_bytes, s.csv.size() - header);
        // Skips the per-row checks when no row came back, which would divide by zero. For example,
        // 5 rows in 40 bytes give 8.0 bytes per row and an estimated total of round(8.0 × 50) =
        // 400.
        if (s.sample_rows > 0) {
            EXPECT_DOUBLE_EQ(s.stats.size_per_row, static_cast<double>(s.stats.sample_size_in_bytes) / s.sample_rows);
            EXPECT_EQ(s.stats.total_size_in_bytes, std::llround(s.stats.size_per_row * s.stats.total_rows));
        }
    }
}

TEST_P(SqlSamplerTest, RandomRowsAreDistinctAndKeepTheQueryOrder)
{
    // Collects each seed's id list; the set must end up with at least two different draws out of
    // the three.
    std::set<std::vector<qint64>> samples;
    for (quint64 seed = 1; seed <= 3; ++seed) {
        const CsvSample s = sample(ordered(), SamplingMethod::RANDOM, 10, seed);
        const std::vector<qint64> ids = ids_of(s);
        ASSERT_EQ(ids.size(), 10u);
        // The drawn rows must come back in the query's own order, here ascending ids.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_EQ(std::set<qint64>(ids.begin(), ids.end()).size(), 10u);
        EXPECT_GE(ids.front(), 1);
        EXPECT_LE(ids.back(), ROWS);
        EXPECT_TRUE(s.csv.startsWith("id,name\n")) << "the row number column must not show";
        EXPECT_EQ(s.stats.total_rows, ROWS);
        samples.insert(ids);
    }
    EXPECT_GT(samples.size(), 1u) << "three draws gave the same rows";
    if (flavour() != SqlFlavour::SQLITE) {  // SQLite's random() takes no seed
        // On a server the same seed, 7, drawn twice must pick the same rows.
        EXPECT_EQ(ids_of(sample(ordered(), SamplingMethod::RANDOM, 10, 7)),
                  ids_of(sample(ordered(), SamplingMethod::RANDOM, 10, 7)));
    }
}

TEST_P(SqlSamplerTest, TheUsersQueryIsSampledAsItStands)
{
    struct Case {
        QString query;
        SamplingMethod method;
        qint64 rows;
        std::vector<qint64> ids;
    };
    // The query's own clauses run first. Ids above 40 in descending order are 50..41, so BOTTOM 2
    // gives 42, 41. LIMIT 10 keeps 1..10, so BOTTOM 2 gives 9, 10.
    const Case cases[] = {
        // its own filter, order and limit apply before the sampling
        {"SELECT id FROM " + numbers + " WHERE id > 40 ORDER BY id DESC", SamplingMethod::TOP, 3, {50, 49, 48}},
        {"SELECT id FROM " + numbers + " WHERE id > 40 ORDER BY id DESC", SamplingMethod::BOTTOM, 2, {42, 41}},
        {"SELECT id FROM " + numbers + " ORDER BY id DESC LIMIT 5", SamplingMethod::TOP, 2, {50, 49}},
        {"SELECT id FROM " + numbers + " ORDER BY id LIMIT 10", SamplingMethod::BOTTOM, 2, {9, 10}},
        // a line comment at its end does not swallow the sampling around it
        {"SELECT id FROM " + numbers + " ORDER BY id -- first ones", SamplingMethod::TOP, 2, {1, 2}},
        {"SELECT id FROM " + numbers + " WHERE id < 0", SamplingMethod::ALL, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(ids_of(sample(c.query, c.method, c.rows)), c.ids);
    }
}

TEST_P(SqlSamplerTest, ValuesAreWrittenAsPlainCsvTexts)
{
    struct Case {
        SqlFlavour flavour;
        QString expression;
        QString text;  // as it stands in the CSV line
    };
    // Each flavour checks only its own cases. NULL becomes an empty field, and a text holding a
    // comma, quote or line break is quoted with doubled quotes.
    const Case cases[] = {
        {SqlFlavour::SQLITE, "2.5", "2.5"},
        {SqlFlavour::SQLITE, "0.1 + 0.2", "0.30000000000000004"},
        {SqlFlavour::SQLITE, "NULL", ""},
        {SqlFlavour::SQLITE, "x'0a1b'", "\\x0a1b"},
        {SqlFlavour::SQLITE, "'a,b\"c'", "\"a,b\"\"c\""},
        {SqlFlavour::SQLITE, "'two\nlines'", "\"two\nlines\""},
        {SqlFlavour::POSTGRESQL, "CAST(12.30 AS NUMERIC(10, 2))", "12.30"},
        {SqlFlavour::POSTGRESQL, "CAST(2.5 AS DOUBLE PRECISION)", "2.5"},
        {SqlFlavour::POSTGRESQL, "CAST(NULL AS INTEGER)", ""},
        {SqlFlavour::POSTGRESQL, "DATE '2024-02-29'", "2024-02-29"},
        {SqlFlavour::POSTGRESQL, "TIMESTAMP '2024-02-29 13:45:00'", "2024-02-29 13:45:00"},
        {SqlFlavour::POSTGRESQL, "TRUE", "true"},
        {SqlFlavour::POSTGRESQL, "CAST('\\x0a1b' AS BYTEA)", "\\x0a1b"},
        {SqlFlavour::POSTGRESQL, "'a,b\"c'", "\"a,b\"\"c\""},
        {SqlFlavour::MYSQL, "CAST(12.30 AS DECIMAL(10, 2))", "12.30"},
        {SqlFlavour::MYSQL, "CAST(NULL AS SIGNED)", ""},
        {SqlFlavour::MYSQL, "DATE '2024-02-29'", "2024-02-29"},
        {SqlFlavour::MYSQL, "TIMESTAMP '2024-02-29 13:45:00'", "2024-02-29 13:45:00"},
        {SqlFlavour::MYSQL, "'a,b\"c'", "\"a,b\"\"c\""},
    };
    // Counts the cases run for this flavour, so a flavour without any case fails instead of
    // passing empty.
    int checked = 0;
    for (const Case& c : cases) {
        if (c.flavour != flavour())
            continue;
        SCOPED_TRACE(c.expression.toStdString());
        // The second column w = 1 shows exactly where the first value ends; ALL with count 1
        // returns the single row.
        const CsvSample s = sample("SELECT " + c.expression + " AS v, 1 AS w", SamplingMethod::ALL, 1);
        EXPECT_EQ(QString::fromUtf8(s.csv), "v,w\n" + c.text + ",1\n");
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST_P(SqlSamplerTest, SessionsRefuseWritesAndLeaveTheDataAsItWas)
{
    const QString other = unique_name("other");
    const QStringList writes = {"DELETE FROM " + numbers, "UPDATE " + numbers + " SET name = 'x'",
                                "DROP TABLE " + numbers, "CREATE TABLE " + other + " (x INTEGER)",
                                "INSERT INTO " + numbers + " VALUES (999, 'new')"};
    // Picks the refusal text each database gives for a write in a read-only session.
    const QString read_only_text = flavour() == SqlFlavour::SQLITE       ? "not authorized"
                                   : flavour() == SqlFlavour::POSTGRESQL ? "read-only transaction"
                                                                         : "READ ONLY transaction";
    // Each write gets a new session, so one refusal cannot affect the next attempt.
    for (const QString& write : writes) {
        SCOPED_TRACE(write.toStdString());
        ReadOnlySqlSession session(target);
        // The statement after << runs the write once more only when the check fails, just to show
        // the actual message.
        EXPECT_TRUE(error_of([&] { session.run(write); }).contains(read_only_text))
            << error_of([&] { session.run(write); }).toStdString();
    }
    // A write statement given to the sampler is not run.
    EXPECT_TRUE(error_of([&] { sample("DELETE FROM " + numbers, SamplingMethod::TOP, 10); })
                    .startsWith(NotPreviewableError::MESSAGE));
    // Proves nothing changed: the row count is still 50, and ALL, whose count is ignored, still
    // returns ids 1..50.
    EXPECT_EQ(count(numbers), ROWS);
    EXPECT_EQ(ids_of(sample(ordered(), SamplingMethod::ALL, 0)), id_range(1, ROWS));
}

// A statement that returns rows and that the server refuses in the read-only transaction says
// so with the server's own reason; the "needs a statement that returns rows" text is for those
// that return none. Nothing changes.
TEST_P(SqlServerSamplerTest, AQueryThatReturnsRowsAndIsRefusedReadOnlyGetsTheServersReason)
{
    // Chooses PostgreSQL syntax (an SQL function and a sequence) or MariaDB syntax (a function
    // marked MODIFIES SQL DATA).
    const bool pg = flavour() == SqlFlavour::POSTGRESQL;
    const QString wipe = unique_name("wipe");
    const QString sequence = unique_name("seq");
    if (pg)
        exec({"CREATE FUNCTION " + wipe + "() RETURNS INTEGER LANGUAGE sql AS 'DELETE FROM " + numbers + "; SELECT 1'",
              "CREATE SEQUENCE " + sequence});
    else
        exec({"CREATE FUNCTION " + wipe + "() RETURNS INTEGER MODIFIES SQL DATA BEGIN DELETE FROM " + numbers +
              "; RETURN 1; END"});
    struct Case {
        SqlFlavour flavour;
        QString query;
        QString reason;  // the server's, in the message
    };
    const Case cases[] = {
        {SqlFlavour::POSTGRESQL, "SELECT " + wipe + "() AS n", "cannot execute DELETE in a read-only transaction"},
        {SqlFlavour::POSTGRESQL, "SELECT nextval('" + sequence + "')", "cannot execute nextval() in a read-only transaction"},
        {SqlFlavour::POSTGRESQL, "EXPLAIN ANALYZE DELETE FROM " + numbers, "cannot execute DELETE in a read-only transaction"},
        {SqlFlavour::MYSQL, "SELECT " + wipe + "() AS n", "Cannot execute statement in a READ ONLY transaction"},
    };
    int checked = 0;
    for (const Case& c : cases) {
        if (c.flavour != flavour())
            continue;
        SCOPED_TRACE(c.query.toStdString());
        // The refusal must come through with the server's reason whichever sampling method wraps
        // the query.
        for (const SamplingMethod method : {SamplingMethod::TOP, SamplingMethod::BOTTOM, SamplingMethod::ALL}) {
            const QString error = error_of([&] { sample(c.query, method, 10); });
            EXPECT_TRUE(error.startsWith("The preview runs read-only, and the database refused the statement:\n"))
                << error.toStdString();
            EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
            EXPECT_FALSE(error.contains(NotPreviewableError::MESSAGE)) << error.toStdString();
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
    if (pg) {
        // the sequence never moved: its first value is still to come
        EXPECT_EQ(first_value("SELECT nextval('" + sequence + "')").toLongLong(), 1);
    }
    // PostgreSQL's DROP FUNCTION takes the argument list "()", while MariaDB takes the bare name;
    // the table's row count is checked after clean-up.
    exec({"DROP FUNCTION " + wipe + (pg ? "()" : "")});
    if (pg)
        exec({"DROP SEQUENCE " + sequence});
    EXPECT_EQ(count(numbers), ROWS);
}

TEST_P(SqlSamplerTest, SessionsOnSeveralThreadsAtOnceGetTheirOwnAnswers)
{
    // Thread t asks for TOP t+1 rows three times, each in a new session, and writes only its own
    // slot in got and errors, so the threads share no written state.
    constexpr int THREADS = 8;
    std::vector<std::vector<qint64>> got(THREADS);
    std::vector<QString> errors(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            try {
                for (int round = 0; round < 3; ++round) {
                    ReadOnlySqlSession session(target);
                    got[t] = ids_of(SqlSampler().sample(session, statement(ordered()), SamplingMethod::TOP, t + 1));
                }
            } catch (const std::exception& e) {
                errors[t] = QString::fromUtf8(e.what());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(errors[t], QString()) << "thread " << t;
        EXPECT_EQ(got[t], id_range(1, t + 1)) << "thread " << t;
    }
    // Once every session is gone, no Qt connection name containing that prefix may remain.
    EXPECT_TRUE(QSqlDatabase::connectionNames().filter("scout-node-").isEmpty()) << "sessions must remove their connections";
}

// SqlSamplerTest runs on every flavour; SqlServerSamplerTest only on the server flavours.
INSTANTIATE_TEST_SUITE_P(Databases, SqlSamplerTest, SCOUT_ALL_FLAVOURS);
INSTANTIATE_TEST_SUITE_P(Servers, SqlServerSamplerTest, SCOUT_SERVER_FLAVOURS);

// Connections the node cannot make.
class SqlSessionFailureTest : public TestDatabaseFixture {};

TEST_P(SqlSessionFailureTest, RefusedConnectionsSayWhyWithoutThePassword)
{
    // SQLite has no server to refuse it, so it checks a missing file and a file that is plain text
    // instead.
    if (flavour() == SqlFlavour::SQLITE) {
        const QString missing = target.database + ".missing";
        EXPECT_TRUE(error_of([&] { ReadOnlySqlSession({.database = missing}); }).contains("unable to open"));
        EXPECT_FALSE(QFileInfo::exists(missing)) << "a read-only open must not create the file";
        QFile text(target.database + ".txt");
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        // This text is not a valid SQLite header, so opening the file fails with "not a database".
        text.write("this is not a database, just some text that is long enough to fill a header page ...\n");
        text.close();
        EXPECT_TRUE(error_of([&] { ReadOnlySqlSession({.database = text.fileName()}); }).contains("not a database"));
        return;
    }
    const QString secret = target.password;
    // Listening and then closing gives a local port with nothing behind it, so connecting is
    // refused at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const int closed_port = closed.serverPort();
    closed.close();  // nothing listens there now
    struct Case {
        const char* what;
        SqlTarget target;
        QString postgresql;
        QString mariadb;
    };
    // Each case copies the working target and changes one field: the password, the database name
    // or the port.
    SqlTarget wrong_password = target;
    wrong_password.password = secret + "-wrong";
    SqlTarget unknown_database = target;
    unknown_database.database = "no_such_database";
    SqlTarget no_server = target;
    no_server.port = closed_port;
    const Case cases[] = {
        {"wrong password", wrong_password, "password authentication failed", "Access denied"},
        {"unknown database", unknown_database, "\"no_such_database\" does not exist", "no_such_database"},
        {"no server", no_server, "Connection refused", "Can't connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString error = error_of([&] { ReadOnlySqlSession session(c.target); });
        // Non-PostgreSQL servers are matched against the MariaDB texts.
        EXPECT_TRUE(error.contains(flavour() == SqlFlavour::POSTGRESQL ? c.postgresql : c.mariadb)) << error.toStdString();
        // The message must never contain the real password.
        EXPECT_FALSE(error.contains(secret)) << error.toStdString();
    }
}

class SqlServerSessionFailureTest : public TestDatabaseFixture {};

TEST_P(SqlServerSessionFailureTest, AServerThatNeverAnswersTimesOut)
{
    // The system completes the TCP handshake, but the database greeting never arrives, so only the
    // connect timeout can end the wait.
    QTcpServer silent;  // accepts connections (the system does) and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    SqlTarget stuck = target;
    stuck.port = silent.serverPort();
    // With a 2-second timeout, the 15000 ms bound below leaves slack and fails only if the session
    // hangs instead of timing out.
    stuck.connect_timeout_seconds = 2;
    QElapsedTimer timer;
    timer.start();
    const QString error = error_of([&] { ReadOnlySqlSession session(stuck); });
    EXPECT_NE(error, "<no error>");
    EXPECT_LT(timer.elapsed(), 15000) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlSessionFailureTest, SCOUT_ALL_FLAVOURS);
INSTANTIATE_TEST_SUITE_P(Servers, SqlServerSessionFailureTest, SCOUT_SERVER_FLAVOURS);

}  // namespace
