#include "host_interfaces/local_node/sql_statement.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

namespace local_node {

namespace {

bool is_blank(QChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_ascii_digit(QChar c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_letter(QChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What the databases take into unquoted names: letters, digits, '_', '$' and every character
// past ASCII (a non-ASCII blank included).
bool is_word_char(QChar c)
{
    return c.unicode() >= 0x80 || is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '$';
}

// Which MariaDB/MySQL "/*!" and "/*M!" bodies a server runs as code, as a server of one kind up
// to one version does.
struct VersionedCode {
    bool mariadb = true;  // MariaDB skips "/*!" bodies of versions 50700-99999; MySQL knows no "/*M!"
    qint64 up_to = std::numeric_limits<qint64>::max();

    // Absent: a "/*!" or "/*M!" without a version, which MariaDB runs.
    bool runs(std::optional<qint64> version, bool maria_syntax) const
    {
        if (maria_syntax && !mariadb)
            return false;
        if (!version)
            return true;
        return *version <= up_to && (!mariadb || maria_syntax || *version < 50700 || *version > 99999);
    }
    // MySQL reads "/*M!" as a plain comment.
    bool plain_comment(bool maria_syntax) const { return maria_syntax && !mariadb; }
};

// One way of reading the quotes and versioned comments of a text.
struct Reading {
    bool backslash = false;         // in '...' (and E'...' on PostgreSQL always)
    bool backslash_double = false;  // in "..." (MariaDB/MySQL without ANSI_QUOTES)
    VersionedCode versioned;
};

// Where the statements of a text lie, as one reading sees them.
struct Scan {
    int statements = 0;   // statements found (a text of only semicolons and comments has none)
    int first_begin = -1;
    int first_end = 0;    // end of the first statement's last significant character
    bool first_orders = false;  // the first statement has ORDER outside parentheses
    bool first_limits = false;  // ... LIMIT
    bool first_into = false;    // ... and INTO
    int stray_close = -1;       // where a ")" of the first statement closes nothing
    int unclosed_open = -1;     // where a "(" of the first statement is still open at its end
};

class Scanner {
public:
    Scanner(const QString& text, SqlFlavour flavour, Reading reading)
        : _s(text), _n(text.size()), _flavour(flavour), _reading(reading)
    {
    }

    Scan run()
    {
        Scan scan;
        bool in_statement = false;  // a significant character since the last semicolon
        while (_i < _n) {
            const QChar c = _s[_i];
            if (is_blank(c)) {
                ++_i;
            } else if (_line_comment()) {
                while (_i < _n && !_ends_line_comment(_s[_i]))
                    ++_i;
            } else if (c == '/' && _at(1) == '*' && _comment_or_code_opener()) {
                // skipped
            } else if (c == ';') {
                ++_i;
                if (in_statement && scan.statements == 1)
                    _end_first(scan);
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
                    _note_clause(scan, start, _s.mid(start, _i - start));
                }
            }
        }
        if (in_statement && scan.statements == 1)
            _end_first(scan);
        return scan;
    }

private:
    // Follows the parentheses and the clauses of the first statement's outer level (a ")" that
    // closes nothing leaves it there).
    void _note_clause(Scan& scan, int at, const QString& token)
    {
        if (token == "(") {
            _open.push_back(at);
        } else if (token == ")") {
            if (_open.empty()) {
                if (scan.stray_close < 0)
                    scan.stray_close = at;
            } else {
                _open.pop_back();
            }
        } else if (_open.empty() && token.compare("ORDER", Qt::CaseInsensitive) == 0) {
            scan.first_orders = true;
        } else if (_open.empty() && token.compare("LIMIT", Qt::CaseInsensitive) == 0) {
            scan.first_limits = true;
        } else if (_open.empty() && token.compare("INTO", Qt::CaseInsensitive) == 0) {
            scan.first_into = true;
        }
    }

    void _end_first(Scan& scan)
    {
        if (!_open.empty())
            scan.unclosed_open = _open.front();
    }

    QChar _at(int offset) const { return _i + offset < _n ? _s[_i + offset] : QChar(); }

    bool _line_comment() const
    {
        const QChar c = _s[_i];
        if (c == '#' && _flavour == SqlFlavour::MYSQL)
            return true;
        if (c != '-' || _at(1) != '-')
            return false;
        if (_flavour != SqlFlavour::MYSQL)
            return true;
        // MariaDB/MySQL: "--" starts a comment only before a blank, a control character or the
        // end ("1--1" is arithmetic).
        const QChar next = _at(2);
        return next.isNull() || next.unicode() <= 0x20 || next.unicode() == 0x7f;
    }

    bool _ends_line_comment(QChar c) const
    {
        return c == '\n' || (c == '\r' && _flavour == SqlFlavour::POSTGRESQL);
    }

    // At "/*": skips a comment, or on MariaDB/MySQL the opener of a body this reading runs as
    // code (its closing "*/" is then a token of the statement). False when neither applies.
    bool _comment_or_code_opener()
    {
        if (_flavour != SqlFlavour::MYSQL) {
            _block_comment(_flavour == SqlFlavour::POSTGRESQL ? std::numeric_limits<int>::max() : 0);
            return true;
        }
        const bool maria_syntax = _at(2) == 'M' && _at(3) == '!';
        if (!maria_syntax && _at(2) != '!') {
            _block_comment(0);
            return true;
        }
        if (_reading.versioned.plain_comment(maria_syntax)) {
            _block_comment(0);
            return true;
        }
        // A version is five digits, or six; fewer digits are code of the body.
        int j = _i + (maria_syntax ? 4 : 3);
        int digits = 0;
        while (digits < 6 && j + digits < _n && is_ascii_digit(_s[j + digits]))
            ++digits;
        std::optional<qint64> version;
        if (digits >= 5) {
            version = _s.mid(j, digits).toLongLong();
            j += digits;
        }
        if (_reading.versioned.runs(version, maria_syntax)) {
            _i = j;
            _in_code_comment = true;
            return true;
        }
        _block_comment(1);  // a body the server skips may hold one comment of its own
        return true;
    }

    // From "/*" past its "*/"; `nesting` comments may open inside it.
    void _block_comment(int nesting)
    {
        _i += 2;
        int depth = 1;
        while (_i < _n) {
            if (_s[_i] == '/' && _at(1) == '*' && depth <= nesting) {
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

    // Skips one significant token: a quoted text or name, a dollar-quoted body, a word, or one
    // character.
    void _token()
    {
        const QChar c = _s[_i];
        if (c == '\'') {
            _quoted('\'', _reading.backslash || _escape_string());
        } else if (c == '"') {
            _quoted('"', _flavour == SqlFlavour::MYSQL && _reading.backslash_double);
        } else if (c == '`' && _flavour != SqlFlavour::POSTGRESQL) {
            _quoted('`', false);
        } else if (c == '[' && _flavour == SqlFlavour::SQLITE) {
            while (_i < _n && _s[_i] != ']')
                ++_i;
            _i = std::min(_i + 1, _n);
        } else if (c == '*' && _at(1) == '/' && _in_code_comment) {
            _i += 2;  // the end of a body run as code
            _in_code_comment = false;
        } else if (c == '$' && _flavour == SqlFlavour::POSTGRESQL && _dollar_quoted()) {
            // skipped
        } else if (is_word_char(c)) {
            while (_i < _n && is_word_char(_s[_i]))
                ++_i;
        } else {
            ++_i;
        }
    }

    // PostgreSQL's E'...': backslashes escape whatever the server's settings.
    bool _escape_string() const
    {
        if (_flavour != SqlFlavour::POSTGRESQL || _i == 0 || (_s[_i - 1] != 'E' && _s[_i - 1] != 'e'))
            return false;
        return _i == 1 || !is_word_char(_s[_i - 2]);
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

    // PostgreSQL's $tag$ ... $tag$ (the tag may be empty); false when no such quote starts here:
    // a '$' after a name's character continues the name, and one before a digit is a parameter.
    bool _dollar_quoted()
    {
        if (_i > 0 && is_word_char(_s[_i - 1]))
            return false;
        int j = _i + 1;
        const auto tag_start = [](QChar c) { return c.unicode() >= 0x80 || is_ascii_letter(c) || c == '_'; };
        if (j < _n && tag_start(_s[j])) {
            while (j < _n && (tag_start(_s[j]) || is_ascii_digit(_s[j])))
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
    const Reading _reading;
    int _i = 0;
    bool _in_code_comment = false;  // inside a "/*!" body read as code
    std::vector<int> _open;         // the first statement's open parentheses
};

QString first_keyword(const QString& statement)
{
    int end = 0;
    while (end < statement.size() && (statement[end].isLetter() || statement[end] == '_'))
        ++end;
    return statement.left(end).toUpper();
}

// The readings of a text; the first is the servers' default.
std::vector<Reading> readings_of(const QString& text, SqlFlavour flavour)
{
    switch (flavour) {
    case SqlFlavour::SQLITE: return {Reading{}};
    case SqlFlavour::POSTGRESQL: return {Reading{}, Reading{.backslash = true}};
    case SqlFlavour::MYSQL: break;
    }
    // Every server a body's version can divide: below all, at each version, above all; of both kinds.
    std::set<qint64> thresholds = {-1, std::numeric_limits<qint64>::max()};
    static const QRegularExpression versioned(QStringLiteral(R"(/\*M?!(\d{5,6}))"));
    for (auto it = versioned.globalMatch(text); it.hasNext();)
        thresholds.insert(it.next().captured(1).toLongLong());
    // sql_mode: the default; ANSI_QUOTES; NO_BACKSLASH_ESCAPES (with or without ANSI_QUOTES).
    const std::pair<bool, bool> escapes[] = {{true, true}, {true, false}, {false, false}};
    std::vector<Reading> readings;
    for (const auto& [backslash, backslash_double] : escapes) {
        for (const bool mariadb : {true, false}) {
            for (auto up_to = thresholds.rbegin(); up_to != thresholds.rend(); ++up_to)
                readings.push_back({.backslash = backslash,
                                    .backslash_double = backslash_double,
                                    .versioned = {.mariadb = mariadb, .up_to = *up_to}});
        }
    }
    return readings;
}

int line_of(const QString& text, int position)
{
    return 1 + static_cast<int>(text.left(position).count('\n'));
}

}  // namespace

SqlStatementResult single_sql_statement(const QString& text, SqlFlavour flavour)
{
    if (text.contains(QChar(0)))
        return {std::nullopt, QStringLiteral("The query text holds a NUL character; remove it and run the query again")};
    const std::vector<Reading> readings = readings_of(text, flavour);
    std::vector<Scan> scans;
    for (const Reading& reading : readings)
        scans.push_back(Scanner(text, flavour, reading).run());
    const Scan& first = scans.front();
    if (first.statements == 0)
        return {std::nullopt, QStringLiteral("No SQL query was given")};
    const auto any = [&](auto&& pred) { return std::any_of(scans.begin(), scans.end(), pred); };
    if (any([](const Scan& s) { return s.statements > 1; }))
        return {std::nullopt, QStringLiteral("The query text holds more than one statement; the local test node runs one "
                                             "statement at a time")};
    // What kind of statement it is decides how it is sent: a server that skips a versioned
    // comment must not find another first word than the one looked at here.
    const QString keyword = first_keyword(text.mid(first.first_begin));
    if (any([&](const Scan& s) { return s.statements == 1 && first_keyword(text.mid(s.first_begin)) != keyword; }))
        return {std::nullopt, QStringLiteral("The query's first word depends on the server's version (a \"/*!\" or "
                                             "\"/*M!\" comment around it); remove that comment and run the query again")};
    // As the server reads it by default; INTO after a ")" that closes nothing counts in any reading.
    if (first.stray_close >= 0)
        return {std::nullopt, QStringLiteral("The parentheses of the query do not pair up: the \")\" on line %1 closes "
                                             "no \"(\"")
                                  .arg(line_of(text, first.stray_close))};
    if (first.unclosed_open >= 0)
        return {std::nullopt, QStringLiteral("The parentheses of the query do not pair up: the \"(\" on line %1 is not "
                                             "closed")
                                  .arg(line_of(text, first.unclosed_open))};
    int leading = 0;  // the blanks before the statement's text
    while (leading < first.first_end && is_blank(text[leading]))
        ++leading;
    return {SqlStatement{.text = text.mid(leading, first.first_end - leading),
                         .first_keyword = keyword,
                         .first_line = line_of(text, leading),
                         .orders = first.first_orders,
                         .limits = first.first_limits,
                         .into = any([](const Scan& s) { return s.first_into; })},
            std::nullopt};
}

}  // namespace local_node
