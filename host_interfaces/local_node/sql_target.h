#pragma once
// Where the local test node connects for a database request, in Qt SQL terms.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/local_node/node_path_resolver.h"

#include <QString>

#include <optional>
#include <utility>

namespace local_node {

// The SQL dialects the node speaks; each has one Qt SQL driver.
enum class SqlFlavour { SQLITE, POSTGRESQL, MYSQL };

// "QSQLITE", "QPSQL", "QMYSQL".
QString qt_driver_name(SqlFlavour flavour);
// "SQLite", "PostgreSQL", "MariaDB/MySQL".
QString flavour_name(SqlFlavour flavour);

struct SqlTarget {
    static constexpr int DEFAULT_CONNECT_TIMEOUT_SECONDS = 10;

    SqlFlavour flavour = SqlFlavour::SQLITE;
    QString database;  // SQLite: the local file, already resolved inside the node's folder
    QString node_path;  // SQLite: the file as the request named it on the node, for messages
    QString host;      // empty: the driver's default
    int port = -1;     // -1: the driver's default
    QString user;
    QString password;
    int connect_timeout_seconds = DEFAULT_CONNECT_TIMEOUT_SECONDS;

    // For messages and logs; never holds the password nor a path of this machine, e.g.
    // "PostgreSQL database sales on 127.0.0.1:5432 as scout", "SQLite database
    // /home/ubuntu/databases/sample.db".
    QString describe() const;
};

// (target, error text): exactly one of the two is set.
using SqlTargetResult = std::pair<std::optional<SqlTarget>, std::optional<QString>>;

// Where the node connects for a database configuration:
// - SQLITE: the file of db_file_path, resolved inside the node's folder like every node path;
// - POSTGRESQL and REDSHIFT: PostgreSQL; MYSQL: MariaDB/MySQL; both from host, port,
//   database, user and password;
// - CUSTOM_DB: the same fields through the Qt driver it names: QSQLITE (database is the file),
//   QPSQL, QMYSQL or QMARIADB.
// Refused: the kinds the node has no server for (SQL Server, Oracle, Snowflake, Athena,
// Hive / Hadoop, both Elasticsearch kinds), another Qt driver, a path outside the node's folder.
SqlTargetResult sql_target_for(const korvanecore::RelationalConnConf& conf, const NodePathResolver& resolver);

}  // namespace local_node
