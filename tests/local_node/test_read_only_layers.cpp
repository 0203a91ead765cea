// Each layer that makes a session read-only refuses a write by itself, with the others off: the
// read-only open, query_only and the authorizer on SQLite; the session's default and the
// transaction's own READ ONLY on the servers. With every layer off the same write goes through,
// so the statement is one the database would run. And what a read-only transaction does not
// cover: the account's privileges that reach past it are said in the debug log.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "tests/local_node/test_databases.h"
#include "tests/support/log_capture.h"

#include <algorithm>

using namespace local_node;

namespace {

class ReadOnlyLayersTest : public TestDatabaseFixture {};

constexpr ReadOnlyLayers NONE{.sqlite_read_only_open = false,
                              .sqlite_query_only = false,
                              .sqlite_authorizer = false,
                              .session_default = false,
                              .transaction_read_only = false};

struct LayerCase {
    SqlFlavour flavour;
    const char* layer;
    ReadOnlyLayers layers;
    QString refusal;  // in the database's error; empty: the write goes through
};

ReadOnlyLayers only(bool ReadOnlyLayers::*layer)
{
    ReadOnlyLayers layers = NONE;
    layers.*layer = true;
    return layers;
}

TEST_P(ReadOnlyLayersTest, EachLayerAloneRefusesAWrite)
{
    const LayerCase cases[] = {
        {SqlFlavour::SQLITE, "read-only open", only(&ReadOnlyLayers::sqlite_read_only_open), "readonly database"},
        {SqlFlavour::SQLITE, "query_only", only(&ReadOnlyLayers::sqlite_query_only), "readonly database"},
        {SqlFlavour::SQLITE, "authorizer", only(&ReadOnlyLayers::sqlite_authorizer), "not authorized"},
        {SqlFlavour::SQLITE, "none", NONE, ""},
        {SqlFlavour::POSTGRESQL, "session default", only(&ReadOnlyLayers::session_default), "read-only transaction"},
        {SqlFlavour::POSTGRESQL, "transaction", only(&ReadOnlyLayers::transaction_read_only), "read-only transaction"},
        {SqlFlavour::POSTGRESQL, "none", NONE, ""},
        {SqlFlavour::MYSQL, "session default", only(&ReadOnlyLayers::session_default), "READ ONLY transaction"},
        {SqlFlavour::MYSQL, "transaction", only(&ReadOnlyLayers::transaction_read_only), "READ ONLY transaction"},
        {SqlFlavour::MYSQL, "none", NONE, ""},
    };
    const QString table = create_table("layers", "id INTEGER");
    int checked = 0;
    for (const LayerCase& c : cases) {
        if (c.flavour != flavour())
            continue;
        SCOPED_TRACE(c.layer);
        ++checked;
        ReadOnlySqlSession session(target, ReadOnlySqlSession::DEFAULT_STATEMENT_TIME_LIMIT_SECONDS, c.layers);
        const QString error = sql_error_of([&] { session.run("INSERT INTO " + table + " VALUES (1)"); });
        if (c.refusal.isEmpty())
            EXPECT_EQ(error, "<no error>");
        else
            EXPECT_TRUE(error.contains(c.refusal)) << error.toStdString();
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(count(table), 0);  // the write that went through was rolled back with its session
}

class ServerPrivilegesTest : public TestDatabaseFixture {};

// The test servers' accounts hold such privileges (scripts/with-databases).
TEST_P(ServerPrivilegesTest, TheAccountsPrivilegesPastTheTransactionAreLoggedWhenASessionOpens)
{
    LogCapture log;
    ReadOnlySqlSession session(target);
    const QString held = flavour() == SqlFlavour::POSTGRESQL ? "holds superuser" : "holds SUPER";
    const QStringList lines = log.texts(korvanecore::LogLevel::DEBUG);
    const auto said = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
        return line.startsWith("The account of the " + target.describe() + " holds") && line.contains(held);
    });
    ASSERT_NE(said, lines.end()) << lines.join("\n").toStdString();
    EXPECT_TRUE(said->contains("can act outside its read-only transaction"));
    EXPECT_FALSE(said->contains(target.password));
    // The session is read-only all the same.
    EXPECT_NE(sql_error_of([&] { session.run("CREATE TABLE " + unique_name("t") + " (x INTEGER)"); }), "<no error>");
}

INSTANTIATE_TEST_SUITE_P(Databases, ReadOnlyLayersTest, SCOUT_ALL_FLAVOURS);
INSTANTIATE_TEST_SUITE_P(Servers, ServerPrivilegesTest, SCOUT_SERVER_FLAVOURS);

}  // namespace
