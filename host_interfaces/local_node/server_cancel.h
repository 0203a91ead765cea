#pragma once
// Cancelling the statement a Qt SQL connection is running, from another thread.

#include "host_interfaces/local_node/sql_target.h"

#include <QSqlDatabase>

#include <functional>

namespace local_node {

// The action that cancels the statement `db` (open, of `target`) is running, for any thread:
// - SQLite: sqlite3_interrupt on the connection's handle;
// - PostgreSQL: a cancel request (the driver connection's PQcancel);
// - MariaDB/MySQL: KILL QUERY of the connection's id, from a second connection.
// With no statement running it does nothing. Made on the thread that owns `db`, right after
// it was opened (on MariaDB/MySQL it asks the connection its id); valid while `db` stays
// open. Null when the driver gives no handle to cancel through.
std::function<void()> server_cancel(const SqlTarget& target, const QSqlDatabase& db);

}  // namespace local_node
