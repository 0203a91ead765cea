#pragma once
// The columns of the result of a user's statement, learnt without reading its rows, and how the
// node reads each value as text.

#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_statement.h"

#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <vector>

namespace local_node {

struct SqlResultShape {
    QStringList names;    // the header: the database's own names, repeated ones kept
    QStringList columns;  // per column, the expression over _scout_q that gives its value's text
    std::vector<korvanecore::ColumnKind> kinds;  // per column by its type; SQLite: none (SqlColumnKinds)
};

// The name of the n-th column (from 0) of the node's _scout_q around a statement.
QString wrapped_column(int n);

// Learns the columns of `statement` on the session by preparing it, which runs nothing: SQLite
// through its own prepare, PostgreSQL and MariaDB/MySQL on the server (ReadOnlySqlSession::
// describe). NotPreviewableError for a statement that returns no rows, and on SQLite for one that
// writes; SqlError with the database's text, about the user's own lines, for one it cannot prepare.
// Expressions per column: the servers' columns as they are, so each value is read as the server
// sends it in its text result: PostgreSQL's as its type's output, as psql shows it (timestamptz
// with its offset, infinity as "infinity", inet without a mask of a single host, character(n)
// with its padding); MariaDB's as its text result writes it (MariaDbResult: BIT as a number, a
// ZEROFILL integer padded to its width, dates and times, zero dates and FLOAT as their text,
// true binary strings as bytes, other strings as text, binary collations and JSON included);
// SQLite's values are read as they are (SqliteResult reads text that is not well-formed UTF-8 as
// the bytes it holds).
SqlResultShape sql_result_shape(ReadOnlySqlSession& session, const SqlStatement& statement);

// The columns of the result of `statement` (ReadOnlySqlSession::describe), its errors told about
// the user's own statement: its lines, and the characters MariaDB writes as '?'.
QSqlRecord describe_told(ReadOnlySqlSession& session, const SqlStatement& statement);

// The text of the value of `column` in the query's current row, as the CSV writes it: empty for
// NULL, hex for bytes ("\x0a1b"), ISO 8601 for Qt's dates and times, reals in their shortest
// exact form, true and false.
QString sql_value_text(const QSqlQuery& query, int column);

}  // namespace local_node
