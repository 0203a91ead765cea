#pragma once
// The databases the node's database tests run against: SQLite in a temporary file always;
// PostgreSQL and MariaDB where scripts/with-databases started them (scripts/test does), found
// through its SCOUT_TEST_<SERVER>_* variables.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/local_node/sql_target.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The target of the server of that flavour from the environment (absent when it is not set);
// SQLite has no server and gives none.
std::optional<local_node::SqlTarget> server_from_environment(local_node::SqlFlavour flavour);

// Whether this run must reach every server: under CI, where a skipped database test would hide
// that the servers did not start.
bool servers_required();

// The skip (or, in CI, failure) text for a server that is not configured.
QString missing_server_text(local_node::SqlFlavour flavour);

// Reaches the database of one flavour for a test: an empty SQLite file in a temporary folder,
// or the server's test database. A test that cannot have it is skipped outside CI and fails in
// CI. Tables made through `create_table` carry a unique name and are dropped afterwards, so tests
// running at once on one server do not meet.
class TestDatabaseFixture : public ::testing::TestWithParam<local_node::SqlFlavour> {
protected:
    void SetUp() override;
    void TearDown() override;

    local_node::SqlFlavour flavour() const { return GetParam(); }

    // Runs statements on a writable connection of the fixture's own; fails the test on an error.
    void exec(const QStringList& statements);
    // Creates a table named `prefix` + a unique suffix from "(<columns>)" and returns its name.
    QString create_table(const QString& prefix, const QString& columns);
    // Creates a table "numbers_<suffix>" (id, name) of the ids 1..rows, each named "name_<id>",
    // with fresh planner statistics, and returns its name.
    QString create_numbers(int rows);
    // MariaDB: sets the server's global max_allowed_packet to `bytes` until the test ends (the
    // test account may), when the value before it is set back; connections opened from now on
    // take it, the writable connection keeps its own. It is the whole server's: a test that
    // lowers it runs alone (ctest RUN_SERIAL for names holding "ServerPacketLimit").
    void set_server_packet_limit(qint64 bytes);
    // A unique name for another object the test creates and drops itself.
    QString unique_name(const QString& prefix) const;
    // The rows of a table, counted on the writable connection.
    qint64 count(const QString& table);
    // The first value of the first row of `query` on the writable connection; fails the test
    // when there is none.
    QVariant first_value(const QString& query);
    // The writable connection itself (Qt's own driver).
    QSqlDatabase writer() const;
    // The configuration of the fixture's database as a user fills in the kind's form, for a local
    // test node whose folder is `dir` (SQLite: the file by its node path), with `query`.
    std::shared_ptr<korvanecore::RelationalConnConf> node_conf(const QString& query) const;

    local_node::SqlTarget target;  // where the node should connect
    QTemporaryDir dir;

private:
    QString _name;  // the writable connection
    QString _suffix;
    QStringList _tables;
    std::optional<qint64> _packet_limit_before;
};

// What a body throws: the text of a SqlError or a NotPreviewableError; "<no error>" when it
// throws nothing.
QString sql_error_of(const std::function<void()>& body);

// The first column of a CSV answer as whole numbers, one per row.
std::vector<qint64> ids_in_csv(const QString& csv);
// first, first + 1, ..., last.
std::vector<qint64> id_range(qint64 first, qint64 last);

// "SQLite", "PostgreSQL" or "MariaDB" for test names.
std::string flavour_test_name(const ::testing::TestParamInfo<local_node::SqlFlavour>& info);

#define SCOUT_ALL_FLAVOURS                                                                                      \
    ::testing::Values(local_node::SqlFlavour::SQLITE, local_node::SqlFlavour::POSTGRESQL,                       \
                      local_node::SqlFlavour::MYSQL),                                                           \
        flavour_test_name

#define SCOUT_SERVER_FLAVOURS                                                                                   \
    ::testing::Values(local_node::SqlFlavour::POSTGRESQL, local_node::SqlFlavour::MYSQL), flavour_test_name
