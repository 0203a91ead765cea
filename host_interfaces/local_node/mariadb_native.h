#pragma once
// What the node asks of MariaDB/MySQL below Qt SQL, on a read-only session's own connection: one
// statement per round trip, and a statement's result columns without running it.

#include <QSqlField>
#include <QSqlRecord>
#include <QString>

struct st_mysql;
struct st_mysql_field;

namespace local_node {

// Switches multi-statements off on the connection, so that the server refuses a text of several
// statements and runs none of it (Qt's QMYSQL driver opens every connection with them on). Throws
// SqlError when the server does not take it.
void switch_off_multi_statements(st_mysql* mysql);

// The field type describe_mariadb_statement gives an integer column declared ZEROFILL, whose
// values the database's client shows padded with zeros to the column's display width (the
// field's length). Beyond MariaDB's own field types.
constexpr int MARIADB_ZEROFILL_INTEGER = 0x10000;

// A column of a result as the node reads its values: its name, its MariaDB field type
// (QSqlField::typeID(), as the QMYSQL driver gives it; MARIADB_ZEROFILL_INTEGER for a ZEROFILL
// integer, with its display width as length) and the kind of its values as the server sends them
// in a text result (QSqlField::type()): integers as int, uint, qlonglong or qulonglong (QMYSQL's
// kinds), BIT as qulonglong, FLOAT, DOUBLE and DECIMAL as double (their text under HighPrecision),
// a true binary string (BINARY, VARBINARY, BLOB, GEOMETRY: the binary character set; not a text
// in a binary collation) as QByteArray, and everything else as the text the server writes:
// strings, JSON, ENUM and SET, a ZEROFILL integer (padded), dates, times and years (zero dates
// too).
QSqlField mariadb_field(const st_mysql_field& field);

// The columns of the result of `sql` (mariadb_field), learnt by preparing it on the server, which
// runs nothing. Empty for a statement that returns no rows (SELECT ... INTO among them). Throws
// SqlError with the server's text and error number (a syntax error, an unknown table).
QSqlRecord describe_mariadb_statement(st_mysql* mysql, const QString& sql);

}  // namespace local_node
