#pragma once
// One read-only connection to a database for one node request.

#include "host_interfaces/local_node/sql_target.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <stdexcept>
#include <utility>

class QSqlError;

namespace local_node {

// A failure of the database or its driver; what() is the database's own text, without the
// connection's password.
class SqlError : public std::runtime_error {
public:
    explicit SqlError(const std::string& text, QString code = {}) : std::runtime_error(text), _code(std::move(code)) {}

    // The database's code of the error: PostgreSQL's SQLSTATE, MariaDB's error number, SQLite's
    // result code; empty when there is none.
    const QString& code() const { return _code; }

private:
    QString _code;
};

// The text of a database error with the password removed where it stands as a value: after
// "password=" (or passwd, pwd) in key=value pairs and connection strings, quoted or after a
// colon following "password", and between "user:" and "@" in a URI. Elsewhere the text stays as
// the database wrote it, so a password that is also a user name or a word does not garble it.
QString masked_error_text(QString text, const QString& password);

// Opens a Qt SQL connection of its own (a unique name per session) with the target's connect
// time-out, and makes it read-only before any statement of the caller runs:
// - SQLite: the file is opened read-only (a missing file is not created) and query_only is on;
// - PostgreSQL: the session's transactions default to read-only, and one read-only
//   REPEATABLE READ transaction is open;
// - MariaDB/MySQL: likewise, with a consistent snapshot; the session's character set is utf8mb4,
//   so 4-byte characters reach the database and come back intact.
// Each statement of a session therefore sees the same data. The transaction is rolled back and
// the connection closed and removed when the session ends.
//
// Thread contract: a session is made, used and destroyed on one thread (Qt SQL connections
// belong to the thread that opened them); sessions on different threads are independent.
class ReadOnlySqlSession {
public:
    // Throws SqlError when the driver is missing or the database refuses the connection.
    explicit ReadOnlySqlSession(const SqlTarget& target);
    ~ReadOnlySqlSession();

    ReadOnlySqlSession(const ReadOnlySqlSession&) = delete;
    ReadOnlySqlSession& operator=(const ReadOnlySqlSession&) = delete;

    SqlFlavour flavour() const { return _target.flavour; }
    const SqlTarget& target() const { return _target; }

    // Runs one statement with a forward-only cursor, ready for next(); throws SqlError.
    QSqlQuery run(const QString& sql);

    // The name of the Qt SQL connection (unique per session).
    const QString& connection_name() const { return _name; }

private:
    void _make_read_only();
    [[noreturn]] void _fail(const QSqlError& error) const;
    // The text of a database error, masked (masked_error_text).
    QString _error_text(const QSqlError& error) const;

    SqlTarget _target;
    QString _name;
    QSqlDatabase _db;
};

}  // namespace local_node
