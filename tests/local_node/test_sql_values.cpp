// Values of a query sample as the database's own client writes them, per flavour: 4-byte text,
// binary collations, JSON, BIT, true binary, dates (infinity, zero dates, timestamptz in two
// time zones of the desktop), NULL, PostgreSQL's types by their output (inet, char(n)), and
// MariaDB's values as the server sends them.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_result_shape.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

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
        // as psql shows them: a cast to text would add a host's mask and drop char(n)'s padding
        {SqlFlavour::POSTGRESQL, "'::1'::inet", "::1"},
        {SqlFlavour::POSTGRESQL, "'10.0.0.1'::inet", "10.0.0.1"},
        {SqlFlavour::POSTGRESQL, "'10.1.2.3/8'::inet", "10.1.2.3/8"},
        {SqlFlavour::POSTGRESQL, "'10.0.0.0/8'::cidr", "10.0.0.0/8"},
        {SqlFlavour::POSTGRESQL, "'ab'::char(4)", "ab  "},
        {SqlFlavour::POSTGRESQL, "ARRAY['::1'::inet, '10.0.0.1/32']", "\"{::1,10.0.0.1}\""},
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

// Every type's value is its output function's text, which format('%s', ...) gives as a text on
// the server (bool aside: true and false). Types of every family, domains and arrays among them.
class PostgresqlValuesTest : public SqlValuesTest {};

TEST_P(PostgresqlValuesTest, EveryValueIsItsTypesOutput)
{
    const QString domain = unique_name("host");
    exec({"CREATE DOMAIN " + domain + " AS inet"});
    const QStringList expressions = {
        "'::1'::inet", "'192.168.1.7'::inet", "'192.168.1.0/24'::inet", "'2001:db8::/32'::cidr", "'::1'::" + domain,
        "'ab'::char(4)", "'ab'::bpchar", "ARRAY['ab'::char(3)]", "'x'::\"char\"", "'nm'::name", "'<a>b</a>'::xml",
        "42::int2", "9223372036854775807::int8", "'12.50'::numeric(6,2)", "'-Infinity'::float4", "'1e300'::float8",
        "0.1::float8", "'-0'::float8", "'$1.50'::money", "'text'::varchar(9)", "'2024-02-29'::date",
        "'13:45:07.25'::time", "'13:45:07+02'::timetz", "'2024-02-29 13:45:07'::timestamp", "INTERVAL '1 year 2 mons'",
        "'08:00:2b:01:02:03'::macaddr", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid", "'{\"b\": [1, 2]}'::jsonb",
        "B'1010'::bit(4)", "'(1,2)'::point", "'<(1,2),3>'::circle", "'[1,5)'::int4range", "'a fat cat'::tsvector",
        "ARRAY[[1, 2], [3, 4]]", "ROW(1, 'a b', NULL)", "'\\x0a1b'::bytea", "'pg_class'::regclass", "'0/16B3748'::pg_lsn",
    };
    ReadOnlySqlSession session(target);
    const auto csv = [&](const QString& query) {
        const auto [statement, error] = single_sql_statement(query, flavour());
        EXPECT_FALSE(error);
        return SqlSampler().sample(session, statement.value_or(SqlStatement{}), SamplingMethod::ALL, 0).csv;
    };
    for (const QString& e : expressions) {
        SCOPED_TRACE(e.toStdString());
        EXPECT_EQ(csv("SELECT " + e + " AS v"), csv("SELECT format('%s', " + e + ") AS v"));
    }
    exec({"DROP DOMAIN " + domain});
}

// A statement's set_config on an output setting shows its values as psql shows them after the
// same call, for the preview's own session only; bytea stays bytes (hex) in either output format;
// a client encoding other than UTF-8, in which the text would arrive, is refused.
TEST_P(PostgresqlValuesTest, SetConfigOfAnOutputSettingLastsThePreviewsOwnSession)
{
    const auto sample = [&](const QString& query) {
        ReadOnlySqlSession session(target);
        const auto [statement, error] = single_sql_statement(query, flavour());
        EXPECT_FALSE(error);
        return QString::fromUtf8(SqlSampler().sample(session, statement.value_or(SqlStatement{}), SamplingMethod::TOP, 10).csv);
    };
    EXPECT_EQ(sample("SELECT set_config('DateStyle', 'SQL, DMY', false) AS s, DATE '2024-02-29' AS d"),
              "s,d\n\"SQL, DMY\",29/02/2024\n");
    EXPECT_EQ(sample("SELECT set_config('extra_float_digits', '-10', false) AS s, 0.1234567::float8 AS f"),
              "s,f\n-10,0.12346\n");
    EXPECT_EQ(sample("SELECT set_config('bytea_output', 'escape', false) AS s, '\\x0a41'::bytea AS b"),
              "s,b\nescape,\\x0a41\n");
    // The next preview starts from the server's settings.
    EXPECT_EQ(sample("SELECT DATE '2024-02-29' AS d, 0.1234567::float8 AS f"), "d,f\n2024-02-29,0.1234567\n");

    // LATIN1 holds "é", which would arrive as one byte.
    EXPECT_EQ(sql_error_of([&] {
                  sample("SELECT set_config('client_encoding', 'LATIN1', false) AS s, '" + QString::fromUtf8("\xC3\xA9") +
                         "' AS t");
              }),
              QString("The statement changed client_encoding to LATIN1; the preview reads PostgreSQL's text in UTF-8 only"));
}

// MariaDB's rows are read one at a time by the node's own result, each value as the server sent
// it: its text is the one the server's own expressions give for the same value (a cast to text;
// the hex of a true binary string; BIT as an unsigned number), read through Qt's driver. Columns
// of every type (raw, not sampled around), and the column names and types Qt's driver gives.
class MariadbValuesTest : public SqlValuesTest {};

TEST_P(MariadbValuesTest, RowsReadOneAtATimeGiveTheServersOwnTexts)
{
    // How the server itself writes a column's value as text.
    enum Text { CAST_TO_TEXT, HEX, UNSIGNED };
    struct Column {
        QString name;
        QString type;
        QStringList values;  // of the three rows
        Text text = CAST_TO_TEXT;
    };
    const Column columns[] = {
        {"ti", "TINYINT", {"-128", "0", "NULL"}},
        {"su", "SMALLINT UNSIGNED", {"65535", "0", "NULL"}},
        {"mi", "MEDIUMINT", {"-8388608", "0", "NULL"}},
        {"i", "INT", {"-2147483648", "0", "NULL"}},
        {"iu", "INT UNSIGNED", {"4294967295", "0", "NULL"}},
        {"bi", "BIGINT", {"-9223372036854775808", "0", "NULL"}},
        {"bu", "BIGINT UNSIGNED", {"18446744073709551615", "0", "NULL"}},
        {"zf", "INT(5) ZEROFILL", {"123", "1234567", "NULL"}},
        {"y", "YEAR", {"2024", "0", "NULL"}},
        {"bt", "BIT(12)", {"b'101000000001'", "b'0'", "NULL"}, UNSIGNED},
        {"b64", "BIT(64)", {"~0", "b'1'", "NULL"}, UNSIGNED},
        {"de", "DECIMAL(30,10)", {"12345678901234567890.0123456789", "0", "NULL"}},
        {"f", "FLOAT", {"1.1", "-0", "NULL"}},
        {"d", "DOUBLE", {"1.5e300", "-2.5e-300", "NULL"}},
        {"da", "DATE", {"'2024-02-29'", "'0000-00-00'", "NULL"}},
        {"dt", "DATETIME(3)", {"'2024-02-29 13:45:07.250'", "'0000-00-00 00:00:00'", "NULL"}},
        {"ts", "TIMESTAMP(6) NULL", {"'2024-02-29 13:45:07.123456'", "NULL", "NULL"}},
        {"tm", "TIME", {"'-838:59:59'", "'00:00:00'", "NULL"}},
        {"ch", "CHAR(4)", {"'ab'", "''", "NULL"}},
        {"vc", "VARCHAR(10) CHARACTER SET utf8mb4", {"'" + EMOJI + "'", "''", "NULL"}},
        {"tb", "VARCHAR(5) COLLATE utf8mb4_bin", {"'Ab'", "''", "NULL"}},
        {"l1", "VARCHAR(5) CHARACTER SET latin1", {"CONVERT(x'e980' USING latin1)", "''", "NULL"}},
        {"tx", "TEXT", {"''", "'a\\nb'", "NULL"}},
        {"bn", "BINARY(3)", {"'a'", "''", "NULL"}, HEX},
        {"vb", "VARBINARY(4)", {"x'00ff'", "''", "NULL"}, HEX},
        {"bl", "BLOB", {"x'0a1b'", "''", "NULL"}, HEX},
        {"en", "ENUM('a', 'b')", {"'b'", "''", "NULL"}},
        {"st", "SET('a', 'b')", {"'a,b'", "''", "NULL"}},
        {"j", "JSON", {"'{\"a\": 1}'", "NULL", "NULL"}},
        {"g", "POINT", {"POINT(1, 2)", "NULL", "NULL"}, HEX},
        {"i6", "INET6", {"'::1'", "'2001:db8::ff00:42:8329'", "NULL"}},
        {"u", "UUID", {"'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "NULL", "NULL"}},
    };
    QStringList definitions, names, texts;
    std::vector<QStringList> rows(3);
    for (const Column& c : columns) {
        definitions << c.name + " " + c.type;
        names << c.name;
        for (int r = 0; r < 3; ++r)
            rows[r] << c.values[r];
        switch (c.text) {
        case CAST_TO_TEXT: texts << "CAST(" + c.name + " AS CHAR CHARACTER SET utf8mb4)"; break;
        case HEX: texts << "CONCAT(CHAR(92 USING ascii), 'x', LOWER(HEX(" + c.name + ")))"; break;
        case UNSIGNED: texts << "CAST(" + c.name + " AS UNSIGNED)"; break;
        }
    }
    const QString table = create_table("types", definitions.join(", "));
    QStringList inserted;
    for (const QStringList& row : rows)
        inserted << "(" + row.join(", ") + ")";
    exec({"SET SESSION sql_mode = ''", "SET NAMES utf8mb4", "INSERT INTO " + table + " VALUES " + inserted.join(", ")});

    // The server's own texts, and the names and types of the columns, through Qt's driver.
    QSqlQuery server(writer());
    server.setForwardOnly(true);
    ASSERT_TRUE(server.exec("SELECT " + texts.join(", ") + " FROM " + table));
    QSqlQuery qt(writer());
    ASSERT_TRUE(qt.exec("SELECT * FROM " + table + " LIMIT 0"));
    ReadOnlySqlSession session(target);
    QSqlQuery own = session.run("SELECT * FROM " + table);
    ASSERT_EQ(own.record().count(), names.size());
    for (int c = 0; c < names.size(); ++c) {
        SCOPED_TRACE(names[c].toStdString());
        EXPECT_EQ(own.record().fieldName(c), qt.record().fieldName(c));
        if (names[c] != "zf") {  // a ZEROFILL integer is marked as such
            EXPECT_EQ(own.record().field(c).typeID(), qt.record().field(c).typeID());
        }
    }
    int read = 0;
    while (server.next()) {
        ASSERT_TRUE(next_row(own));
        ++read;
        for (int c = 0; c < names.size(); ++c) {
            SCOPED_TRACE(QStringLiteral("row %1, %2").arg(read).arg(names[c]).toStdString());
            EXPECT_EQ(own.isNull(c), server.isNull(c));
            EXPECT_EQ(sql_value_text(own, c), sql_value_text(server, c));
        }
    }
    EXPECT_EQ(read, 3);
    EXPECT_FALSE(next_row(own));
}

// Text is decoded from the character set the server sent it in, which a function may change for
// the statements after it: MariaDB's latin1 is Windows' code page 1252 ("€" is its byte 0x80).
TEST_P(MariadbValuesTest, TextIsDecodedFromTheCharacterSetTheServerSentItIn)
{
    const QString function = unique_name("latin1_results");
    exec({"CREATE FUNCTION " + function +
          "() RETURNS INT NO SQL BEGIN SET character_set_results = 'latin1'; RETURN 1; END"});
    const QString text = QString::fromUtf8("\xC3\xA9\xE2\x82\xAC");  // "é€"
    {
        ReadOnlySqlSession session(target);
        QSqlQuery set = session.run("SELECT " + function + "() AS f");
        while (next_row(set)) {
        }
        QSqlQuery q = session.run("SELECT _utf8mb4'" + text + "' AS t");
        ASSERT_TRUE(next_row(q));
        EXPECT_EQ(sql_value_text(q, 0), text);
    }
    exec({"DROP FUNCTION " + function});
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
INSTANTIATE_TEST_SUITE_P(Servers, PostgresqlValuesTest, ::testing::Values(SqlFlavour::POSTGRESQL), flavour_test_name);
INSTANTIATE_TEST_SUITE_P(Servers, MariadbValuesTest, ::testing::Values(SqlFlavour::MYSQL), flavour_test_name);

}  // namespace
