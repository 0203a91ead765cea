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
    // variable or a file). INTO is taken from every reading of the text (see below).
    bool orders = false;
    bool limits = false;
    bool into = false;
};

// (statement, error text): exactly one of the two is set.
using SqlStatementResult = std::pair<std::optional<SqlStatement>, std::optional<QString>>;

// Finds the one statement of `text`, reading it as the flavour's servers may. The servers run one
// statement per round trip themselves (ReadOnlySqlSession); this reading is the second guard, and
// where servers can read a text in more than one way it takes every reading and the cautious
// answer:
// - quoted texts with and without backslash escapes (MariaDB/MySQL by sql_mode, PostgreSQL by
//   standard_conforming_strings; E'...' always escapes on PostgreSQL);
// - MariaDB/MySQL "/*! ... */" and "/*M! ... */" bodies both as code and as comments, as a server
//   of any version and either kind runs them (a body a server skips may nest one comment);
// - "--" starts a comment on MariaDB/MySQL only before a blank, a control character or the end;
//   it ends at a line feed (PostgreSQL: also at a carriage return);
// - every character past ASCII belongs to names, so on PostgreSQL a '$' after one continues the
//   name and opens no dollar quote.
// Refused: a text with no statement (empty, blanks, comments, semicolons), a text that any reading
// finds more than one statement in, parentheses that do not pair up at the statement's outer level
// as the servers read it by default, and a NUL character. INTO at the outer level in any reading
// (also after a ")" that closes nothing) sets `into`. An unterminated quote or comment ends the
// text; the database then reports it.
SqlStatementResult single_sql_statement(const QString& text, SqlFlavour flavour);

}  // namespace local_node
