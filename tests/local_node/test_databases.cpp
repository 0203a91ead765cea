/*
 * Provides the helpers and the parameterised gtest fixture that the node's database tests share,
 * reaching SQLite in a temporary file or a PostgreSQL or MariaDB server described by
 * SCOUT_TEST_<SERVER>_* environment variables. SetUp draws one random suffix and uses it for both
 * the Qt connection name and every table name, so fixtures running at once neither share a
 * connection nor meet in one schema. Tables made through create_table and any changed packet limit
 * are recorded as the test runs, and TearDown undoes them on the same connection before removing
 * it. The free functions turn query results and thrown errors into values that tests can compare.
 */
#include "tests/local_node/test_databases.h"

#include "frame/data_frame.h"
#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

using local_node::SqlFlavour;
using local_node::SqlTarget;

namespace {

// Every flavour other than POSTGRESQL gets the MariaDB prefix, so callers must rule out SQLite
// first.
const char* env_prefix(SqlFlavour flavour)
{
    return flavour == SqlFlavour::POSTGRESQL ? "SCOUT_TEST_POSTGRESQL_" : "SCOUT_TEST_MARIADB_";
}

QString env(const char* prefix, const char* name)
{
    // For example, "SCOUT_TEST_POSTGRESQL_" and "HOST" read SCOUT_TEST_POSTGRESQL_HOST; an unset
    // variable reads as an empty string.
    return qEnvironmentVariable((QByteArray(prefix) + name).constData());
}

}  // namespace

std::optional<SqlTarget> server_from_environment(SqlFlavour flavour)
{
    if (flavour == SqlFlavour::SQLITE)
        return std::nullopt;
    const char* prefix = env_prefix(flavour);
    // Only HOST and PORT decide whether a server exists; an unset DATABASE, USER or PASSWORD stays
    // empty.
    if (env(prefix, "HOST").isEmpty() || env(prefix, "PORT").isEmpty())
        return std::nullopt;
    // A PORT that is not a number becomes 0 through toInt, and SetUp then leaves the driver's
    // default port.
    return SqlTarget{.flavour = flavour,
                     .database = env(prefix, "DATABASE"),
                     .host = env(prefix, "HOST"),
                     .port = env(prefix, "PORT").toInt(),
                     .user = env(prefix, "USER"),
                     .password = env(prefix, "PASSWORD")};
}

bool servers_required()
{
    const QString ci = qEnvironmentVariable("CI").toLower();
    // "TRUE" lowercases to "true" and requires servers, while unset, "false", "FALSE" and "0" do
    // not.
    return !ci.isEmpty() && ci != "false" && ci != "0";
}

QString missing_server_text(SqlFlavour flavour)
{
    return QStringLiteral("No %1 server for this test: run it through scripts/with-databases (scripts/test does), "
                          "which sets %2HOST, PORT, DATABASE, USER and PASSWORD")
        .arg(flavour == SqlFlavour::POSTGRESQL ? "PostgreSQL" : "MariaDB", env_prefix(flavour));
}

QString sql_error_of(const std::function<void()>& body)
{
    // Only these two exception types become text; any other exception propagates to the test.
    try {
        body();
    } catch (const local_node::SqlError& e) {
        return QString::fromUtf8(e.what());
    } catch (const local_node::NotPreviewableError& e) {
        return QString::fromUtf8(e.what());
    }
    return "<no error>";
}

std::vector<qint64> ids_in_csv(const QString& csv)
{
    const auto df = DataFrame::from_csv(csv);
    std::vector<qint64> ids;
    for (qint64 r = 0; r < df->row_count(); ++r)
        ids.push_back(df->cell(r, 0).toLongLong());
    return ids;
}

std::vector<qint64> id_range(qint64 first, qint64 last)
{
    std::vector<qint64> out;
    // When first > last the result is empty.
    for (qint64 i = first; i <= last; ++i)
        out.push_back(i);
    return out;
}

std::string flavour_test_name(const ::testing::TestParamInfo<SqlFlavour>& info)
{
    switch (info.param) {
    case SqlFlavour::SQLITE: return "SQLite";
    case SqlFlavour::POSTGRESQL: return "PostgreSQL";
    case SqlFlavour::MYSQL: return "MariaDB";
    }
    // Reached only for a value outside the three enumerators.
    return "unknown";
}

void TestDatabaseFixture::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    // The Id128 form is 32 hex digits with no braces or dashes, so the first 12 are safe inside
    // SQL identifiers and connection names.
    _suffix = QUuid::createUuid().toString(QUuid::Id128).left(12);
    if (flavour() == SqlFlavour::SQLITE) {
        target = SqlTarget{.flavour = SqlFlavour::SQLITE, .database = QDir(dir.path()).filePath("test.db")};
    } else {
        const auto server = server_from_environment(flavour());
        if (!server) {
            // FAIL and GTEST_SKIP both return from SetUp, so target stays unset and _name stays
            // empty, which TearDown checks.
            if (servers_required())
                FAIL() << missing_server_text(flavour()).toStdString();
            GTEST_SKIP() << missing_server_text(flavour()).toStdString();
        }
        target = *server;
    }
    _name = "test-writer-" + _suffix;
    // A per-test connection name keeps fixtures in one process from replacing each other's entry
    // in Qt's connection registry.
    QSqlDatabase db = QSqlDatabase::addDatabase(local_node::qt_driver_name(flavour()), _name);
    db.setDatabaseName(target.database);
    db.setHostName(target.host);
    if (target.port > 0)
        db.setPort(target.port);
    db.setUserName(target.user);
    db.setPassword(target.password);
    ASSERT_TRUE(db.open()) << "cannot reach " << target.describe().toStdString() << ": "
                           << db.lastError().text().toStdString();
}

void TestDatabaseFixture::TearDown()
{
    // The inner scope destroys the handle before removeDatabase, which otherwise reports the
    // connection as still in use.
    if (!_name.isEmpty() && QSqlDatabase::contains(_name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(_name, false);
            // The global limit is restored whether or not the test body passed.
            if (_packet_limit_before) {
                EXPECT_TRUE(QSqlQuery(db).exec(
                    QStringLiteral("SET GLOBAL max_allowed_packet = %1").arg(*_packet_limit_before)));
            }
            for (const QString& table : _tables)
                QSqlQuery(db).exec("DROP TABLE IF EXISTS " + table);
            db.close();
        }
        QSqlDatabase::removeDatabase(_name);
    }
}

void TestDatabaseFixture::exec(const QStringList& statements)
{
    QSqlDatabase db = QSqlDatabase::database(_name, false);
    for (const QString& statement : statements) {
        QSqlQuery query(db);
        // ASSERT returns at the first failing statement, so the statements after it are not run.
        ASSERT_TRUE(query.exec(statement)) << statement.toStdString() << ": " << query.lastError().text().toStdString();
    }
}

void TestDatabaseFixture::set_server_packet_limit(qint64 bytes)
{
    ASSERT_EQ(flavour(), SqlFlavour::MYSQL);
    // Only the first call records the old value, so repeated calls still restore the limit from
    // before the test.
    if (!_packet_limit_before)
        _packet_limit_before = first_value("SELECT @@GLOBAL.max_allowed_packet").toLongLong();
    exec({QStringLiteral("SET GLOBAL max_allowed_packet = %1").arg(bytes)});
}

QString TestDatabaseFixture::unique_name(const QString& prefix) const
{
    return prefix + "_" + _suffix;
}

QString TestDatabaseFixture::create_table(const QString& prefix, const QString& columns)
{
    const QString name = unique_name(prefix);
    // The name is recorded before CREATE, so TearDown drops it even if the test fails later.
    _tables << name;
    exec({"CREATE TABLE " + name + " (" + columns + ")"});
    return name;
}

QString TestDatabaseFixture::create_numbers(int rows)
{
    const QString numbers = create_table("numbers", "id INTEGER PRIMARY KEY, name VARCHAR(20)");
    QStringList values;
    // For example, rows = 3 builds the single statement "VALUES (1, 'name_1'), (2, 'name_2'), (3,
    // 'name_3')".
    for (int i = 1; i <= rows; ++i)
        values << QStringLiteral("(%1, 'name_%1')").arg(i);
    exec({"INSERT INTO " + numbers + " VALUES " + values.join(", ")});
    // Each server refreshes statistics with its own statement; SQLite is left as is.
    if (flavour() == SqlFlavour::POSTGRESQL)
        exec({"ANALYZE " + numbers});
    if (flavour() == SqlFlavour::MYSQL)
        exec({"ANALYZE TABLE " + numbers});
    return numbers;
}

std::shared_ptr<korvanecore::RelationalConnConf> TestDatabaseFixture::node_conf(const QString& query) const
{
    using namespace korvanecore;
    QMap<QString, QString> fields;
    const ConnConfClass* klass = &SqLiteConnConf::conn_conf_class();
    if (flavour() == SqlFlavour::SQLITE) {
        // Only the file name is kept, placed under a fixed folder instead of the temporary
        // directory.
        fields["db_file_path"] = "/home/ubuntu/" + QFileInfo(target.database).fileName();
    } else {
        klass = flavour() == SqlFlavour::POSTGRESQL ? &PostgreSQLConnConf::conn_conf_class()
                                                    : &MYSQLConnConf::conn_conf_class();
        fields = {{"host", target.host},
                  {"port", QString::number(target.port)},
                  {"database", target.database},
                  {"user", target.user},
                  {"password", target.password}};
    }
    return klass->make({.bypass_validation = true, .sql_query = query, .fields = fields});
}

qint64 TestDatabaseFixture::count(const QString& table)
{
    QSqlQuery query(QSqlDatabase::database(_name, false));
    if (!query.exec("SELECT count(*) FROM " + table) || !query.next()) {
        ADD_FAILURE() << "cannot count " << table.toStdString() << ": " << query.lastError().text().toStdString();
        // -1 follows the recorded failure, so the test can continue without reading a real count.
        return -1;
    }
    return query.value(0).toLongLong();
}

QVariant TestDatabaseFixture::first_value(const QString& query)
{
    QSqlQuery q(QSqlDatabase::database(_name, false));
    if (!q.exec(query) || !q.next()) {
        ADD_FAILURE() << query.toStdString() << ": " << q.lastError().text().toStdString();
        // An invalid QVariant converts to 0 when a caller reads it as a number.
        return {};
    }
    return q.value(0);
}

QSqlDatabase TestDatabaseFixture::writer() const
{
    return QSqlDatabase::database(_name, false);
}
