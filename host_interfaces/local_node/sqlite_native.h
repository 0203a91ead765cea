#pragma once
// What the node asks of SQLite below Qt SQL, on a read-only session's own connection: the
// engine's own switches, a statement's result columns without running it, and a count that gives
// up after a time.

#include "host_interfaces/local_node/read_only_sql_session.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct sqlite3;

namespace local_node {

struct SqliteLink;

struct SqliteStatementShape {
    QStringList columns;     // the names of its result columns, as SQLite gives them; none: no rows
    bool read_only = true;   // it does not write (sqlite3_stmt_readonly)
};

// Sets SQLite's own switches on a connection before any text of the user reaches it:
// - fts3_tokenizer() with two arguments off (SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER), so no text
//   can hand SQLite a tokenizer's address to call;
// - defensive (SQLITE_DBCONFIG_DEFENSIVE): no feature that lets SQL corrupt the file on purpose;
// - an untrusted schema (SQLITE_DBCONFIG_TRUSTED_SCHEMA off): the views and triggers of the file
//   call only functions marked innocuous and use only innocuous virtual tables (SQLite refuses
//   the rest: "unsafe use of ...").
// SQLite's own limits stay as they are (a text or BLOB of up to 1,000,000,000 bytes), so every
// function answers as in SQLite's own shell; the memory of a preview is bounded as a whole
// instead (SqliteMemoryCharge). Throws SqlError when SQLite refuses one.
void set_sqlite_switches(sqlite3* db);
// SQLite's error `message`, with what the node's untrusted schema means added to its "unsafe use
// of ..." (a view or trigger of the file that calls what SQLite does not mark innocuous).
QString explained_sqlite_error(const QString& message);

// Prepares `sql` on the session's connection without running it. Throws SqlError with SQLite's
// text (a syntax error, an unknown table or column) exactly as for the user's own statement.
SqliteStatementShape sqlite_statement_shape(ReadOnlySqlSession& session, const QString& sql);

// Runs `sql`, a query of one whole number (a count), and gives that number; absent when it did
// not finish within `budget`: it is then interrupted (sqlite3_interrupt from a watchdog thread,
// again and again until the query ends, since SQLite forgets an interrupt that comes before a
// statement has started to run; the thread never touches the connection after the query ended).
// Absent too when the count needed more temporary space than the session's bound allows, or the
// disk is full (SQLITE_FULL), or more memory than SQLite could have for it (SQLITE_NOMEM: the
// session's memory bound). Throws SqlError for other failures.
std::optional<qint64> sqlite_count_within(ReadOnlySqlSession& session, const QString& sql,
                                          std::chrono::milliseconds budget);

}  // namespace local_node
