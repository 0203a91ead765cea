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
    static const QRegularExpression excerpt(QStringLiteral(R"(\nLINE (\d+): ([^\n]*)(\n *\^)?)"));
    const QRegularExpressionMatch m = excerpt.match(text);
    if (!m.hasMatch())
        return text;
    const int line = _user_line(m.captured(1).toInt());
    QString out = text;
    if (line == 0) {
        // The error lies in the node's text: the user's statement ended too early.
        out.remove(m.capturedStart(0), m.capturedLength(0));
        static const QRegularExpression near(QStringLiteral(R"(at or near "[^"\n]*")"));
        return out.replace(near, QStringLiteral("at end of input"));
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
        line_start = _sql.indexOf('\n', line_start) + 1;
    const int at = line_start > 0 || line == 1 ? _sql.indexOf(quoted, line_start) : -1;
    QString told;
    if (at >= _begin && at < _end && _user_line(line) > 0) {
        told = QStringLiteral("near '%1' at line %2")
                   .arg(_sql.mid(at, std::min<int>(quoted.size(), _end - at)))
                   .arg(_user_line(line) + _first_line - 1);
    } else {
        told = QStringLiteral("near '' at line %1").arg(_user_lines + _first_line - 1);
    }
    return text.left(m.capturedStart(0)) + told + text.mid(m.capturedEnd(0));
}

}  // namespace local_node
