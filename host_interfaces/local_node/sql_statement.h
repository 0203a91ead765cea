#pragma once
// The one statement of a query text typed by a user, for the node's database previews.

#include "host_interfaces/local_node/sql_target.h"

#include <QString>

#include <optional>
#include <utility>

namespace local_node {

struct SqlStatement {
    // The statement without the blanks, comments and semicolons around it; comments inside it
    // stay, so a caller that wraps it starts a new line after it.
    QString text;
    // The first word of the statement in upper case ("SELECT", "WITH", "DELETE"), empty when
    // it starts with something else, such as a parenthesis.
    QString first_keyword;
    // The line of the query text on which `text` begins (1 for the first), so that line numbers
    // in the database's messages can be given as the user counts them.
    int first_line = 1;

    // `text` on the line where it stands in the query text, for a database that numbers the
    // lines of its messages: an empty comment, then line breaks (MariaDB drops blanks before a
    // statement).
    QString on_its_line() const { return first_line > 1 ? "/**/" + QString(first_line - 1, '\n') + text : text; }
    // Whether ORDER, LIMIT and INTO stand in the statement outside any parentheses: its own
    // order of rows, its own limit, and a destination of its rows (SELECT ... INTO a table, a
    // variable or a file).
    bool orders = false;
    bool limits = false;
    bool into = false;
};

// (statement, error text): exactly one of the two is set.
using SqlStatementResult = std::pair<std::optional<SqlStatement>, std::optional<QString>>;

// Finds the one statement of `text`. Refused: a text with no statement (empty, blanks, comments,
// semicolons) and a text with more than one. Semicolons inside quoted texts and names, comments
// and, for PostgreSQL, dollar-quoted bodies do not count; backslash escapes in quoted texts count
// as MariaDB/MySQL and PostgreSQL (E'...') read them. An unterminated quote or comment ends the
// text; the database then reports it.
SqlStatementResult single_sql_statement(const QString& text, SqlFlavour flavour);

}  // namespace local_node
