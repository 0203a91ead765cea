// Each layer that makes a session read-only refuses a write by itself, with the others off: the
// read-only open, query_only and the authorizer on SQLite; the session's default and the
// transaction's own READ ONLY on the servers. With every layer off the same write goes through,
// so the statement is one the database would run. And what a read-only transaction does not
// cover: the account's privileges that reach past it, its roles' too, are said in the debug log
// once.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "tests/local_node/test_databases.h"
#include "tests/support/log_capture.h"

#include <algorithm>
#include <vector>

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

class ServerPrivilegesTest : public TestDatabaseFixture {
protected:
    void SetUp() override
    {
        TestDatabaseFixture::SetUp();
        ReadOnlySqlSession::forget_logged_privileges();
    }

    // The privilege lines logged about `account`.
    static QStringList privilege_lines(const LogCapture& log, const SqlTarget& account)
    {
        QStringList out;
        for (const QString& line : log.texts(korvanecore::LogLevel::DEBUG))
            if (line.startsWith("The account of the " + account.describe() + " holds"))
                out << line;
        return out;
    }
};

// The test servers' accounts hold such privileges (scripts/with-databases); on MariaDB a second
// account holds them only through its default role, and a role granted to that one.
TEST_P(ServerPrivilegesTest, TheAccountsPrivilegesPastTheTransactionAreLoggedOnceWithTheDefinersRights)
{
    struct Case {
        const char* account;
        SqlTarget target;
        QString held;
    };
    std::vector<Case> cases;
    if (flavour() == SqlFlavour::POSTGRESQL) {
        cases.push_back({"superuser", target, "holds superuser, replication, pg_read_server_files"});
    } else {
        cases.push_back({"SUPER", target, "holds SUPER, its roles included"});
        const QString role_user = qEnvironmentVariable("SCOUT_TEST_MARIADB_ROLE_USER");
        if (role_user.isEmpty()) {
            if (servers_required())
                FAIL() << "SCOUT_TEST_MARIADB_ROLE_USER is not set: scripts/with-databases sets it";
            GTEST_SKIP() << "SCOUT_TEST_MARIADB_ROLE_USER is not set: run through scripts/with-databases";
        }
        SqlTarget through_role = target;
        through_role.user = role_user;
        cases.push_back({"SUPER and FILE through its default role", through_role, "holds SUPER, FILE, its roles included"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        LogCapture log;
        {
            ReadOnlySqlSession session(c.target);
            // The session is read-only all the same.
            EXPECT_NE(sql_error_of([&] { session.run("CREATE TABLE " + unique_name("t") + " (x INTEGER)"); }), "<no error>");
        }
        ReadOnlySqlSession(c.target).run("SELECT 1");  // a second session says nothing new
        const QStringList lines = privilege_lines(log, c.target);
        ASSERT_EQ(lines.size(), 1) << log.texts(korvanecore::LogLevel::DEBUG).join("\n").toStdString();
        EXPECT_TRUE(lines[0].contains(c.held)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains("a function a preview calls can act outside its read-only transaction"));
        EXPECT_TRUE(lines[0].contains("a function or procedure defined by another account runs with that account's rights"));
        EXPECT_FALSE(lines[0].contains(c.target.password));
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, ReadOnlyLayersTest, SCOUT_ALL_FLAVOURS);
INSTANTIATE_TEST_SUITE_P(Servers, ServerPrivilegesTest, SCOUT_SERVER_FLAVOURS);

}  // namespace
