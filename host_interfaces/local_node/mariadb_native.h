#pragma once
// What the node asks of MariaDB/MySQL below Qt SQL, on a read-only session's own connection: one
// statement per round trip, and a statement's result columns without running it.

#include <QSqlRecord>
#include <QString>

struct st_mysql;

namespace local_node {

// Switches multi-statements off on the connection, so that the server refuses a text of several
// statements and runs none of it (Qt's QMYSQL driver opens every connection with them on). Throws
// SqlError when the server does not take it.
void switch_off_multi_statements(st_mysql* mysql);

// The field type describe_mariadb_statement gives an integer column declared ZEROFILL, whose
// values the database's client shows padded with zeros to the column's display width (the
// field's length). Beyond MariaDB's own field types.
constexpr int MARIADB_ZEROFILL_INTEGER = 0x10000;

// The columns of the result of `sql`, learnt by preparing it on the server, which runs nothing;
// each field carries its name and MariaDB field type (QSqlField::typeID(), as the QMYSQL driver
// gives it; MARIADB_ZEROFILL_INTEGER for a ZEROFILL integer, with its display width as length),
// and as its value type QByteArray for a true binary string (BINARY, VARBINARY, BLOB: the binary
// character set; not a text in a binary collation) and GEOMETRY. Empty for a statement that
// returns no rows (SELECT ... INTO among them). Throws SqlError with the server's text and error
// number (a syntax error, an unknown table).
QSqlRecord describe_mariadb_statement(st_mysql* mysql, const QString& sql);

}  // namespace local_node
