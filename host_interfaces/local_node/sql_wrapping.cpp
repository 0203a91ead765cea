#include "host_interfaces/local_node/sql_wrapping.h"

#include <QRegularExpression>

namespace local_node {

WrappedSql::WrappedSql(const QString& before, const SqlStatement& statement, const QString& after)
    : _sql(before + statement.text + after),
      _begin(before.size()),
      _end(before.size() + statement.text.size()),
      _lines_before(before.count('\n')),
      _user_lines(statement.text.count('\n') + 1),
      _first_line(statement.first_line)
{
}

WrappedSql WrappedSql::alone(const SqlStatement& statement)
{
    const QString line = statement.on_its_line();
    return WrappedSql(line.left(line.size() - statement.text.size()), statement, QString());
}

QString WrappedSql::user_error_text(const QString& text, SqlFlavour flavour) const
{
    switch (flavour) {
    case SqlFlavour::POSTGRESQL: return _postgresql(text);
    case SqlFlavour::MYSQL: return _mariadb(text);
    case SqlFlavour::SQLITE: break;  // its messages name a token, never a line
    }
    return text;
}

int WrappedSql::_user_line(int line) const
{
    const int own = line - _lines_before;
    return own >= 1 && own <= _user_lines ? own : 0;
}

// "ERROR:  syntax error at or near \"x\"\nLINE 2: select x\n               ^" ...
QString WrappedSql::_postgresql(const QString& text) const
{
    // The excerpt is the last "LINE n:" with its caret line: a value quoted in the message may
    // hold such a line too, but comes before it.
    static const QRegularExpression excerpt(QStringLiteral(R"(\nLINE (\d+): ([^\n]*)(\n *\^))"));
    QRegularExpressionMatch m;
    for (auto it = excerpt.globalMatch(text); it.hasNext();)
        m = it.next();
    if (!m.hasMatch())
        return text;
    const int line = _user_line(m.captured(1).toInt());
    QString out = text;
    if (line == 0) {
        // The error lies in the node's text: the user's statement ended too early.
        out.remove(m.capturedStart(0), m.capturedLength(0));
        static const QRegularExpression near(QStringLiteral(R"(at or near "[^"\n]*")"));
        const QRegularExpressionMatch at = near.match(out);
        if (at.hasMatch() && at.capturedStart() < m.capturedStart(0))
            out.replace(at.capturedStart(), at.capturedLength(), QStringLiteral("at end of input"));
        return out;
    }
    const QString label = QStringLiteral("LINE %1: ").arg(line + _first_line - 1);
    const int shift = label.size() - static_cast<int>(QStringLiteral("LINE : ").size() + m.capturedLength(1));
    QString caret = m.captured(3);
    if (shift > 0)
        caret.insert(1, QString(shift, ' '));
    else if (shift < 0)
        caret.remove(1, std::min<int>(-shift, caret.size() - 2));
    out.replace(m.capturedStart(0), m.capturedLength(0), "\n" + label + m.captured(2) + caret);
    return out;
}

int WrappedSql::_find_quoted(const QString& quoted, int from, int* length) const
{
    *length = static_cast<int>(quoted.size());
    const int at = static_cast<int>(_sql.indexOf(quoted, from));
    if (at >= 0 || !quoted.contains('?'))
        return at;
    // MariaDB writes a character past the Basic Multilingual Plane as '?' in its messages.
    QString pattern = QRegularExpression::escape(quoted);
    pattern.replace(QStringLiteral("\\?"), QStringLiteral("(?:\\?|[\\x{10000}-\\x{10FFFF}])"));
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(_sql, from);
    if (!m.hasMatch())
        return -1;
    *length = static_cast<int>(m.capturedLength());
    return static_cast<int>(m.capturedStart());
}

// "... the right syntax to use near 'x\n) AS ...' at line 2"
QString WrappedSql::_mariadb(const QString& text) const
{
    static const QRegularExpression near(QStringLiteral(R"(near '(.*)' at line (\d+))"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = near.match(text);
    if (!m.hasMatch())
        return text;
    const QString quoted = m.captured(1);
    const int line = m.captured(2).toInt();
    // Where the quoted text starts: at or after the start of its line in sql().
    int line_start = 0;
    for (int l = 1; l < line && line_start >= 0; ++l)
        line_start = static_cast<int>(_sql.indexOf('\n', line_start)) + 1;
    int length = 0;
    const int at = line_start > 0 || line == 1 ? _find_quoted(quoted, line_start, &length) : -1;
    QString told;
    if (at >= _begin && at < _end && _user_line(line) > 0) {
        told = QStringLiteral("near '%1' at line %2")
                   .arg(_sql.mid(at, std::min(length, _end - at)))
                   .arg(_user_line(line) + _first_line - 1);
    } else if (at < 0 && _user_line(line) > 0) {
        // Not found as written, on a line of the user's: the server's text and its line, less
        // any of the node's text after the statement.
        const QString tail = _sql.mid(_end);
        QString own = quoted;
        for (int i = 0; i < own.size(); ++i) {
            if (own[i] == '\n' && tail.startsWith(own.mid(i))) {
                own.truncate(i);
                break;
            }
        }
        told = QStringLiteral("near '%1' at line %2").arg(own).arg(_user_line(line) + _first_line - 1);
    } else {
        told = QStringLiteral("near '' at line %1").arg(_user_lines + _first_line - 1);
    }
    return text.left(m.capturedStart(0)) + told + text.mid(m.capturedEnd(0));
}

}  // namespace local_node
