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
    };
    for (const Case& c : cases) {
        for (const SqlFlavour flavour : c.flavours) {
            SCOPED_TRACE(QStringLiteral("flavour %1: %2").arg(static_cast<int>(flavour)).arg(c.text).toStdString());
            const auto [statement, error] = single_sql_statement(c.text, flavour);
            if (c.error) {
                EXPECT_FALSE(statement);
                ASSERT_TRUE(error);
                EXPECT_TRUE(error->contains(c.error)) << error->toStdString();
            } else {
                ASSERT_TRUE(statement) << error.value_or("").toStdString();
                EXPECT_EQ(statement->text, c.statement);
            }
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
