// SQLite's authorizer on a preview's connection: pragmas that act on the whole process, ATTACH
// and load_extension are refused as they are compiled, leave the process as it was, and the
// previews after them still work; reading pragmas still preview.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "tests/local_node/test_databases.h"

#include <QFile>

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
    }
    void TearDown() override
    {
        ProcessState::restore(before);
        TestDatabaseFixture::TearDown();
    }

    // The CSV text of a TOP sample of `query`, or the error's text.
    QString preview(const QString& query)
    {
        try {
            ReadOnlySqlSession session(target);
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

    const ProcessState before;
    QString numbers;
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
    };
    const QString all_rows = preview("SELECT id FROM " + numbers + " ORDER BY id");
    ASSERT_EQ(ids_in_csv(all_rows), id_range(1, ROWS));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const QString error = preview(c.query);
        EXPECT_TRUE(error.startsWith("The local test node refused " + c.refused)) << error.toStdString();
        EXPECT_EQ(ProcessState(), before);
        EXPECT_FALSE(QFile::exists(other));
        // A preview after it works as before.
        EXPECT_EQ(preview("SELECT id FROM " + numbers + " ORDER BY id"), all_rows);
    }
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
