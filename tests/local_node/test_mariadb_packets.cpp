// MariaDB's max_allowed_packet, lowered on the server for the test: it limits no value the server
// sends as it stands, so a value past it arrives whole by every sampling, counted at the bytes the
// server sent; a value that the server cut or sent as NULL at one of its limits is refused with a
// sentence that quotes the server, wherever it stands in the rows read, and so is a result past
// the warnings the server keeps, where a cut could hide.
//
// The limit is the whole server's: these tests run alone (ctest RUN_SERIAL, "ServerPacketLimit").

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"

using namespace local_node;

namespace {

constexpr qint64 MIB = 1024 * 1024;
// The server's limit while a test runs.
constexpr qint64 SERVER_LIMIT = MIB;

class MariadbServerPacketLimitTest : public TestDatabaseFixture {
protected:
    // The CSV of a sample, or the error's text.
    QString sample(const QString& query, SamplingMethod method, qint64 rows)
    {
        const auto [statement, error] = single_sql_statement(query, flavour());
        EXPECT_FALSE(error);
        try {
            ReadOnlySqlSession session(target);
            return QString::fromUtf8(
                SqlSampler(16 * MIB).sample(session, statement.value_or(SqlStatement{}), method, rows).csv);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }
};

TEST_P(MariadbServerPacketLimitTest, ValuesPastTheServersLimitArriveWholeByEverySampling)
{
    // Written on the fixture's connection, which keeps the server's default limit.
    const qint64 blob_bytes = SERVER_LIMIT * 6 / 10;
    const qint64 text_chars = SERVER_LIMIT * 11 / 10;
    const QString table = create_table("big", "id INTEGER, b LONGBLOB, t LONGTEXT CHARACTER SET utf8mb4");
    exec({QStringLiteral("INSERT INTO %1 VALUES (1, REPEAT(x'a5', %2), REPEAT('x', %3)), (2, x'00', 'y')")
              .arg(table)
              .arg(blob_bytes)
              .arg(text_chars)});
    set_server_packet_limit(SERVER_LIMIT);
    const QString hex = "\\x" + QString("a5").repeated(static_cast<int>(blob_bytes));
    const QString text = QString("x").repeated(static_cast<int>(text_chars));
    for (const SamplingMethod method :
         {SamplingMethod::TOP, SamplingMethod::BOTTOM, SamplingMethod::RANDOM, SamplingMethod::ALL}) {
        SCOPED_TRACE(static_cast<int>(method));
        // One row of two: BOTTOM and RANDOM count, and read again.
        const QString csv = sample("SELECT b, t FROM " + table + " ORDER BY id", method, 1);
        const QString expected = method == SamplingMethod::BOTTOM ? "b,t\n\\x00,y\n"
                                 : method == SamplingMethod::ALL  ? "b,t\n" + hex + "," + text + "\n\\x00,y\n"
                                                                  : "b,t\n" + hex + "," + text + "\n";
        if (method == SamplingMethod::RANDOM) {
            EXPECT_TRUE(csv == expected || csv == "b,t\n\\x00,y\n") << csv.left(60).toStdString();
        } else {
            EXPECT_EQ(csv.size(), expected.size()) << csv.left(60).toStdString();
            EXPECT_TRUE(csv == expected);
        }
    }
}

TEST_P(MariadbServerPacketLimitTest, AValueTheServerCutOrLeftOutIsRefused)
{
    const QString compressed = create_table("compressed", "c LONGBLOB");
    exec({QStringLiteral("INSERT INTO %1 VALUES (COMPRESS(REPEAT('x', %2)))").arg(compressed).arg(2 * SERVER_LIMIT)});
    set_server_packet_limit(SERVER_LIMIT);
    const QString limit = QString::number(SERVER_LIMIT);
    const QString past_limit = QString::number(SERVER_LIMIT + 1);
    const QString iterations = first_value("SELECT @@max_recursive_iterations").toString();  // 1000 by default
    const auto cut = [](const QString& said) {  // said: the server's warning, as the refusal quotes it
        return "The server cut a value of the result or sent NULL in its place (" + said +
               "); the preview shows no value that a limit changed";
    };
    struct Case {
        QString query;
        SamplingMethod method;
        qint64 rows;
        QString refusal;
    };
    const Case cases[] = {
        {"SELECT REPEAT('x', " + QString::number(SERVER_LIMIT + 1) + ") AS v", SamplingMethod::TOP, 10,
         cut("1301: Result of repeat() was larger than max_allowed_packet (" + limit + ") - truncated")},
        // the value in the middle of the rows sampled, the rows read past it
        {"SELECT seq, IF(seq = 2, REPEAT('x', " + QString::number(SERVER_LIMIT + 1) + "), 'a') AS v FROM seq_1_to_5",
         SamplingMethod::TOP, 2, cut("1301: Result of repeat() was larger than max_allowed_packet (" + limit + ") - truncated")},
        {"SELECT seq, IF(seq = 2, REPEAT('x', " + QString::number(SERVER_LIMIT + 1) + "), 'a') AS v FROM seq_1_to_5",
         SamplingMethod::ALL, 0, cut("1301: Result of repeat() was larger than max_allowed_packet (" + limit + ") - truncated")},
        {"SELECT UNCOMPRESS(c) AS v FROM " + compressed, SamplingMethod::BOTTOM, 10,
         cut("1256: Uncompressed data size too large; the maximum size is " + limit +
             " (probably, length of uncompressed data was corrupted)")},
        // group_concat_max_len, 1 MB by default
        {"SELECT GROUP_CONCAT(seq) AS v FROM seq_1_to_300000", SamplingMethod::RANDOM, 10,
         cut("1260: Row 165669 was cut by GROUP_CONCAT()")},
        // past the 64 warnings the server keeps by default, after 70 others
        {"SELECT seq, 'x' + seq AS w, IF(seq = 70, REPEAT('x', " + past_limit + "), 'a') AS v FROM seq_1_to_70",
         SamplingMethod::ALL, 0, cut("1301: Result of repeat() was larger than max_allowed_packet (" + limit + ") - truncated")},
        // past every warning the server keeps: a cut there cannot be seen
        {"SELECT seq, 'x' + seq AS w, IF(seq = 70000, REPEAT('x', " + past_limit + "), 'a') AS v FROM seq_1_to_70000",
         SamplingMethod::ALL, 0,
         "The server kept only the first 65535 warnings of the result, so whether it cut a value or sent NULL in its "
         "place cannot be told; the preview shows no value that a limit may have changed"},
        // the regular expression's match limit: a match not found ("", where "a" is)
        {"SELECT REGEXP_SUBSTR(REPEAT('a', 30), '(a*)*b|a') AS v", SamplingMethod::TOP, 10,
         "The server could not work out a value of the result within one of its limits and sent another in its place "
         "(1139: Regex error 'match limit exceeded'); the preview shows no value that a limit changed"},
        // JSON past the 32 levels the server reads: NULL
        {"SELECT JSON_EXTRACT(CONCAT(REPEAT('[', 40), REPEAT(']', 40)), '$') AS v", SamplingMethod::TOP, 10,
         "The server could not work out a value of the result within one of its limits and sent another in its place "
         "(4040: Limit of 32 on JSON nested structures depth is reached in argument 1 to function 'json_extract' at "
         "position 32); the preview shows no value that a limit changed"},
        // rows past max_recursive_iterations left out, the first ones right
        {"WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + iterations +
             " + 5) SELECT n FROM r",
         SamplingMethod::TOP, 10,
         "The server stopped the query before the end of its result (1931: Query execution was interrupted. The query "
         "exceeded max_recursive_iterations = " + iterations + ". The query result may be incomplete); the preview "
         "shows no result that a limit cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(sample(c.query, c.method, c.rows).toStdString(), c.refusal.toStdString());
    }
}

// Warnings that tell of no cut leave the values as they are, more of them than the 64 the server
// keeps by default too.
TEST_P(MariadbServerPacketLimitTest, OtherWarningsLeaveTheValues)
{
    QString expected = "seq,w\n";
    for (int seq = 1; seq <= 100; ++seq)
        expected += QStringLiteral("%1,%1\n").arg(seq);
    EXPECT_EQ(sample("SELECT seq, 'x' + seq AS w FROM seq_1_to_100", SamplingMethod::ALL, 0).toStdString(),
              expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Servers, MariadbServerPacketLimitTest, ::testing::Values(SqlFlavour::MYSQL), flavour_test_name);

}  // namespace
