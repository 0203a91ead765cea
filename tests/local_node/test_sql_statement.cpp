// The one statement of a typed query: semicolons that end it, that separate a second statement,
// and those hidden in quotes and comments, as each database reads them.

#include "host_interfaces/local_node/sql_statement.h"

#include <gtest/gtest.h>

using namespace local_node;

namespace {

constexpr SqlFlavour SQLITE = SqlFlavour::SQLITE;
constexpr SqlFlavour PG = SqlFlavour::POSTGRESQL;
constexpr SqlFlavour MY = SqlFlavour::MYSQL;

const char* const NONE = "No SQL query was given";
const char* const MANY = "more than one statement";

TEST(SqlStatementTest, OneStatementIsFoundAndAnotherIsRefused)
{
    struct Case {
        std::vector<SqlFlavour> flavours;
        QString text;
        QString statement;  // empty: refused with `error`
        const char* error = nullptr;
    };
    const std::vector<SqlFlavour> all = {SQLITE, PG, MY};
    const Case cases[] = {
        {all, "select 1", "select 1"},
        {all, "  select 1 ;  \n", "select 1"},
        {all, "select 1;;", "select 1"},
        {all, "select 1; -- done\n", "select 1"},
        {all, "select 1 -- the end", "select 1"},
        {all, "select 1 /* the end */ ;", "select 1"},
        {all, "-- first\nselect 1", "-- first\nselect 1"},
        {all, "select ';' as x", "select ';' as x"},
        {all, "select 'it''s; fine'", "select 'it''s; fine'"},
        {all, "select \"a;b\" from t", "select \"a;b\" from t"},
        {all, "select 1 /* ; */ + 1", "select 1 /* ; */ + 1"},
        {all, "select 1; select 2", {}, MANY},
        {all, "select 1;\ndelete from t", {}, MANY},
        {all, "select 1; -- c\n drop table t;", {}, MANY},
        {all, "", {}, NONE},
        {all, " ;\n ; ", {}, NONE},
        {all, "-- nothing but a comment", {}, NONE},
        {all, "/* a */ ; /* b */", {}, NONE},
        // names in backquotes (MariaDB, SQLite) and brackets (SQLite)
        {{SQLITE, MY}, "select `a;b` from t", "select `a;b` from t"},
        {{SQLITE}, "select [a;b] from t", "select [a;b] from t"},
        // PostgreSQL: dollar quotes, nested comments; a parameter is not a quote
        {{PG}, "select $$a;b$$", "select $$a;b$$"},
        {{PG}, "select $f$ x; $$ y $f$ as v", "select $f$ x; $$ y $f$ as v"},
        {{PG}, "select 1 /* a /* b */ ; */", "select 1"},
        {{PG}, "select $1; drop table t", {}, MANY},
        // MariaDB: "--" without a blank is arithmetic, '#' starts a comment, "/*! */" is code
        {{PG, SQLITE}, "select 1--1; select 2", "select 1"},
        {{MY}, "select 1--1; select 2", {}, MANY},
        {{MY}, "select 1 # ; drop table t", "select 1"},
        {{PG}, "select 1 # ; drop table t", {}, MANY},
        {{MY}, "select 1 /*!50000 ; drop table t */", {}, MANY},
        {{PG, SQLITE}, "select 1 /*!50000 ; drop table t */", "select 1"},
        // a backslash may or may not escape a quote: both readings must find one statement
        {{SQLITE}, "select 'a\\'' ; delete from t; --'", "select 'a\\'' ; delete from t; --'"},
        {{PG, MY}, "select 'a\\'' ; delete from t; --'", {}, MANY},
        {{PG, MY}, "select 'a\\' ; delete from t", {}, MANY},
        // MariaDB skips a "/*!" body of a version above its own or in 50700-99999, and reads no
        // quote inside it; MySQL runs those up to its version and skips "/*M!"
        {{MY}, "select 1 as a /*!99999 ' */; commit; set session transaction read write; delete from t; select 1 -- '",
         {}, MANY},
        {{MY}, "select 1 /*!50800 ' */ ; delete from t; select '", {}, MANY},
        {{MY}, "select 1 /*M!100000 ' */ ; delete from t; select '", {}, MANY},
        {{MY}, "select 1 /*M!100000 ; delete from t */", {}, MANY},
        {{MY}, "select 1 /*!99999 ' */ /*!10000 ; delete from t */", {}, MANY},
        {{MY}, "select 1 /*!99999 /* */ ' */ ; delete from t; select '", {}, MANY},  // one comment nests
        {{MY}, "select 1 /*!10000 + 2 */", "select 1 /*!10000 + 2 */"},
        {{MY}, "select 1 /*! + 2 */ /* ; */", "select 1 /*! + 2 */"},
        // "/*!" with fewer than five digits: the digits are code
        {{MY}, "select 1 /*!1 ; delete from t */", {}, MANY},
        // "--" before a control character starts a comment on MariaDB, before another character not
        {{MY}, QString("select 1 --") + QChar(1) + " '\n; delete from t; select '", {}, MANY},
        {{MY}, QString("select 1 --") + QChar(0x7f) + " '\n; delete from t; select '", {}, MANY},
        {{MY}, QString("select 1 --") + QChar(0xa0) + "1", QString("select 1 --") + QChar(0xa0) + "1"},
        // sql_mode ANSI_QUOTES: "..." a name without escapes while '...' keeps them
        {{MY}, "select \"\\\" , 'x\\'' ; delete from t ; select '\"", {}, MANY},
        // PostgreSQL: a '$' after a character past ASCII continues a name (a blank past ASCII too);
        // a line comment also ends at a carriage return
        {{PG}, QString("select 1 as ") + QChar(0x20ac) + "$a$; delete from t; select $a$", {}, MANY},
        {{PG}, QString("select 1 as") + QChar(0xa0) + "$a$; delete from t; select $a$", {}, MANY},
        {{PG}, QString("select $") + QChar(0x20ac) + "$;$" + QChar(0x20ac) + "$", QString("select $") + QChar(0x20ac) +
                                                                                     "$;$" + QChar(0x20ac) + "$"},
        {{PG}, "select 1 -- c\r; delete from t", {}, MANY},
        {{SQLITE, MY}, "select 1 -- c\r; delete from t", "select 1"},
        {{PG}, "select e'a\\'' ; delete from t; select '", {}, MANY},
        // a NUL character is refused everywhere
        {all, QString("select 1") + QChar(0) + "; delete from t", {}, "NUL character"},
    };
    for (const Case& c : cases) {
        for (const SqlFlavour flavour : c.flavours) {
            SCOPED_TRACE(QStringLiteral("flavour %1: %2").arg(static_cast<int>(flavour)).arg(c.text).toStdString());
            const auto [statement, error] = single_sql_statement(c.text, flavour);
            if (c.error) {
                EXPECT_FALSE(statement);
                EXPECT_TRUE(error && error->contains(c.error)) << error.value_or("<accepted>").toStdString();
            } else {
                EXPECT_EQ(statement.value_or(SqlStatement{.text = "<refused>"}).text, c.statement)
                    << error.value_or("").toStdString();
            }
        }
    }
}

TEST(SqlStatementTest, IntoIsTakenFromEveryReading)
{
    struct Case {
        SqlFlavour flavour;
        QString text;
        bool into;
    };
    const Case cases[] = {
        {MY, "select a into @x from t", true},
        {MY, "select a from t where b in (select c into @y from u)", false},
        {MY, "select 'into' as a, `into` from t", false},
        // MariaDB escapes with backslashes by default: INTO stands outside the quotes
        {MY, "SELECT 'x\\' AS a, ' INTO OUTFILE 'f.txt' -- '", true},
        {MY, "select 1 /*!10000 into outfile 'f' */", true},
        {MY, "select 1 /*!99999 ' */ into outfile 'f' -- '", true},
        // INTO after a ")" that closes nothing in a reading the default one does not take
        {MY, "select 'x\\' ) into outfile 'f' -- '", true},
        {PG, "select e'x\\' as a, ' into t -- '", true},
        {PG, "select 'x\\' as a, ' into t -- '", true},  // standard_conforming_strings off
        {SQLITE, "select 'x\\' as a, ' into t -- '", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto [statement, error] = single_sql_statement(c.text, c.flavour);
        EXPECT_TRUE(statement) << error.value_or("").toStdString();
        EXPECT_EQ(statement && statement->into, c.into);
    }
}

TEST(SqlStatementTest, ParenthesesThatDoNotPairUpAreRefused)
{
    struct Case {
        QString text;
        QString error;  // empty: accepted
    };
    const Case cases[] = {
        {"select 1)", "the \")\" on line 1 closes no \"(\""},
        {"select (1", "the \"(\" on line 1 is not closed"},
        {"select (1 +\n (2)\n", "the \"(\" on line 1 is not closed"},
        {"select 1\nfrom t) as x, (select 2", "the \")\" on line 2 closes no \"(\""},
        {"select 1) into outfile 'f' -- (", "the \")\" on line 1 closes no \"(\""},
        // parentheses in quotes and comments do not count
        {"select ')' as a, \"(\" from t -- )", {}},
        {"select (1) /* ) */ + (2);", {}},
        {"select count(*) from (select 1) q\n-- (\n;", {}},
    };
    // Only the servers' default reading counts: a backslash escapes on MariaDB by default.
    EXPECT_TRUE(single_sql_statement("select 'it\\'s)' as a, concat('a\\'', 'b') as b", MY).first);
    EXPECT_TRUE(single_sql_statement("select e'it\\'s)' as a", PG).first);
    EXPECT_FALSE(single_sql_statement("select 'it\\'s)' as a", PG).first);
    for (const SqlFlavour flavour : {SQLITE, PG, MY}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("flavour %1: %2").arg(static_cast<int>(flavour)).arg(c.text).toStdString());
            const auto [statement, error] = single_sql_statement(c.text, flavour);
            if (c.error.isEmpty())
                EXPECT_TRUE(statement) << error.value_or("").toStdString();
            else
                EXPECT_EQ(error.value_or("<accepted>"), "The parentheses of the query do not pair up: " + c.error);
        }
    }
}

// A versioned comment that a server may skip or run cannot change what kind of statement the
// text is (a SHOW is sent as it stands; a SET GLOBAL must never be).
TEST(SqlStatementTest, AFirstWordThatDependsOnTheServersVersionIsRefused)
{
    struct Case {
        SqlFlavour flavour;
        QString text;
        QString keyword;  // empty: refused
    };
    const Case cases[] = {
        {MY, "/*!999999 SHOW */ SET GLOBAL max_connections = 1", ""},
        {MY, "/*M!SHOW*/ PURGE BINARY LOGS BEFORE NOW()", ""},
        {MY, "/*!99999 SELECT 1 AS a FROM */ DUAL", ""},
        {MY, "SHOW /*!40101 FULL */ TABLES", "SHOW"},
        {MY, "select 1 /*!99999 + 1 */", "SELECT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto [statement, error] = single_sql_statement(c.text, c.flavour);
        if (c.keyword.isEmpty()) {
            EXPECT_FALSE(statement) << "taken as " << statement->first_keyword.toStdString();
            EXPECT_TRUE(error.value_or("").contains("first word depends on the server's version"))
                << error.value_or("").toStdString();
        } else {
            ASSERT_TRUE(statement) << error.value_or("").toStdString();
            EXPECT_EQ(statement->first_keyword, c.keyword);
        }
    }
}

TEST(SqlStatementTest, TheFirstKeywordAndTheOuterOrderAndLimitAreKnown)
{
    struct Case {
        QString text;
        QString keyword;
        bool orders;
        bool limits;
    };
    const Case cases[] = {
        {"  -- why\n  SeLeCt a FROM t", "SELECT", false, false},
        {"select a from t order by a", "SELECT", true, false},
        {"select a from t order by a limit 3", "SELECT", true, true},
        {"select a from (select a from t order by a limit 3) q", "SELECT", false, false},
        {"select 'order by', \"limit\" from t", "SELECT", false, false},
        {"with x as (select 1 as a) select a from x order by a", "WITH", true, false},
        {"(select 1)", "", false, false},
        {"delete from t", "DELETE", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto [statement, error] = single_sql_statement(c.text, PG);
        ASSERT_TRUE(statement);
        EXPECT_EQ(statement->first_keyword, c.keyword);
        EXPECT_EQ(statement->orders, c.orders);
        EXPECT_EQ(statement->limits, c.limits);
    }
}

}  // namespace
