#include "host_interfaces/local_node/sql_result_shape.h"

#include "host_interfaces/local_node/sql_column_kinds.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "host_interfaces/local_node/sql_wrapping.h"
#include "host_interfaces/local_node/sqlite_native.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlField>
#include <QSqlRecord>
#include <QVariant>

namespace local_node {

namespace {

// "\x" and two hex digits per byte, made in one piece (a value may be as large as the sample).
QString hex_text(const QByteArray& bytes)
{
    static const char16_t digits[] = u"0123456789abcdef";
    QString text(2 + 2 * bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    *out++ = '\\';
    *out++ = 'x';
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(digits[b >> 4]);
        *out++ = QChar(digits[b & 15]);
    }
    return text;
}

// The text of a value that is not NULL (may be null for an empty text).
QString value_text(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::QByteArray:
        return hex_text(value.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return dt.toString(dt.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
    }
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QTime: {
        const QTime t = value.toTime();
        return t.toString(t.msec() ? Qt::ISODateWithMs : Qt::ISODate);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return value.toString();
    }
}

SqlResultShape shape_of(const QSqlRecord& record, SqlFlavour flavour)
{
    SqlResultShape shape;
    for (int i = 0; i < record.count(); ++i) {
        shape.names << record.fieldName(i);
        // Every value as the server sends it: PostgreSQL's as its type's output writes it (a cast
        // to text may differ: inet's drops no mask, character(n)'s drops its padding); MariaDB's
        // as its text result has it, read by MariaDbResult (an expression around it would pass
        // the server's max_allowed_packet sooner, and answer NULL past it).
        shape.columns << wrapped_column(i);
    }
    shape.kinds = SqlColumnKinds::of_types(flavour, record);
    return shape;
}

}  // namespace

QSqlRecord describe_told(ReadOnlySqlSession& session, const SqlStatement& statement)
{
    const WrappedSql alone = WrappedSql::alone(statement);
    return alone.telling(session.flavour(), [&] { return session.describe(alone.sql()); });
}

QString wrapped_column(int n)
{
    return QStringLiteral("_scout_c%1").arg(n + 1);
}

SqlResultShape sql_result_shape(ReadOnlySqlSession& session, const SqlStatement& statement)
{
    if (session.flavour() == SqlFlavour::SQLITE) {
        const SqliteStatementShape prepared = sqlite_statement_shape(session, statement.text);
        if (prepared.columns.isEmpty() || !prepared.read_only)
            throw NotPreviewableError();
        SqlResultShape shape;
        shape.names = prepared.columns;
        for (int i = 0; i < prepared.columns.size(); ++i)
            shape.columns << wrapped_column(i);
        return shape;
    }
    const QSqlRecord record = describe_told(session, statement);
    if (record.isEmpty())
        throw NotPreviewableError();
    return shape_of(record, session.flavour());
}

QString sql_value_text(const QSqlQuery& query, int column)
{
    if (query.isNull(column))
        return {};
    const QString text = value_text(query.value(column));
    return text.isNull() ? QStringLiteral("") : text;  // a value: never the null text of NULL
}

}  // namespace local_node
