#pragma once
// Where the local test node connects for a database request, in Qt SQL terms.

#include <QString>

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
    QString host;      // empty: the driver's default
    int port = -1;     // -1: the driver's default
    QString user;
    QString password;
    int connect_timeout_seconds = DEFAULT_CONNECT_TIMEOUT_SECONDS;

    // For messages and logs; never holds the password, e.g.
    // "PostgreSQL database sales on 127.0.0.1:5432 as scout".
    QString describe() const;
};

}  // namespace local_node
