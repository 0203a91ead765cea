#pragma once
// What the node asks of SQLite below Qt SQL, on a read-only session's own connection: a
// statement's result columns without running it, and a count that gives up after a time.

#include "host_interfaces/local_node/read_only_sql_session.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct sqlite3;

namespace local_node {

struct SqliteStatementShape {
    QStringList columns;     // the names of its result columns, as SQLite gives them; none: no rows
    bool read_only = true;   // it does not write (sqlite3_stmt_readonly)
};

// Prepares `sql` on the session's connection without running it. Throws SqlError with SQLite's
// text (a syntax error, an unknown table or column) exactly as for the user's own statement.
SqliteStatementShape sqlite_statement_shape(ReadOnlySqlSession& session, const QString& sql);

// Adds to the connection the function that sql_text_or_bytes() calls: a text value that is not
// well-formed UTF-8 becomes a BLOB of its bytes (SQLite would hand such text on with its bad
// bytes replaced by U+FFFD); any other value stays as it is. Throws SqlError when SQLite refuses.
void add_sqlite_text_check(sqlite3* db);
// `expression` through that function.
QString sqlite_text_or_bytes(const QString& expression);

// Runs `sql`, a query of one whole number (a count), and gives that number; absent when it did
// not finish within `budget`: it is then interrupted (sqlite3_interrupt from a watchdog thread,
// again and again until the query ends, since SQLite forgets an interrupt that comes before a
// statement has started to run; the thread never touches the connection after the query ended).
// Throws SqlError for other failures.
std::optional<qint64> sqlite_count_within(ReadOnlySqlSession& session, const QString& sql,
                                          std::chrono::milliseconds budget);

}  // namespace local_node
