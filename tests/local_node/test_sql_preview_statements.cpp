// What statements a query sample takes and how it answers them, per flavour: repeated column
// names, errors told about the user's own statement, statements that return rows only as they
// stand, statements that cannot be previewed, the rows count at its largest, and a count given
// up at its time budget; and error texts with the password removed only where it is a value.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "host_interfaces/local_node/sql_wrapping.h"
#include "host_interfaces/local_node/sqlite_native.h"
#include "tests/local_node/test_databases.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <functional>
#include <limits>

using namespace local_node;

namespace {

constexpr int ROWS = 20;

// The error a body throws: "<database's text>", or "read-only | <details>" for
// NotPreviewableError.
QString error_of(const std::function<void()>& body)
{
    try {
        body();
    } catch (const SqlError& e) {
        return QString::fromUtf8(e.what());
    } catch (const NotPreviewableError& e) {
        EXPECT_STREQ(e.what(), NotPreviewableError::MESSAGE);
        return "read-only | " + e.details();
    }
    return "<no error>";
}

class SqlPreviewStatementsTest : public TestDatabaseFixture {
protected:
    void SetUp() override
    {
        TestDatabaseFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        numbers = create_numbers(ROWS);
    }

    CsvSample sample(const QString& query, SamplingMethod method, qint64 rows,
                     std::chrono::milliseconds budget = SqlSampler::DEFAULT_COUNT_BUDGET)
    {
        ReadOnlySqlSession session(target);
        const auto [statement, error] = single_sql_statement(query, flavour());
        EXPECT_FALSE(error) << error->toStdString();
        return SqlSampler(CsvSampler::MAX_SAMPLE_BYTES, budget)
            .sample(session, statement.value_or(SqlStatement{}), method, rows, 3);
    }

    QString numbers;
};

TEST_P(SqlPreviewStatementsTest, AResultWithRepeatedColumnNamesIsSampledByEachMethod)
{
    const QString other = create_table("other", "id INTEGER, name VARCHAR(20)");
    exec({"INSERT INTO " + other + " SELECT id, name FROM " + numbers + " WHERE id <= 5"});
    const QString join = "select * from " + numbers + " a join " + other + " b on a.id = b.id order by a.id";
    struct Case {
        SamplingMethod method;
        qint64 rows;
        qint64 sampled;
    };
    const Case cases[] = {
        {SamplingMethod::TOP, 2, 2}, {SamplingMethod::TOP, 9, 5}, {SamplingMethod::BOTTOM, 2, 2},
        {SamplingMethod::RANDOM, 3, 3}, {SamplingMethod::ALL, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.method));
        const CsvSample s = sample(join, c.method, c.rows);
        const QStringList lines = QString::fromUtf8(s.csv).split('\n');
        EXPECT_EQ(lines.first(), "id,name,id,name") << "the database's own names, repeated";
        EXPECT_EQ(s.sample_rows, c.sampled);
        EXPECT_EQ(s.stats.total_rows, 5);
        EXPECT_TRUE(lines.value(1).startsWith(c.method == SamplingMethod::BOTTOM ? "4,name_4,4,name_4" : ""));
        if (c.method == SamplingMethod::TOP || c.method == SamplingMethod::ALL) {
            EXPECT_EQ(lines.value(1), "1,name_1,1,name_1");
        }
    }
    // A LIMIT of its own takes another way to the columns on MariaDB.
    EXPECT_EQ(sample(join + " LIMIT 3", SamplingMethod::ALL, 0).csv, "id,name,id,name\n1,name_1,1,name_1\n2,name_2,2,name_2\n"
                                                                     "3,name_3,3,name_3\n");
}

TEST_P(SqlPreviewStatementsTest, ErrorsAreAboutTheUsersOwnStatementAndLines)
{
    struct Case {
        QString query;
        QString postgresql;  // part of the message on each server; SQLite names a token
        QString mariadb;
        QString sqlite;
    };
    const Case cases[] = {
        {"SELECT id\nFROM " + numbers + "\nWHERE WHERE id = 1", "LINE 3: WHERE WHERE id = 1", "near 'WHERE id = 1' at line 3",
         "near \"WHERE\": syntax error"},
        {"\n-- first the ids\nSELECT id FORM x y", "LINE 3: SELECT id FORM x y", "near 'x y' at line 3",
         "near \"x\": syntax error"},
        {"SELECT id, \n  1 +", "syntax error at end of input", "near '' at line 2", "incomplete input"},
        {"SELECT id FROM " + numbers + " ORDER BY id LIMIT 2 FOR UPDATE SKIP", "syntax error at end of input",
         "near '' at line 1", "near \"FOR\": syntax error"},
        // an unknown keyword is a syntax error of the database's, not the read-only message
        {"selec * from " + numbers, "syntax error at or near \"selec\"\nLINE 1: selec * from",
         "near 'selec * from " + numbers + "' at line 1", "near \"selec\": syntax error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        for (const SamplingMethod method : {SamplingMethod::TOP, SamplingMethod::BOTTOM}) {
            const QString error = error_of([&] { sample(c.query, method, 10); });
            EXPECT_NE(error, "<no error>");
            EXPECT_FALSE(error.contains("_scout")) << error.toStdString();
            EXPECT_FALSE(error.contains(") AS")) << error.toStdString();
            const QString expected = flavour() == SqlFlavour::POSTGRESQL ? c.postgresql
                                     : flavour() == SqlFlavour::MYSQL    ? c.mariadb
                                                                         : c.sqlite;
            EXPECT_TRUE(error.contains(expected)) << error.toStdString();
        }
    }
}

TEST_P(SqlPreviewStatementsTest, StatementsThatReturnRowsOnlyAsTheyStandArePreviewed)
{
    struct Case {
        SqlFlavour flavour;
        QString query;
        QString header;  // the first line
        qint64 rows;     // -1: some
    };
    const Case cases[] = {
        {SqlFlavour::SQLITE, "PRAGMA table_info(" + numbers + ")", "cid,name,type,notnull,dflt_value,pk", 2},
        {SqlFlavour::SQLITE, "EXPLAIN QUERY PLAN SELECT * FROM " + numbers, "id,parent,notused,detail", -1},
        {SqlFlavour::POSTGRESQL, "SHOW DateStyle", "DateStyle", 1},
        {SqlFlavour::POSTGRESQL, "EXPLAIN SELECT * FROM " + numbers, "QUERY PLAN", -1},
        {SqlFlavour::MYSQL, "SHOW COLUMNS FROM " + numbers, "Field,Type,Null,Key,Default,Extra", 2},
        {SqlFlavour::MYSQL, "DESCRIBE " + numbers, "Field,Type,Null,Key,Default,Extra", 2},
        {SqlFlavour::MYSQL, "EXPLAIN SELECT * FROM " + numbers, "", -1},
    };
    for (const Case& c : cases) {
        if (c.flavour != flavour())
            continue;
        SCOPED_TRACE(c.query.toStdString());
        CsvSample s;
        EXPECT_EQ(error_of([&] { s = sample(c.query, SamplingMethod::TOP, 1000); }), "<no error>");
        EXPECT_TRUE(s.csv.startsWith(c.header.toUtf8())) << s.csv.left(80).toStdString();
        EXPECT_EQ(s.sample_rows, c.rows < 0 ? s.sample_rows : c.rows);
        EXPECT_GT(s.sample_rows, 0);
        EXPECT_TRUE(s.rows_exact);
        EXPECT_EQ(s.stats.total_rows, s.sample_rows);
    }
    // The rows of such a statement are sampled here, by each method.
    const QString columns = flavour() == SqlFlavour::SQLITE       ? "PRAGMA table_info(" + numbers + ")"
                            : flavour() == SqlFlavour::POSTGRESQL ? "EXPLAIN SELECT * FROM " + numbers + " WHERE id > 3"
                                                                  : "SHOW COLUMNS FROM " + numbers;
    const qint64 all = sample(columns, SamplingMethod::ALL, 0).sample_rows;
    EXPECT_EQ(sample(columns, SamplingMethod::TOP, 1).sample_rows, 1);
    EXPECT_EQ(sample(columns, SamplingMethod::BOTTOM, 1).sample_rows, 1);
    EXPECT_EQ(sample(columns, SamplingMethod::RANDOM, 1).stats.total_rows, all);
}

TEST_P(SqlPreviewStatementsTest, StatementsThatWriteOrReturnNoRowsGetThePlainMessageAndChangeNothing)
{
    const QString other = unique_name("other");
    QStringList statements = {
        "DELETE FROM " + numbers,
        "UPDATE " + numbers + " SET name = 'x'",
        "INSERT INTO " + numbers + " VALUES (999, 'new')",
        "DROP TABLE " + numbers,
        "CREATE TABLE " + other + " (x INTEGER)",
        "CREATE TABLE " + other + " AS SELECT * FROM " + numbers,
    };
    QStringList refused;  // SQLite's authorizer names what it refused
    switch (flavour()) {
    case SqlFlavour::SQLITE:
        statements << "WITH d AS (SELECT 1) DELETE FROM " + numbers << "VACUUM" << "BEGIN" << "SAVEPOINT s";
        refused << "PRAGMA user_version = 5" << "PRAGMA query_only = 0" << "ATTACH ':memory:' AS m";
        break;
    case SqlFlavour::POSTGRESQL:
        statements << "WITH d AS (DELETE FROM " + numbers + " RETURNING *) SELECT * FROM d"
                   << "SELECT * INTO " + other + " FROM " + numbers << "SET search_path TO public"
                   << "INSERT INTO " + numbers + " VALUES (999, 'new') RETURNING id";
        break;
    case SqlFlavour::MYSQL:
        statements << "SELECT * FROM " + numbers + " INTO OUTFILE '/tmp/" + other + "'"
                   << "REPLACE INTO " + numbers + " VALUES (1, 'x')" << "SET @x = 1";
        break;
    }
    for (const QString& statement : statements) {
        SCOPED_TRACE(statement.toStdString());
        EXPECT_TRUE(error_of([&] { sample(statement, SamplingMethod::TOP, 10); }).startsWith("read-only"));
    }
    for (const QString& statement : refused) {
        SCOPED_TRACE(statement.toStdString());
        EXPECT_TRUE(error_of([&] { sample(statement, SamplingMethod::TOP, 10); }).startsWith("The local test node refused"));
    }
    EXPECT_EQ(count(numbers), ROWS);
}

// A statement's side effects outside the transaction (here a session setting each row bumps)
// happen once where the rows read are the whole result: no count runs it a second time.
TEST_P(SqlPreviewStatementsTest, AResultReadWholeIsNotCountedByRunningTheStatementAgain)
{
    if (flavour() == SqlFlavour::SQLITE)
        return;  // no session setting a row could bump
    const bool pg = flavour() == SqlFlavour::POSTGRESQL;
    const QString query =
        pg ? "SELECT id, set_config('scout.runs', (coalesce(nullif(current_setting('scout.runs', true), ''), '0')::int "
             "+ 1)::text, false) AS runs FROM " + numbers
           : "SELECT id, @scout_runs := COALESCE(@scout_runs, 0) + 1 AS runs FROM " + numbers;
    const auto [statement, error] = single_sql_statement(query, flavour());
    ASSERT_TRUE(statement);
    for (const SamplingMethod method : {SamplingMethod::BOTTOM, SamplingMethod::RANDOM}) {
        for (const qint64 rows : {qint64(ROWS), qint64(ROWS + 5)}) {
            SCOPED_TRACE(QStringLiteral("method %1, rows %2").arg(static_cast<int>(method)).arg(rows).toStdString());
            ReadOnlySqlSession session(target);
            const CsvSample s = SqlSampler().sample(session, *statement, method, rows, 3);
            EXPECT_EQ(s.sample_rows, ROWS);
            EXPECT_EQ(s.stats.total_rows, ROWS);
            EXPECT_TRUE(s.rows_exact);
            QSqlQuery runs = session.run(pg ? "SELECT current_setting('scout.runs')" : "SELECT @scout_runs");
            ASSERT_TRUE(next_row(runs));
            EXPECT_EQ(runs.value(0).toLongLong(), ROWS);  // each row computed once
        }
    }
}

TEST_P(SqlPreviewStatementsTest, AFailureWhileTheRowsArriveIsAnErrorNotAShorterPreview)
{
    if (flavour() == SqlFlavour::MYSQL)
        return;  // its driver reads a result whole first: a failure comes with the statement
    // The fifth row cannot be computed; the four before it have arrived by then.
    const QString query = flavour() == SqlFlavour::SQLITE
                              ? "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < 10) "
                                "SELECT CASE WHEN x = 5 THEN abs(-9223372036854775807 - 1) ELSE x END AS v FROM g"
                              : "SELECT 10 / (x - 5) AS v FROM generate_series(1, 10) AS g(x)";
    for (const SamplingMethod method : {SamplingMethod::TOP, SamplingMethod::ALL}) {
        SCOPED_TRACE(static_cast<int>(method));
        const QString error = sql_error_of([&] { sample(query, method, 10); });
        EXPECT_TRUE(error.contains(flavour() == SqlFlavour::SQLITE ? "integer overflow" : "division by zero"))
            << error.toStdString();
    }
}

TEST_P(SqlPreviewStatementsTest, TheLargestRowsCountIsClampedBeforeAnyArithmetic)
{
    const QString ordered = "SELECT id FROM " + numbers + " ORDER BY id";
    for (const SamplingMethod method :
         {SamplingMethod::TOP, SamplingMethod::BOTTOM, SamplingMethod::RANDOM, SamplingMethod::ALL}) {
        SCOPED_TRACE(static_cast<int>(method));
        const CsvSample s = sample(ordered, method, std::numeric_limits<qint64>::max());
        EXPECT_EQ(ids_in_csv(QString::fromUtf8(s.csv)), id_range(1, ROWS));
        EXPECT_EQ(s.stats.total_rows, ROWS);
        EXPECT_TRUE(s.rows_exact);
    }
}

TEST_P(SqlPreviewStatementsTest, ACountPastItsBudgetLeavesAnEstimateOrALowerBound)
{
    // A result far larger than a millisecond's count: 20^6 rows.
    const QString large = QStringLiteral("SELECT a.id FROM %1 a, %1 b, %1 c, %1 d, %1 e, %1 f").arg(numbers);
    const CsvSample s = sample(large, SamplingMethod::TOP, 10, std::chrono::milliseconds(1));
    EXPECT_EQ(s.sample_rows, 10);
    EXPECT_FALSE(s.rows_exact);
    if (flavour() == SqlFlavour::SQLITE) {
        EXPECT_EQ(s.stats.total_rows, 11) << "at least the rows seen";
        EXPECT_TRUE(s.rows_at_least);
    } else {
        EXPECT_NEAR(static_cast<double>(s.stats.total_rows), 64e6, 32e6) << "the planner's estimate";
        EXPECT_FALSE(s.rows_at_least);
    }
}

TEST_P(SqlPreviewStatementsTest, ASessionGoesOnAfterACountWasGivenUp)
{
    const QString large = QStringLiteral("SELECT a.id FROM %1 a, %1 b, %1 c, %1 d, %1 e, %1 f").arg(numbers);
    const SqlSampler sampler(CsvSampler::MAX_SAMPLE_BYTES, std::chrono::milliseconds(1));
    ReadOnlySqlSession session(target);
    const auto statement = [&](const QString& query) {
        return single_sql_statement(query, flavour()).first.value_or(SqlStatement{});
    };
    EXPECT_FALSE(sampler.sample(session, statement(large), SamplingMethod::TOP, 10).rows_exact);
    // The same session's next preview: its statements still run, and their rows are whole.
    const CsvSample next =
        sampler.sample(session, statement("SELECT id FROM " + numbers + " ORDER BY id"), SamplingMethod::BOTTOM, 2);
    EXPECT_EQ(ids_in_csv(QString::fromUtf8(next.csv)), id_range(ROWS - 1, ROWS));
    EXPECT_EQ(next.stats.total_rows, ROWS);
}

TEST_P(SqlPreviewStatementsTest, AnEstimateBelowTheRowsSeenLeavesTheLowerBound)
{
    // A million rows that the planners think fewer than a thousand, far past a millisecond's count;
    // SQLite has no planner's estimate, and its count is given up by a thread of the node's: a
    // thousand million rows, so that the count never ends before that thread wakes.
    const QString recursive = "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < 1000) "
                              "SELECT a.x FROM g a, g b" +
                              QString(flavour() == SqlFlavour::SQLITE ? ", g c" : "");
    const CsvSample s = sample(recursive, SamplingMethod::TOP, 1000, std::chrono::milliseconds(1));
    EXPECT_EQ(s.sample_rows, 1000);
    EXPECT_FALSE(s.rows_exact);
    EXPECT_TRUE(s.rows_at_least);
    EXPECT_EQ(s.stats.total_rows, 1001);
}

// What the user typed stays in the database's messages: values that look like the node's
// excerpt, characters past the Basic Multilingual Plane, a password in the user's own SQL.
TEST_P(SqlPreviewStatementsTest, ErrorTextsKeepWhatTheUserTyped)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        SqlFlavour flavour;
        QString query;
        QStringList told;  // parts of the message
    };
    const Case cases[] = {
        // a value of the message holding "LINE n:" and a caret line is no excerpt
        {SqlFlavour::POSTGRESQL, "SELECT id,\n  1 + 'x\nLINE 9: y\n  ^' AS v FROM " + numbers,
         {"\"x\nLINE 9: y\n  ^\"", "\nLINE 2:   1 + 'x\n              ^"}},
        {SqlFlavour::MYSQL, "SELECT 1\nFROM WHERE '" + smile + "'\n, 2", {"near 'WHERE '" + smile + "'\n, 2' at line 2"}},
        {SqlFlavour::MYSQL, "SELECT '" + smile + "' AS a\nFROM WHERE x = '" + smile + "' AND",
         {"near 'WHERE x = '" + smile + "' AND' at line 2"}},
        // a password the user compares with is the user's text, caret and all
        {SqlFlavour::POSTGRESQL, "SELECT id FROM " + numbers + " WHERE password = 'abc'",
         {"LINE 1: SELECT id FROM " + numbers + " WHERE password = 'abc'\n" + QString(30 + numbers.size(), ' ') + "^"}},
        {SqlFlavour::MYSQL, "SELECT FROM WHERE password = 'abc'", {"near 'FROM WHERE password = 'abc'' at line 1"}},
    };
    int checked = 0;
    for (const Case& c : cases) {
        if (c.flavour != flavour())
            continue;
        ++checked;
        SCOPED_TRACE(c.query.toStdString());
        const QString error = error_of([&] { sample(c.query, SamplingMethod::TOP, 10); });
        for (const QString& part : c.told)
            EXPECT_TRUE(error.contains(part)) << error.toStdString() << "\nwanted: " << part.toStdString();
    }
    EXPECT_GT(checked, flavour() == SqlFlavour::SQLITE ? -1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlPreviewStatementsTest, SCOUT_ALL_FLAVOURS);

// SQLite forgets an interrupt that comes before a statement has started to run: a count given up
// at once is given up all the same, not run on to the session's time limit. (Whether the give-up
// comes before the start is a race; each attempt may meet it.)
TEST(SqliteCountTest, ACountGivenUpAtOnceEndsAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = QDir(dir.path()).filePath("empty.db");
    {
        QFile empty(file);  // an empty file is an empty SQLite database
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    }
    const QString count = "WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < 2000000000) "
                          "SELECT count(*) FROM g";
    for (int attempt = 0; attempt < 30; ++attempt) {
        SCOPED_TRACE(attempt);
        ReadOnlySqlSession session(SqlTarget{.database = file}, 5);
        QElapsedTimer timer;
        timer.start();
        std::optional<qint64> counted = -1;
        const auto budget = std::chrono::milliseconds(attempt % 4);  // from at once to after the start
        const QString error = sql_error_of([&] { counted = sqlite_count_within(session, count, budget); });
        EXPECT_EQ(error, "<no error>");
        EXPECT_EQ(counted, std::nullopt);
        ASSERT_LT(timer.elapsed(), 2000) << "the count ran on past its budget";
        EXPECT_EQ(sqlite_count_within(session, "SELECT count(*) FROM sqlite_master", std::chrono::seconds(5)), 0)
            << "the session goes on";
    }
}

TEST(WrappedSqlTest, ErrorTextsAreToldAboutTheUsersLinesAndText)
{
    // A statement of ten lines, with one line of the node's text before it.
    SqlStatement statement{.text = "SELECT\n1,\n2,\n3,\n4,\n5,\n6,\n7,\n8,\n9 +"};
    const WrappedSql wrapped("SELECT * FROM (\n", statement, "\n) AS _scout_q LIMIT 11");
    statement.first_line = 3;  // the same, after two blank lines of the query text
    const WrappedSql lower("SELECT * FROM (\n", statement, "\n) AS _scout_q LIMIT 11");
    struct Case {
        SqlFlavour flavour;
        QString text;
        QString told;
        QString told_lower;
    };
    const Case cases[] = {
        // PostgreSQL: the excerpt's line and its caret, which moves with the width of the number
        {SqlFlavour::POSTGRESQL, "ERROR:  syntax error at or near \"8\"\nLINE 10: 8,\n          ^\n(42601)",
         "ERROR:  syntax error at or near \"8\"\nLINE 9: 8,\n         ^\n(42601)",
         "ERROR:  syntax error at or near \"8\"\nLINE 11: 8,\n          ^\n(42601)"},
        {SqlFlavour::POSTGRESQL, "ERROR:  bad\nLINE 2: SELECT\n        ^", "ERROR:  bad\nLINE 1: SELECT\n        ^",
         "ERROR:  bad\nLINE 3: SELECT\n        ^"},
        {SqlFlavour::POSTGRESQL, "ERROR:  syntax error at or near \")\"\nLINE 12: ) AS _scout_q LIMIT 11\n          ^\n(42601)",
         "ERROR:  syntax error at end of input\n(42601)", "ERROR:  syntax error at end of input\n(42601)"},
        // MariaDB: the quoted text cut at the user's end, the line
        {SqlFlavour::MYSQL, "You have an error in your SQL syntax; ... near '9 +\n) AS _scout_q LIMIT 11' at line 11",
         "You have an error in your SQL syntax; ... near '9 +' at line 10",
         "You have an error in your SQL syntax; ... near '9 +' at line 12"},
        {SqlFlavour::MYSQL, "You have an error ... near ') AS _scout_q LIMIT 11' at line 12",
         "You have an error ... near '' at line 10", "You have an error ... near '' at line 12"},
        {SqlFlavour::MYSQL, "Unknown column 'x' in 'field list'", "Unknown column 'x' in 'field list'",
         "Unknown column 'x' in 'field list'"},
        // PostgreSQL: a value of the message may hold "LINE n:" and a caret line; the excerpt is the last
        {SqlFlavour::POSTGRESQL,
         "ERROR:  invalid input syntax for type integer: \"a\nLINE 30: b\n   ^\"\nLINE 4: 3,\n        ^\n(22P02)",
         "ERROR:  invalid input syntax for type integer: \"a\nLINE 30: b\n   ^\"\nLINE 3: 3,\n        ^\n(22P02)",
         "ERROR:  invalid input syntax for type integer: \"a\nLINE 30: b\n   ^\"\nLINE 5: 3,\n        ^\n(22P02)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(wrapped.user_error_text(c.text, c.flavour), c.told);
        EXPECT_EQ(lower.user_error_text(c.text, c.flavour), c.told_lower);
    }
}

TEST(WrappedSqlTest, AMariaDBExcerptNotFoundAsWrittenKeepsTheServersLine)
{
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const SqlStatement statement{.text = "SELECT '" + smile + "' AS a,\nqq\nFROM t"};
    const WrappedSql wrapped("WITH q AS (\n", statement, "\n) SELECT * FROM q");
    struct Case {
        QString text;
        QString told;
    };
    const Case cases[] = {
        // MariaDB writes a character past the Basic Multilingual Plane as '?'
        {"... near '?' AS a,\nqq\nFROM t\n) SELECT * FROM q' at line 2", "... near '" + smile + "' AS a,\nqq\nFROM t' at line 1"},
        // not found at all, on a line of the user's: the server's text, less the node's
        {"... near 'qz\nFROM t\n) SELECT * FROM q' at line 3", "... near 'qz\nFROM t' at line 2"},
        // on the node's line: the end of the user's input
        {"... near ') SELECT * FROM q' at line 5", "... near '' at line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(wrapped.user_error_text(c.text, SqlFlavour::MYSQL), c.told);
    }
}

TEST(MaskedErrorTextTest, ThePasswordGoesOnlyWhereItStandsAsAValue)
{
    struct Case {
        QString password;
        QString text;
        QString masked;
    };
    const Case cases[] = {
        // the password is also the user name, or a letter of words: the text stays
        {"scout", "FATAL:  password authentication failed for user \"scout\"",
         "FATAL:  password authentication failed for user \"scout\""},
        {"scout", "Access denied for user 'scout'@'localhost' (using password: YES)",
         "Access denied for user 'scout'@'localhost' (using password: YES)"},
        {"e", "FATAL:  password for user \"e\" has expired", "FATAL:  password for user \"e\" has expired"},
        {"127", "could not connect to server at \"127.0.0.1\", port 5432", "could not connect to server at \"127.0.0.1\", port 5432"},
        // as a value: after password=, quoted or after a colon, in a URI
        {"s3cret", "invalid connection option host=db user=scout password=s3cret dbname=x",
         "invalid connection option host=db user=scout password=***** dbname=x"},
        {"s3cret", "password='s3cret'; port=5", "password=*****; port=5"},
        {"s3cret", "connection string: PWD = s3cret;UID=scout", "connection string: PWD = *****;UID=scout"},
        // another value after "password" is not the connection's: it stays (the user's own SQL)
        {"other", "connection string: PWD = s3cret;UID=scout", "connection string: PWD = s3cret;UID=scout"},
        {"s3cret", "near 'password = 'abc' AND x' at line 1", "near 'password = 'abc' AND x' at line 1"},
        {"s3cret", "rejected password \"s3cret\" for scout", "rejected password \"*****\" for scout"},
        {"s3cret", "Password: s3cret", "Password: *****"},
        {"s3cret", "postgresql://scout:s3cret@db:5432/x refused", "postgresql://scout:*****@db:5432/x refused"},
        {"", "password=abc", "password=abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(masked_error_text(c.text, c.password), c.masked);
    }
}

// The databases' own texts for a wrong password that is the user's name, or one letter.
class SqlServerMaskingTest : public TestDatabaseFixture {};

TEST_P(SqlServerMaskingTest, AWrongPasswordLikeTheUserNameOrOneLetterLeavesTheTextIntact)
{
    SqlTarget reference = target;
    reference.password = "Zq9-not-in-any-message";
    QString expected;
    try {
        ReadOnlySqlSession session(reference);
    } catch (const SqlError& e) {
        expected = QString::fromUtf8(e.what());
    }
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_TRUE(expected.contains(target.user)) << expected.toStdString();
    for (const QString& password : {target.user, QString("e"), QString("a"), QString("o")}) {
        SCOPED_TRACE(password.toStdString());
        SqlTarget wrong = target;
        wrong.password = password;
        QString got = "<no error>";
        try {
            ReadOnlySqlSession session(wrong);
        } catch (const SqlError& e) {
            got = QString::fromUtf8(e.what());
        }
        EXPECT_EQ(got, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlServerMaskingTest, SCOUT_SERVER_FLAVOURS);

}  // namespace
