// Values of a query sample as the database's own client writes them, per flavour: 4-byte text,
// binary collations, JSON, BIT, true binary, dates (infinity, zero dates, timestamptz in two
// time zones of the desktop) and NULL.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"

#include <QDateTime>
#include <QRegularExpression>

#include <ctime>

using namespace local_node;

namespace {

const QString EMOJI = QString::fromUtf8("x\xF0\x9F\x98\x80y");  // "x😀y": a 4-byte character

class SqlValuesTest : public TestDatabaseFixture {
protected:
    // The CSV lines of a sample of every row of `query`.
    QStringList lines(const QString& query)
    {
        ReadOnlySqlSession session(target);
        const auto [statement, error] = single_sql_statement(query, flavour());
        EXPECT_FALSE(error);
        const CsvSample s = SqlSampler().sample(session, statement.value_or(SqlStatement{}), SamplingMethod::ALL, 0);
        QStringList out = QString::fromUtf8(s.csv).split('\n');
        out.removeLast();  // after the last line break
        return out;
    }

    // The value of "SELECT <expression> AS v, 1 AS w".
    QString value(const QString& expression)
    {
        const QStringList got = lines("SELECT " + expression + " AS v, 1 AS w");
        return got.size() == 2 && got[1].endsWith(",1") ? got[1].chopped(2) : "<" + got.join("|") + ">";
    }
};

struct ValueCase {
    SqlFlavour flavour;
    QString expression;
    QString text;  // as it stands in the CSV line
};

TEST_P(SqlValuesTest, ValuesAreWrittenAsTheDatabasesClientShowsThem)
{
    const QString emoji_literal = flavour() == SqlFlavour::MYSQL ? "_utf8mb4'" + EMOJI + "'" : "'" + EMOJI + "'";
    const ValueCase cases[] = {
        {SqlFlavour::SQLITE, "'" + EMOJI + "'", EMOJI},
        {SqlFlavour::SQLITE, "'{\"a\": 1}'", "\"{\"\"a\"\": 1}\""},
        {SqlFlavour::SQLITE, "x'0a1b'", "\\x0a1b"},
        {SqlFlavour::SQLITE, "NULL", ""},
        {SqlFlavour::SQLITE, "x''", "\\x"},  // an empty binary value, not NULL
        {SqlFlavour::SQLITE, "zeroblob(0)", "\\x"},
        {SqlFlavour::SQLITE, "'0000-00-00'", "0000-00-00"},
        // text that is not UTF-8 keeps its bytes, as binary; text that is stays text
        {SqlFlavour::SQLITE, "CAST(X'FF41' AS TEXT)", "\\xff41"},
        {SqlFlavour::SQLITE, "CAST(X'C0AF' AS TEXT)", "\\xc0af"},      // overlong
        {SqlFlavour::SQLITE, "CAST(X'EDA080' AS TEXT)", "\\xeda080"},  // a surrogate
        {SqlFlavour::SQLITE, "CAST(X'41E282' AS TEXT)", "\\x41e282"},  // cut short
        {SqlFlavour::SQLITE, "CAST(X'C3A9F09F9880' AS TEXT)", QString::fromUtf8("\xC3\xA9\xF0\x9F\x98\x80")},
        {SqlFlavour::POSTGRESQL, "'" + EMOJI + "'::text", EMOJI},
        {SqlFlavour::POSTGRESQL, "'" + EMOJI + "'::text COLLATE \"C\"", EMOJI},
        {SqlFlavour::POSTGRESQL, "'{\"a\": 1}'::json", "\"{\"\"a\"\": 1}\""},
        {SqlFlavour::POSTGRESQL, "'{\"a\":1}'::jsonb", "\"{\"\"a\"\": 1}\""},
        {SqlFlavour::POSTGRESQL, "B'101'", "101"},
        {SqlFlavour::POSTGRESQL, "'\\x0a1b'::bytea", "\\x0a1b"},
        {SqlFlavour::POSTGRESQL, "TIMESTAMP 'infinity'", "infinity"},
        {SqlFlavour::POSTGRESQL, "TIMESTAMPTZ '-infinity'", "-infinity"},
        {SqlFlavour::POSTGRESQL, "DATE 'infinity'", "infinity"},
        {SqlFlavour::POSTGRESQL, "'Infinity'::float8", "Infinity"},
        {SqlFlavour::POSTGRESQL, "INTERVAL '1 day 02:00'", "1 day 02:00:00"},
        {SqlFlavour::POSTGRESQL, "NULL::timestamptz", ""},
        {SqlFlavour::POSTGRESQL, "FALSE", "false"},
        {SqlFlavour::MYSQL, emoji_literal, EMOJI},
        {SqlFlavour::MYSQL, "CAST(" + emoji_literal + " AS CHAR CHARACTER SET utf8mb4) COLLATE utf8mb4_bin", EMOJI},
        {SqlFlavour::MYSQL, "JSON_OBJECT('a', 1)", "\"{\"\"a\"\": 1}\""},
        {SqlFlavour::MYSQL, "x'0a1b'", "\\x0a1b"},
        {SqlFlavour::MYSQL, "CAST('ab' AS BINARY(3))", "\\x616200"},
        {SqlFlavour::MYSQL, "CAST(NULL AS DATE)", ""},
        {SqlFlavour::MYSQL, "TIME '-838:59:59'", "-838:59:59"},
        {SqlFlavour::MYSQL, "CAST(1.1 AS FLOAT)", "1.1"},
        {SqlFlavour::POSTGRESQL, "CAST(1.1 AS REAL)", "1.1"},
    };
    int checked = 0;
    for (const ValueCase& c : cases) {
        if (c.flavour != flavour())
            continue;
        SCOPED_TRACE(c.expression.toStdString());
        EXPECT_EQ(value(c.expression), c.text);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Values stored in columns of their types, where the type is the column's (MariaDB's binary
// collations, JSON, BIT, BLOB, zero dates).
TEST_P(SqlValuesTest, ColumnValuesAndAFourByteCharacterTypedIntoTheQuery)
{
    QString table;
    switch (flavour()) {
    case SqlFlavour::SQLITE:
        table = create_table("vals", "id INTEGER, t TEXT, bl BLOB, n INTEGER");
        exec({"INSERT INTO " + table + " VALUES (1, '" + EMOJI + "', x'ff00', NULL), (2, 'plain', NULL, 3)"});
        break;
    case SqlFlavour::POSTGRESQL:
        table = create_table("vals", "id INTEGER, t TEXT, bl BYTEA, n INTEGER");
        exec({"INSERT INTO " + table + " VALUES (1, '" + EMOJI + "', '\\xff00', NULL), (2, 'plain', NULL, 3)"});
        break;
    case SqlFlavour::MYSQL:
        // The writer's own connection may not speak utf8mb4: the emoji goes in as bytes.
        table = create_table("vals", "id INTEGER, t VARCHAR(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, bl BLOB, "
                                     "n INTEGER, j JSON, b BIT(5), vb VARBINARY(4), d DATE, dt DATETIME, "
                                     "l VARCHAR(10) CHARACTER SET latin1");
        exec({"SET SESSION sql_mode = ''",
              "INSERT INTO " + table + " VALUES (1, CONVERT(x'" + EMOJI.toUtf8().toHex() +
                  "' USING utf8mb4), x'ff00', NULL, '{\"a\": [1, 2]}', b'10001', x'00ff', '0000-00-00', "
                  "'0000-00-00 00:00:00', CONVERT(x'e9' USING latin1)), "
                  "(2, 'plain', NULL, 3, NULL, NULL, NULL, '2024-02-29', '2024-02-29 13:45:07', 'e')"});
        break;
    }
    const bool mariadb = flavour() == SqlFlavour::MYSQL;
    const QString columns = mariadb ? "id, t, bl, n, j, b, vb, d, dt, l" : "id, t, bl, n";
    const QStringList expected =
        mariadb ? QStringList{columns.split(", ").join(","),
                              "1," + EMOJI + ",\\xff00,,\"{\"\"a\"\": [1, 2]}\",17,\\x00ff,0000-00-00,0000-00-00 00:00:00," +
                                  QString::fromUtf8("\xC3\xA9"),
                              "2,plain,,3,,,,2024-02-29,2024-02-29 13:45:07,e"}
                : QStringList{"id,t,bl,n", "1," + EMOJI + ",\\xff00,", "2,plain,,3"};
    EXPECT_EQ(lines("SELECT " + columns + " FROM " + table + " ORDER BY id"), expected);
    // The character typed into the query reaches the database whole, so the filter matches.
    EXPECT_EQ(lines("SELECT id FROM " + table + " WHERE t = '" + EMOJI + "'"), (QStringList{"id", "1"}));
}

// An empty BLOB stored in a column is an empty binary value: written as the servers write it
// ("\x"), not as NULL, and the column's kind is binary.
TEST_P(SqlValuesTest, AnEmptyBlobIsAnEmptyBinaryValueNotNull)
{
    if (flavour() != SqlFlavour::SQLITE)
        return;  // a column of SQLite takes its kind from its values
    const QString table = create_table("blobs", "id INTEGER, b BLOB");
    exec({"INSERT INTO " + table + " VALUES (1, x''), (2, NULL), (3, x'00')"});
    EXPECT_EQ(lines("SELECT id, b FROM " + table + " ORDER BY id"), (QStringList{"id,b", "1,\\x", "2,", "3,\\x00"}));
    ReadOnlySqlSession session(target);
    const auto [statement, error] = single_sql_statement("SELECT b FROM " + table + " WHERE id = 1", flavour());
    ASSERT_TRUE(statement);
    const SqlSample sample = SqlSampler().sample(session, *statement, SamplingMethod::TOP, 10);
    EXPECT_EQ(sample.column_kinds, std::vector<korvanecore::ColumnKind>{korvanecore::ColumnKind::BINARY});
    EXPECT_TRUE(sample.empty_texts.empty() || sample.empty_texts[0].empty());
}

// A ZEROFILL integer is the text the database's client shows: padded to its width, never cut,
// and kept as text in the table.
TEST_P(SqlValuesTest, AZerofillIntegerKeepsItsWidth)
{
    if (flavour() != SqlFlavour::MYSQL)
        return;  // ZEROFILL is MariaDB's
    const QString table = create_table("zf", "z INT(5) ZEROFILL, b BIGINT(3) ZEROFILL, t TINYINT ZEROFILL, p INT(5)");
    exec({"INSERT INTO " + table + " VALUES (123, 7, 5, 123), (1234567, 12345, 255, 1234567), (NULL, NULL, NULL, NULL)"});
    const QString query = "SELECT z, b, t, p FROM " + table + " ORDER BY z IS NULL, z";
    EXPECT_EQ(lines(query), (QStringList{"z,b,t,p", "00123,007,005,123", "1234567,12345,255,1234567", ",,,"}));
    ReadOnlySqlSession session(target);
    const auto [statement, error] = single_sql_statement(query, flavour());
    ASSERT_TRUE(statement);
    using korvanecore::ColumnKind;
    EXPECT_EQ(SqlSampler().sample(session, *statement, SamplingMethod::TOP, 10).column_kinds,
              (std::vector<ColumnKind>{ColumnKind::TEXT, ColumnKind::TEXT, ColumnKind::TEXT, ColumnKind::INTEGER}));
}

// timestamptz is PostgreSQL's.
class SqlTimeZoneTest : public SqlValuesTest {};

TEST_P(SqlTimeZoneTest, TimestampsWithATimeZoneAreTheSameTextInAnyTimeZoneOfTheDesktop)
{
    const QByteArray saved = qgetenv("TZ");
    QStringList texts;
    for (const char* zone : {"America/New_York", "Asia/Kolkata"}) {
        qputenv("TZ", zone);
        tzset();
        texts << value("TIMESTAMPTZ '2024-02-29 13:45:07.25+02'");
    }
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
    ASSERT_EQ(texts[0], texts[1]);
    // The database's ISO form with its offset, which names the instant.
    static const QRegularExpression iso(R"(^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d+)([+-]\d\d)(:\d\d)?$)");
    const QRegularExpressionMatch m = iso.match(texts[0]);
    ASSERT_TRUE(m.hasMatch()) << texts[0].toStdString();
    const QDateTime instant = QDateTime::fromString(
        m.captured(1) + "T" + m.captured(2) + m.captured(3) + (m.captured(4).isEmpty() ? ":00" : m.captured(4)),
        Qt::ISODateWithMs);
    EXPECT_EQ(instant.toUTC(), QDateTime(QDate(2024, 2, 29), QTime(11, 45, 7, 250), Qt::UTC)) << texts[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlValuesTest, SCOUT_ALL_FLAVOURS);
INSTANTIATE_TEST_SUITE_P(Servers, SqlTimeZoneTest, ::testing::Values(SqlFlavour::POSTGRESQL), flavour_test_name);

}  // namespace
