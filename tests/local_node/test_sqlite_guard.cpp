// SQLite's authorizer on a preview's connection: pragmas that act on the whole process, ATTACH,
// load_extension and fts3_tokenizer are refused as they are compiled, leave the process as it
// was, and the previews after them still work; reading pragmas still preview. SQLite's own
// switches on the connection hold without the authorizer.

#include "host_interfaces/local_node/native_handle.h"
#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"

#include <QFile>
#include <QSqlDatabase>

#include <sqlite3.h>

using namespace local_node;

namespace {

constexpr int ROWS = 12;

// SQLite's settings that belong to the whole process.
struct ProcessState {
    sqlite3_int64 soft_heap_limit = sqlite3_soft_heap_limit64(-1);
    sqlite3_int64 hard_heap_limit = sqlite3_hard_heap_limit64(-1);
    QByteArray temp_directory = sqlite3_temp_directory ? QByteArray(sqlite3_temp_directory) : QByteArray();
    bool temp_directory_set = sqlite3_temp_directory != nullptr;

    bool operator==(const ProcessState&) const = default;

    // Puts them back as they were in `state`.
    static void restore(const ProcessState& state)
    {
        sqlite3_soft_heap_limit64(state.soft_heap_limit);
        sqlite3_hard_heap_limit64(state.hard_heap_limit);
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        const QByteArray pragma = "PRAGMA temp_store_directory = '" + state.temp_directory + "'";
        sqlite3_exec(db, pragma.constData(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
};

class SqliteGuardTest : public TestDatabaseFixture {
protected:
    void SetUp() override
    {
        TestDatabaseFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        numbers = create_numbers(ROWS);
        fts = unique_name("ft");
        exec({"CREATE VIRTUAL TABLE " + fts + " USING fts4(body)",
              "INSERT INTO " + fts + " VALUES ('hello world'), ('other words')"});
    }
    void TearDown() override
    {
        ProcessState::restore(before);
        TestDatabaseFixture::TearDown();
    }

    // The CSV text of a TOP sample of `query` on `session`, or the error's text.
    QString preview(ReadOnlySqlSession& session, const QString& query)
    {
        try {
            const auto [statement, error] = single_sql_statement(query, flavour());
            if (error)
                return *error;
            return QString::fromUtf8(SqlSampler().sample(session, *statement, SamplingMethod::TOP, 1000).csv);
        } catch (const SqlError& e) {
            return QString::fromUtf8(e.what());
        } catch (const NotPreviewableError& e) {
            return QString::fromUtf8(e.what());
        }
    }
    // The same on a session of its own.
    QString preview(const QString& query, ReadOnlyLayers layers = {})
    {
        try {
            ReadOnlySqlSession session(target, ReadOnlySqlSession::DEFAULT_STATEMENT_TIME_LIMIT_SECONDS, layers);
            return preview(session, query);
        } catch (const SqlError& e) {
            return QString::fromUtf8(e.what());
        }
    }

    // A read of the full-text table, which calls its tokenizer.
    QString fts_match() { return preview("SELECT body FROM " + fts + " WHERE " + fts + " MATCH 'hello'"); }

    const ProcessState before;
    QString numbers;
    QString fts;  // an FTS4 table of two rows
};

TEST_P(SqliteGuardTest, PragmasThatActOnTheProcessAttachAndExtensionsAreRefusedAndLeaveNoTrace)
{
    const QString other = dir.filePath("other.db");
    struct Case {
        QString query;
        QString refused;  // named in the message
    };
    const Case cases[] = {
        {"PRAGMA hard_heap_limit = 1", "PRAGMA hard_heap_limit with an argument"},
        {"PRAGMA soft_heap_limit=12345", "PRAGMA soft_heap_limit with an argument"},
        {"PRAGMA temp_store_directory = '" + dir.path() + "'", "PRAGMA temp_store_directory with an argument"},
        {"pragma main.cache_size(5)", "PRAGMA cache_size with an argument"},
        {"ATTACH '" + other + "' AS o", "ATTACH"},
        {"SELECT load_extension('" + dir.filePath("none") + "')", "the function load_extension"},
        // It would make SQLite call 0x4141414141414141 as the tokenizer the table then loads.
        {"WITH r AS MATERIALIZED (SELECT fts3_tokenizer('simple', x'4141414141414141') AS p) SELECT length(r.p) + "
         "(SELECT count(*) FROM pragma_table_info('" + fts + "')) AS n FROM r",
         "the function fts3_tokenizer"},
        // The address of a tokenizer in the SQLite library.
        {"SELECT hex(fts3_tokenizer('simple'))", "the function fts3_tokenizer"},
        {"SELECT * FROM " + fts + " WHERE length(FTS3_Tokenizer('porter')) > 0", "the function fts3_tokenizer"},
    };
    const QString all_rows = preview("SELECT id FROM " + numbers + " ORDER BY id");
    ASSERT_EQ(ids_in_csv(all_rows), id_range(1, ROWS));
    ASSERT_EQ(fts_match(), "body\nhello world\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const QString error = preview(c.query);
        EXPECT_TRUE(error.startsWith("The local test node refused " + c.refused)) << error.toStdString();
        EXPECT_EQ(ProcessState(), before);
        EXPECT_FALSE(QFile::exists(other));
        // A preview after it works as before.
        EXPECT_EQ(preview("SELECT id FROM " + numbers + " ORDER BY id"), all_rows);
        EXPECT_EQ(fts_match(), "body\nhello world\n");
    }
}

// Without the authorizer (or without any read-only layer, where the switch guards what a write
// could do), SQLite's own switches refuse.
TEST_P(SqliteGuardTest, SqlitesOwnSwitchesHoldWithoutTheAuthorizer)
{
    const ReadOnlyLayers no_authorizer{.sqlite_authorizer = false};
    const ReadOnlyLayers none{.sqlite_read_only_open = false, .sqlite_query_only = false, .sqlite_authorizer = false};
    struct Case {
        const char* what;
        ReadOnlyLayers layers;
        QString query;
        QString refusal;  // SQLite's text
    };
    const Case cases[] = {
        {"two-argument fts3_tokenizer off", no_authorizer,
         "WITH r AS MATERIALIZED (SELECT fts3_tokenizer('simple', x'4141414141414141') AS p) SELECT length(r.p) + "
         "(SELECT count(*) FROM pragma_table_info('" + fts + "')) AS n FROM r",
         "fts3tokenize disabled"},
        {"defensive", none, "UPDATE " + fts + "_content SET c0body = 'written past the table'",
         "may not be modified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString error = preview(c.query, c.layers);
        EXPECT_TRUE(error.contains(c.refusal)) << error.toStdString();
        EXPECT_EQ(fts_match(), "body\nhello world\n");
    }
}

// A view or trigger of the database file calls only functions marked innocuous: one that is not
// (a function an application adds without the mark) is refused in a view, and still runs when
// the user's own statement calls it.
TEST_P(SqliteGuardTest, AViewCallsNoFunctionThatIsNotInnocuous)
{
    exec({"CREATE VIEW probing AS SELECT probe() AS p"});
    ReadOnlySqlSession session(target);
    sqlite3* db = native_handle<sqlite3>(QSqlDatabase::database(session.connection_name(), false), "sqlite3*");
    ASSERT_NE(db, nullptr);
    static int calls = 0;
    calls = 0;
    ASSERT_EQ(sqlite3_create_function_v2(
                  db, "probe", 0, SQLITE_UTF8, nullptr,
                  [](sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, ++calls); }, nullptr,
                  nullptr, nullptr),
              SQLITE_OK);
    const QString refused = preview(session, "SELECT p FROM probing");
    EXPECT_TRUE(refused.startsWith("unsafe use of probe(): the local test node does not trust the views and triggers"))
        << refused.toStdString();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(preview(session, "SELECT probe() AS p"), "p\n1\n");
}

TEST_P(SqliteGuardTest, PragmasThatOnlyReadStillPreview)
{
    const QString queries[] = {
        "PRAGMA table_info(" + numbers + ")",
        "SELECT name FROM pragma_table_info('" + numbers + "')",
        "PRAGMA index_list(" + numbers + ")",
        "PRAGMA hard_heap_limit",
        "PRAGMA integrity_check",
    };
    for (const QString& query : queries) {
        SCOPED_TRACE(query.toStdString());
        const QString csv = preview(query);
        EXPECT_FALSE(csv.contains("refused")) << csv.toStdString();
        EXPECT_TRUE(csv.endsWith('\n')) << csv.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, SqliteGuardTest, ::testing::Values(SqlFlavour::SQLITE), flavour_test_name);

}  // namespace
