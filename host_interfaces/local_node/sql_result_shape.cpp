#include "host_interfaces/local_node/sql_result_shape.h"

#include "host_interfaces/local_node/mariadb_native.h"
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

// MariaDB/MySQL field types (enum_field_types).
enum MariaDbType {
    MY_FLOAT = 4,
    MY_TIMESTAMP = 7,
    MY_DATE = 10,
    MY_TIME = 11,
    MY_DATETIME = 12,
    MY_YEAR = 13,
    MY_NEWDATE = 14,
    MY_VARCHAR = 15,
    MY_BIT = 16,
    MY_TIMESTAMP2 = 17,
    MY_DATETIME2 = 18,
    MY_TIME2 = 19,
    MY_JSON = 245,
    MY_ENUM = 247,
    MY_SET = 248,
    MY_TINY_BLOB = 249,
    MY_MEDIUM_BLOB = 250,
    MY_LONG_BLOB = 251,
    MY_BLOB = 252,
    MY_VAR_STRING = 253,
    MY_STRING = 254,
    MY_GEOMETRY = 255,
};

QString mariadb_column(int n, const QSqlField& field)
{
    const QString c = wrapped_column(n);
    const int type = field.typeID();
    if (type == MARIADB_ZEROFILL_INTEGER)  // padded to its width, never cut
        return QStringLiteral("CAST(IF(CHAR_LENGTH(%1) < %2, LPAD(%1, %2, '0'), %1) AS CHAR CHARACTER SET utf8mb4)")
            .arg(c)
            .arg(field.length());
    switch (type) {
    case MY_BIT:
        return QStringLiteral("CAST(%1 AS UNSIGNED)").arg(c);
    case MY_FLOAT:  // as written, not widened to a double ("1.1", not "1.100000023841858")
    case MY_TIMESTAMP:
    case MY_DATE:
    case MY_TIME:
    case MY_DATETIME:
    case MY_YEAR:
    case MY_NEWDATE:
    case MY_TIMESTAMP2:
    case MY_DATETIME2:
    case MY_TIME2:
        return QStringLiteral("CAST(%1 AS CHAR CHARACTER SET utf8mb4)").arg(c);
    case MY_VARCHAR:
    case MY_JSON:
    case MY_ENUM:
    case MY_SET:
    case MY_TINY_BLOB:
    case MY_MEDIUM_BLOB:
    case MY_LONG_BLOB:
    case MY_BLOB:
    case MY_VAR_STRING:
    case MY_STRING:
    case MY_GEOMETRY:
        // CHARSET() is "binary" only for true binary strings; a binary collation keeps its set.
        return QStringLiteral("CAST(IF(CHARSET(%1) = 'binary', CONCAT(CHAR(92 USING ascii), 'x', LOWER(HEX(%1))), %1) "
                              "AS CHAR CHARACTER SET utf8mb4)")
            .arg(c);
    default:
        return c;
    }
}

// The text of a value that is not NULL (may be null for an empty text).
QString value_text(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::QByteArray:
        return "\\x" + QString::fromLatin1(value.toByteArray().toHex());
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
        // PostgreSQL: every value as its type's output writes it (a cast to text may differ:
        // inet's drops no mask, character(n)'s drops its padding).
        shape.columns << (flavour == SqlFlavour::MYSQL ? mariadb_column(i, record.field(i)) : wrapped_column(i));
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
