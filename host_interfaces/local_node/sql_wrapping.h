#pragma once
// The user's statement inside a statement of the node's own, and the database's error texts
// told about the user's statement instead of the node's.

#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_statement.h"
#include "host_interfaces/local_node/sql_target.h"

#include <QString>

namespace local_node {

// `before` + the user's statement + `after`, where `before` ends a line and `after` starts a
// new one, so that the user's lines stand whole on lines of their own.
class WrappedSql {
public:
    WrappedSql(const QString& before, const SqlStatement& statement, const QString& after);
    // The statement alone, on the line where it stands in the query text (on_its_line()).
    static WrappedSql alone(const SqlStatement& statement);

    const QString& sql() const { return _sql; }

    // The database's error text about sql(), told about the user's statement: line numbers
    // counted in the user's query text (PostgreSQL "LINE n", MariaDB "at line n"), and the
    // excerpt of the statement cut to the user's text; an error in the node's text after the
    // user's (the user's statement ended early) is told as the end of the user's input. A
    // MariaDB excerpt not found in sql() keeps the server's text where its line is the user's.
    QString user_error_text(const QString& text, SqlFlavour flavour) const;
    // What `action` (which runs sql()) gives; a database error it throws is rethrown with its
    // text told about the user's statement (user_error_text), its code kept; an interruption
    // passes unchanged.
    template <class Action>
    auto telling(SqlFlavour flavour, Action&& action) const -> decltype(action())
    {
        try {
            return action();
        } catch (const SqlInterrupted&) {
            throw;
        } catch (const SqlError& e) {
            throw SqlError(user_error_text(QString::fromUtf8(e.what()), flavour).toStdString(), e.code());
        }
    }

private:
    QString _postgresql(const QString& text) const;
    QString _mariadb(const QString& text) const;
    // The user's line for a line of sql(); 0 when that line is the node's.
    int _user_line(int line) const;
    // Where `quoted`, as MariaDB quotes it, stands in sql() from `from` on; -1 when it does not.
    // `length` gets the length it has there.
    int _find_quoted(const QString& quoted, int from, int* length) const;

    QString _sql;
    int _begin = 0;       // where the user's text starts in sql()
    int _end = 0;         // ... and ends
    int _lines_before = 0;
    int _user_lines = 0;
    int _first_line = 1;  // the line of the query text the statement starts on
};

}  // namespace local_node
