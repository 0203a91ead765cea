#include "host_interfaces/local_node/sql_statement.h"

namespace local_node {

namespace {

bool is_word_char(QChar c)
{
    return c.isLetterOrNumber() || c == '_' || c == '$';
}

// Where the statements of a text lie, as one reading of its quotes sees them.
struct Scan {
    int statements = 0;      // statements found (a text of only semicolons and comments has none)
    int first_end = 0;        // end of the first statement's last significant character
    int first_begin = -1;
    bool first_orders = false;   // the first statement has ORDER outside parentheses
    bool first_limits = false;   // ... LIMIT
    bool first_into = false;     // ... and INTO
};

class Scanner {
public:
    Scanner(const QString& text, SqlFlavour flavour, bool backslash_escapes)
        : _s(text), _n(text.size()), _flavour(flavour), _backslash(backslash_escapes) {}

    Scan run()
    {
        Scan scan;
        bool in_statement = false;  // a significant character since the last semicolon
        while (_i < _n) {
            const QChar c = _s[_i];
            if (c.isSpace()) {
                ++_i;
            } else if (_line_comment()) {
                while (_i < _n && _s[_i] != '\n')
                    ++_i;
            } else if (c == '/' && _at(1) == '*' && !_mysql_code_comment()) {
                _block_comment();
            } else if (c == ';') {
                ++_i;
                in_statement = false;
            } else {
                if (!in_statement) {
                    in_statement = true;
                    if (++scan.statements == 1)
                        scan.first_begin = _i;
                }
                const int start = _i;
                _token();
                if (scan.statements == 1) {
                    scan.first_end = _i;
                    _note_clause(scan, _s.mid(start, _i - start));
                }
            }
        }
        return scan;
    }

private:
    // Follows the parentheses and the clauses of the first statement's outer level.
    void _note_clause(Scan& scan, const QString& token)
    {
        if (token == "(")
            ++_depth;
        else if (token == ")")
            --_depth;
        else if (_depth == 0 && token.compare("ORDER", Qt::CaseInsensitive) == 0)
            scan.first_orders = true;
        else if (_depth == 0 && token.compare("LIMIT", Qt::CaseInsensitive) == 0)
            scan.first_limits = true;
        else if (_depth == 0 && token.compare("INTO", Qt::CaseInsensitive) == 0)
            scan.first_into = true;
    }

    QChar _at(int offset) const { return _i + offset < _n ? _s[_i + offset] : QChar(); }

    bool _line_comment() const
    {
        const QChar c = _s[_i];
        if (c == '#' && _flavour == SqlFlavour::MYSQL)
            return true;
        if (c != '-' || _at(1) != '-')
            return false;
        // MariaDB/MySQL: "--" starts a comment only before a blank or the end ("1--1" is arithmetic).
        return _flavour != SqlFlavour::MYSQL || _at(2).isNull() || _at(2).isSpace();
    }

    // MariaDB/MySQL run the body of "/*! ... */" and "/*M! ... */": its opener is skipped and its
    // body read as code (the closing "*/" is then skipped as a token of its own).
    bool _mysql_code_comment()
    {
        if (_flavour != SqlFlavour::MYSQL)
            return false;
        int j = _i + 2;
        if (j < _n && _s[j] == 'M')
            ++j;
        if (j >= _n || _s[j] != '!')
            return false;
        ++j;
        while (j < _n && _s[j].isDigit())
            ++j;
        _i = j;
        return true;
    }

    void _block_comment()
    {
        const bool nests = _flavour == SqlFlavour::POSTGRESQL;
        int depth = 0;
        while (_i < _n) {
            if (_s[_i] == '/' && _at(1) == '*' && (depth == 0 || nests)) {
                ++depth;
                _i += 2;
            } else if (_s[_i] == '*' && _at(1) == '/') {
                _i += 2;
                if (--depth == 0)
                    return;
            } else {
                ++_i;
            }
        }
    }

    // Skips one significant token: a quoted text or name, a dollar-quoted body, or one character.
    void _token()
    {
        const QChar c = _s[_i];
        if (c == '\'') {
            _quoted('\'', _backslash);
        } else if (c == '"') {
            _quoted('"', _backslash && _flavour == SqlFlavour::MYSQL);
        } else if (c == '`' && _flavour != SqlFlavour::POSTGRESQL) {
            _quoted('`', false);
        } else if (c == '[' && _flavour == SqlFlavour::SQLITE) {
            while (_i < _n && _s[_i] != ']')
                ++_i;
            _i = std::min(_i + 1, _n);
        } else if (c == '$' && _flavour == SqlFlavour::POSTGRESQL && !_dollar_quoted()) {
            ++_i;
        } else if (is_word_char(c)) {
            while (_i < _n && is_word_char(_s[_i]))
                ++_i;
        } else if (c != '$') {
            ++_i;
        }
    }

    // From an opening quote to its closing one; a doubled quote stands for itself.
    void _quoted(QChar quote, bool backslash_escapes)
    {
        ++_i;
        while (_i < _n) {
            const QChar c = _s[_i];
            if (backslash_escapes && c == '\\') {
                _i += 2;
            } else if (c == quote) {
                if (_at(1) != quote) {
                    ++_i;
                    return;
                }
                _i += 2;
            } else {
                ++_i;
            }
        }
        _i = _n;
    }

    // PostgreSQL's $tag$ ... $tag$ (the tag may be empty); false when no such quote starts here.
    bool _dollar_quoted()
    {
        if (_i > 0 && is_word_char(_s[_i - 1]))
            return false;  // a '$' inside a name or a parameter such as $1
        int j = _i + 1;
        if (j < _n && (_s[j].isLetter() || _s[j] == '_')) {
            while (j < _n && (_s[j].isLetterOrNumber() || _s[j] == '_'))
                ++j;
        }
        if (j >= _n || _s[j] != '$')
            return false;
        const QString tag = _s.mid(_i, j - _i + 1);
        const int close = _s.indexOf(tag, j + 1);
        _i = close < 0 ? _n : close + tag.size();
        return true;
    }

    const QString& _s;
    const int _n;
    const SqlFlavour _flavour;
    const bool _backslash;
    int _i = 0;
    int _depth = 0;
};

QString first_keyword(const QString& statement)
{
    int end = 0;
    while (end < statement.size() && (statement[end].isLetter() || statement[end] == '_'))
        ++end;
    return statement.left(end).toUpper();
}

}  // namespace

SqlStatementResult single_sql_statement(const QString& text, SqlFlavour flavour)
{
    // MariaDB/MySQL (unless NO_BACKSLASH_ESCAPES) and PostgreSQL (E'...', or with
    // standard_conforming_strings off) read backslashes in quoted texts as escapes; which one the
    // server does is not known here, so both readings must find one statement.
    const Scan plain = Scanner(text, flavour, false).run();
    const int most = flavour == SqlFlavour::SQLITE ? plain.statements
                                                   : std::max(plain.statements, Scanner(text, flavour, true).run().statements);
    if (plain.statements == 0)
        return {std::nullopt, QStringLiteral("No SQL query was given")};
    if (most > 1)
        return {std::nullopt, QStringLiteral("The query text holds more than one statement; the local test node runs one "
                                             "statement at a time")};
    const QString statement = text.left(plain.first_end).trimmed();
    int leading = 0;  // the blanks before the statement's text
    while (leading < text.size() && text[leading].isSpace())
        ++leading;
    return {SqlStatement{.text = statement,
                         .first_keyword = first_keyword(text.mid(plain.first_begin)),
                         .first_line = 1 + static_cast<int>(text.left(leading).count('\n')),
                         .orders = plain.first_orders,
                         .limits = plain.first_limits,
                         .into = plain.first_into},
            std::nullopt};
}

}  // namespace local_node
