// The kind of each column a query sample names, per flavour: by the column's type on the servers,
// by the values' own storage classes on SQLite, for statements sampled around and as they stand.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"

#include <vector>

using namespace local_node;
using korvanecore::ColumnKind;

namespace {

// Turns a kind into its enumerator's spelling so that failed vector comparisons print readable
// names; "?" is returned only for a value outside the seven cases.
std::string kind_name(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::TEXT: return "TEXT";
    case ColumnKind::INTEGER: return "INTEGER";
    case ColumnKind::DECIMAL: return "DECIMAL";
    case ColumnKind::FLOAT: return "FLOAT";
    case ColumnKind::BOOLEAN: return "BOOLEAN";
    case ColumnKind::DATE_TIME: return "DATE_TIME";
    case ColumnKind::BINARY: return "BINARY";
    }
    return "?";
}

// Keeps the column order, so comparing two results checks each column's position as well as its
// kind.
std::vector<std::string> names(const std::vector<ColumnKind>& kinds)
{
    std::vector<std::string> out;
    for (const ColumnKind kind : kinds)
        out.push_back(kind_name(kind));
    return out;
}

class SqlColumnKindsTest : public TestDatabaseFixture {
protected:
    // Each call opens its own read-only session and parses the query as one statement of the
    // fixture's flavour. A parse error is a non-fatal failure, and an empty SqlStatement is then
    // sampled instead. With the defaults, ALL and 0 rows, the whole result is read.
    SqlSample sample(const QString& query, SamplingMethod method = SamplingMethod::ALL, qint64 rows = 0)
    {
        ReadOnlySqlSession session(target);
        const auto [statement, error] = single_sql_statement(query, flavour());
        EXPECT_FALSE(error) << error.value_or("").toStdString();
        return SqlSampler().sample(session, statement.value_or(SqlStatement{}), method, rows);
    }

    // The kinds of the columns of "SELECT <expression> AS v, 'x' AS w".
    std::vector<std::string> kinds_of(const QString& expression)
    {
        // The constant text column w is why every expected pair below ends in "TEXT".
        return names(sample("SELECT " + expression + " AS v, 'x' AS w").column_kinds);
    }
};

// One row of the table below: the flavour it runs on, the select expression and the kind expected
// for it.
struct KindCase {
    SqlFlavour flavour;
    QString expression;
    ColumnKind kind;
};

TEST_P(SqlColumnKindsTest, EachColumnIsNamedWithTheKindOfItsValues)
{
    // On SQLite the kind follows the value's storage class: '00123' and '1e3' stay text, and 9e999
    // is still a real. On the servers it follows the result type: json and bit strings are TEXT,
    // INTERVAL is DATE_TIME, and a NaN numeric stays DECIMAL. A bare NULL is TEXT in every
    // flavour.
    const KindCase cases[] = {
        {SqlFlavour::SQLITE, "'00123'", ColumnKind::TEXT},
        {SqlFlavour::SQLITE, "'1e3'", ColumnKind::TEXT},
        {SqlFlavour::SQLITE, "9223372036854775807", ColumnKind::INTEGER},
        {SqlFlavour::SQLITE, "1.5", ColumnKind::FLOAT},
        {SqlFlavour::SQLITE, "9e999", ColumnKind::FLOAT},
        {SqlFlavour::SQLITE, "x'0a1b'", ColumnKind::BINARY},
        {SqlFlavour::SQLITE, "NULL", ColumnKind::TEXT},
        {SqlFlavour::POSTGRESQL, "'00123'::text", ColumnKind::TEXT},
        {SqlFlavour::POSTGRESQL, "'1e3'::varchar", ColumnKind::TEXT},
        {SqlFlavour::POSTGRESQL, "42", ColumnKind::INTEGER},
        {SqlFlavour::POSTGRESQL, "42::smallint", ColumnKind::INTEGER},
        {SqlFlavour::POSTGRESQL, "9223372036854775807::bigint", ColumnKind::INTEGER},
        {SqlFlavour::POSTGRESQL, "'12345678901234567890.0123456789'::numeric(30,10)", ColumnKind::DECIMAL},
        {SqlFlavour::POSTGRESQL, "'NaN'::numeric", ColumnKind::DECIMAL},
        {SqlFlavour::POSTGRESQL, "'NaN'::float8", ColumnKind::FLOAT},
        {SqlFlavour::POSTGRESQL, "'Infinity'::real", ColumnKind::FLOAT},
        {SqlFlavour::POSTGRESQL, "TRUE", ColumnKind::BOOLEAN},
        {SqlFlavour::POSTGRESQL, "'\\x0a1b'::bytea", ColumnKind::BINARY},
        {SqlFlavour::POSTGRESQL, "DATE '2024-02-29'", ColumnKind::DATE_TIME},
        {SqlFlavour::POSTGRESQL, "TIMESTAMPTZ '2024-02-29 13:45:07+02'", ColumnKind::DATE_TIME},
        {SqlFlavour::POSTGRESQL, "INTERVAL '1 day'", ColumnKind::DATE_TIME},
        {SqlFlavour::POSTGRESQL, "'{\"a\": 1}'::json", ColumnKind::TEXT},
        {SqlFlavour::POSTGRESQL, "B'101'", ColumnKind::TEXT},
        {SqlFlavour::POSTGRESQL, "NULL", ColumnKind::TEXT},
        {SqlFlavour::MYSQL, "'00123'", ColumnKind::TEXT},
        {SqlFlavour::MYSQL, "42", ColumnKind::INTEGER},
        {SqlFlavour::MYSQL, "CAST(18446744073709551615 AS UNSIGNED)", ColumnKind::INTEGER},
        {SqlFlavour::MYSQL, "CAST('12345678901234567890.0123456789' AS DECIMAL(30,10))", ColumnKind::DECIMAL},
        {SqlFlavour::MYSQL, "CAST(1.1 AS FLOAT)", ColumnKind::FLOAT},
        {SqlFlavour::MYSQL, "1e3", ColumnKind::FLOAT},
        {SqlFlavour::MYSQL, "DATE '2024-02-29'", ColumnKind::DATE_TIME},
        {SqlFlavour::MYSQL, "TIME '-838:59:59'", ColumnKind::DATE_TIME},
        {SqlFlavour::MYSQL, "JSON_OBJECT('a', 1)", ColumnKind::TEXT},
        {SqlFlavour::MYSQL, "x'0a1b'", ColumnKind::BINARY},
        {SqlFlavour::MYSQL, "CAST('ab' AS BINARY(3))", ColumnKind::BINARY},
        {SqlFlavour::MYSQL, "_binary'ab'", ColumnKind::BINARY},
        {SqlFlavour::MYSQL, "'ab' COLLATE utf8mb4_bin", ColumnKind::TEXT},
        {SqlFlavour::MYSQL, "CAST('ab' AS CHAR CHARACTER SET latin1) COLLATE latin1_bin", ColumnKind::TEXT},
        {SqlFlavour::MYSQL, "NULL", ColumnKind::TEXT},
    };
    // Counting the cases run makes a flavour with no rows in the table fail instead of passing
    // with nothing checked.
    int checked = 0;
    for (const KindCase& c : cases) {
        if (c.flavour != flavour())
            continue;
        SCOPED_TRACE(c.expression.toStdString());
        // For example, with SQLite and "1.5" the sampled query is "SELECT 1.5 AS v, 'x' AS w", and
        // the expected names are {"FLOAT", "TEXT"}.
        EXPECT_EQ(kinds_of(c.expression), (std::vector<std::string>{kind_name(c.kind), "TEXT"}));
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Columns of a table, whose values SQLite types one by one: a column mixing integers and reals
// keeps each exactly (DECIMAL), one mixing numbers and text is text; MariaDB's BIT is a number
// and its VARBINARY, BLOB and BINARY are binary, as bytea is.
TEST_P(SqlColumnKindsTest, TableColumnsOfEverySampling)
{
    QString table;
    std::vector<std::string> expected;
    switch (flavour()) {
    case SqlFlavour::SQLITE:
        // On SQLite the declared types are not the expected kinds. NUMERIC holding 1 and 2.5 gives
        // DECIMAL, INTEGER holding 'a' gives TEXT, and a column of only NULLs gives TEXT.
        table = create_table("kinds", "id INTEGER, mixed_numbers NUMERIC, numbers_and_text INTEGER, none TEXT");
        exec({"INSERT INTO " + table + " VALUES (1, 1, 1, NULL), (2, 2.5, 'a', NULL), (3, NULL, 3, NULL)"});
        expected = {"INTEGER", "DECIMAL", "TEXT", "TEXT"};
        break;
    case SqlFlavour::POSTGRESQL:
        table = create_table("kinds", "id INTEGER, amount NUMERIC(30,10), ratio DOUBLE PRECISION, code VARCHAR(5)");
        // The 'NaN' in the double precision column and the NULLs in row 2 must not move a column
        // off its type's kind.
        exec({"INSERT INTO " + table + " VALUES (1, 1.5, 'NaN', '007'), (2, NULL, 2, NULL), (3, 3, 3, '3')"});
        expected = {"INTEGER", "DECIMAL", "FLOAT", "TEXT"};
        break;
    case SqlFlavour::MYSQL:
        // binary strings are binary; a text in a binary collation is text
        table = create_table("kinds", "id BIGINT UNSIGNED, amount DECIMAL(30,10), flags BIT(5), code CHAR(5), "
                                      "vb VARBINARY(4), bl BLOB, bn BINARY(2), tb VARCHAR(5) COLLATE utf8mb4_bin");
        // The id holds the largest unsigned BIGINT. Row 3 stores empty strings in the binary
        // columns, and they must still be named BINARY.
        exec({"INSERT INTO " + table + " VALUES (18446744073709551615, 1.5, b'10001', '007', x'00ff', x'0a', 'ab', 'x'), "
                                       "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL), (3, 3, b'1', '3', '', '', '', '')"});
        // BIT(5) is a number here, so it is INTEGER, not BINARY.
        expected = {"INTEGER", "DECIMAL", "INTEGER", "TEXT", "BINARY", "BINARY", "BINARY", "TEXT"};
        break;
    }
    // Each method samples 3 rows of the 3-row table; the kinds must come out the same whichever
    // way the statement is sampled.
    for (const SamplingMethod method :
         {SamplingMethod::ALL, SamplingMethod::TOP, SamplingMethod::BOTTOM, SamplingMethod::RANDOM}) {
        SCOPED_TRACE(static_cast<int>(method));
        EXPECT_EQ(names(sample("SELECT * FROM " + table + " ORDER BY id", method, 3).column_kinds), expected);
    }
}

// A PostgreSQL domain's values are its base type's, so is its kind: over bytea binary, over a
// domain the kind of that one's base, over the other kinds' types theirs; in a table, typed into
// the query and as an array (text: its output is the array's).
TEST_P(SqlColumnKindsTest, APostgresqlDomainHasTheKindOfItsBaseType)
{
    // On other flavours the test returns and passes with no checks.
    if (flavour() != SqlFlavour::POSTGRESQL)
        return;
    struct Domain {
        QString base;
        std::string kind;
    };
    // One domain per kind; the array's order is the order of the expected columns.
    const Domain domains[] = {{"bytea", "BINARY"},   {"numeric(10,2)", "DECIMAL"}, {"float8", "FLOAT"},
                              {"int8", "INTEGER"},  {"boolean", "BOOLEAN"},     {"timestamptz", "DATE_TIME"},
                              {"varchar(5)", "TEXT"}};
    QStringList made, columns, casts;
    std::vector<std::string> expected;
    for (const Domain& d : domains) {
        const QString name = unique_name("dom" + QString::number(made.size()));
        exec({"CREATE DOMAIN " + name + " AS " + d.base});
        made << name;
        columns << "c" + QString::number(columns.size()) + " " + name;
        // NULL casts carry no value, so their kinds must come from the domain types alone.
        casts << "NULL::" + name;
        expected.push_back(d.kind);
    }
    // A domain over a domain over bytea.
    const QString over = unique_name("dom_over");
    // made[0] is the domain over bytea, so this domain has two levels above bytea.
    exec({"CREATE DOMAIN " + over + " AS " + made[0]});
    columns << "c_over " + over;
    casts << "'\\x0a1b'::" + over;
    expected.push_back("BINARY");
    const QString table = create_table("domains", columns.join(", "));
    // The same expected vector must hold for table columns and for casts in a bare SELECT.
    EXPECT_EQ(names(sample("SELECT * FROM " + table).column_kinds), expected);
    EXPECT_EQ(names(sample("SELECT " + casts.join(", ")).column_kinds), expected);
    // An array of the nested domain is TEXT, not BINARY.
    EXPECT_EQ(names(sample("SELECT ARRAY['\\x0a1b'::" + over + "] AS a").column_kinds), std::vector<std::string>{"TEXT"});
    // The value is written as bytea's.
    EXPECT_EQ(sample("SELECT '\\x0a1b'::" + over + " AS v").csv, QByteArray("v\n\\x0a1b\n"));
    // The table goes first because its columns use the domains, and over goes before made[0]
    // because it is based on it.
    exec({"DROP TABLE " + table, "DROP DOMAIN " + over});
    for (const QString& name : made)
        exec({"DROP DOMAIN " + name});
}

// Statements sampled as they stand name one kind per column too.
TEST_P(SqlColumnKindsTest, StatementsRunAsTheyStand)
{
    QString statement;
    std::vector<std::string> expected;
    switch (flavour()) {
    case SqlFlavour::SQLITE:
        // Both columns of the new table have no default, so dflt_value holds only NULLs and is
        // TEXT.
        statement = "PRAGMA table_info(" + create_table("described", "id INTEGER, name TEXT") + ")";
        // cid, name, type, notnull, dflt_value (no value), pk
        expected = {"INTEGER", "TEXT", "TEXT", "INTEGER", "TEXT", "INTEGER"};
        break;
    case SqlFlavour::POSTGRESQL:
        statement = "SHOW server_version";
        expected = {"TEXT"};
        break;
    case SqlFlavour::MYSQL:
        // Here expected stays empty; only two columns, picked by index, are checked below.
        statement = "SHOW TABLE STATUS LIKE '" + create_table("described", "id INTEGER") + "'";
        break;
    }
    const SqlSample s = sample(statement);
    // The column count is the number of comma-separated names in the CSV's first line. There must
    // be one kind per name.
    const int columns = static_cast<int>(QString::fromUtf8(s.csv.left(s.csv.indexOf('\n'))).split(',').size());
    ASSERT_EQ(static_cast<int>(s.column_kinds.size()), columns);
    if (flavour() == SqlFlavour::MYSQL) {
        const std::vector<std::string> got = names(s.column_kinds);
        // Index 0 is SHOW TABLE STATUS's Name column and index 4 is its Rows column; the streamed
        // words label a failure.
        EXPECT_EQ(got[0], "TEXT") << "Name";
        EXPECT_EQ(got[4], "INTEGER") << "Rows";
    } else {
        EXPECT_EQ(names(s.column_kinds), expected);
    }
}

// Runs every test of the suite once for each flavour listed in SCOUT_ALL_FLAVOURS.
INSTANTIATE_TEST_SUITE_P(Databases, SqlColumnKindsTest, SCOUT_ALL_FLAVOURS);

}  // namespace
