#include "host_interfaces/local_node/mariadb_result.h"

#include <QDate>
#include <QDateTime>
#include <QSqlError>
#include <QSqlField>
#include <QVariant>

#include <errmsg.h>
#include <mysql.h>

namespace local_node {

static_assert(CR_NET_PACKET_TOO_LARGE == 2020, "MARIADB_ROW_TOO_LARGE");

namespace {

// The value kind the QMYSQL driver reads a column of a text result as.
QVariant::Type value_type(int type, unsigned flags)
{
    const bool is_unsigned = flags & UNSIGNED_FLAG;
    switch (type) {
    case MYSQL_TYPE_TINY: return QVariant::Type(is_unsigned ? QMetaType::UChar : QMetaType::Char);
    case MYSQL_TYPE_SHORT: return QVariant::Type(is_unsigned ? QMetaType::UShort : QMetaType::Short);
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24: return is_unsigned ? QVariant::UInt : QVariant::Int;
    case MYSQL_TYPE_YEAR: return QVariant::Int;
    case MYSQL_TYPE_LONGLONG: return is_unsigned ? QVariant::ULongLong : QVariant::LongLong;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return QVariant::Double;
    case MYSQL_TYPE_DATE: return QVariant::Date;
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return QVariant::DateTime;
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_GEOMETRY: return (flags & BINARY_FLAG) ? QVariant::ByteArray : QVariant::String;
    default: return QVariant::String;  // TIME (beyond 24 hours), BIT (its bytes), ENUM, SET, JSON, NULL ...
    }
}

QVariant date_time(QString text)
{
    if (text.isEmpty())
        return QDateTime();
    if (text.size() == 14)  // an old TIMESTAMP: yyyyMMddhhmmss
        text.insert(4, '-').insert(7, '-').insert(10, 'T').insert(13, ':').insert(16, ':');
    return QDateTime::fromString(text, Qt::ISODate);
}

}  // namespace

MariaDbResult::MariaDbResult(const QSqlDriver* driver, std::shared_ptr<MariaDbLink> link)
    : ForwardOnlySqlResult(driver), _link(std::move(link))
{
}

MariaDbResult::~MariaDbResult()
{
    finish();
}

void MariaDbResult::finish()
{
    _row = nullptr;
    _lengths = nullptr;
    if (_link->streaming == this)
        _link->streaming = nullptr;
    // Only the streaming result holds one, and its connection finishes it before it closes.
    if (_result && _link->conn)
        mysql_free_result(_result);  // reads the rows not read yet
    _result = nullptr;
}

void MariaDbResult::_fail_from_connection(const QString& fallback)
{
    MYSQL* mysql = _link->conn;
    unsigned number = mysql ? mysql_errno(mysql) : 0;
    QString text = mysql ? QString::fromUtf8(mysql_error(mysql)) : QString();
    // The client library refuses a packet past the connection's limit (growing its buffer failed:
    // NET::error 1, where a failed read leaves 2) and ends the connection, but reports a lost
    // connection.
    if (number == CR_SERVER_LOST && mysql->net.error == 1) {
        number = CR_NET_PACKET_TOO_LARGE;
        text = "Got packet bigger than 'max_allowed_packet' bytes";
    }
    if (text.trimmed().isEmpty())
        text = fallback;
    setLastError(QSqlError("QMYSQL: " + fallback, text, QSqlError::StatementError,
                           number ? QString::number(number) : QString()));
    finish();
}

bool MariaDbResult::reset(const QString& query)
{
    finish();
    _columns.clear();
    _record = QSqlRecord();
    _affected = -1;
    MYSQL* mysql = _link->conn;
    if (!mysql) {
        setLastError(QSqlError("The MariaDB/MySQL connection is closed", {}, QSqlError::ConnectionError));
        return false;
    }
    if (_link->streaming)
        _link->streaming->finish();
    const QByteArray text = query.toUtf8();
    if (mysql_real_query(mysql, text.constData(), static_cast<unsigned long>(text.size())) != 0) {
        _fail_from_connection("Unable to execute query");
        return false;
    }
    if (mysql_field_count(mysql) == 0) {
        _affected = static_cast<int>(mysql_affected_rows(mysql));
        setSelect(false);
        setActive(true);
        return true;
    }
    _result = mysql_use_result(mysql);
    if (!_result) {
        _fail_from_connection("Unable to read the result");
        return false;
    }
    _link->streaming = this;
    const unsigned count = mysql_num_fields(_result);
    const MYSQL_FIELD* fields = mysql_fetch_fields(_result);
    for (unsigned i = 0; i < count; ++i) {
        const Column column{.type = static_cast<int>(fields[i].type),
                            .flags = fields[i].flags,
                            .value_type = value_type(fields[i].type, fields[i].flags)};
        QSqlField field(QString::fromUtf8(fields[i].name, static_cast<int>(fields[i].name_length)), column.value_type);
        field.setSqlType(column.type);
        _record.append(field);
        _columns.push_back(column);
    }
    setSelect(true);
    setActive(true);
    return true;
}

bool MariaDbResult::fetchNext()
{
    if (!_result)
        return false;
    _row = mysql_fetch_row(_result);
    if (!_row) {
        if (_link->conn && mysql_errno(_link->conn) != 0)
            _fail_from_connection("Unable to read the rows");
        else
            finish();
        return false;
    }
    _lengths = mysql_fetch_lengths(_result);
    setAt(at() == QSql::BeforeFirstRow ? 0 : at() + 1);
    return true;
}

bool MariaDbResult::fetchFirst()
{
    return at() == QSql::BeforeFirstRow && fetchNext();
}

bool MariaDbResult::isNull(int i)
{
    return !_has_row() || i < 0 || i >= static_cast<int>(_columns.size()) || !_row[i];
}

qint64 MariaDbResult::value_length(int column) const
{
    if (!_has_row() || column < 0 || column >= static_cast<int>(_columns.size()) || !_row[column])
        return 0;
    return static_cast<qint64>(_lengths[column]);
}

QVariant MariaDbResult::data(int i)
{
    if (isNull(i))
        return i >= 0 && i < static_cast<int>(_columns.size()) ? QVariant(_columns[i].value_type) : QVariant();
    const Column& column = _columns[i];
    const char* bytes = _row[i];
    const unsigned long length = _lengths[i];
    if (column.value_type == QVariant::ByteArray)
        return QByteArray(bytes, static_cast<int>(length));
    const QString text = QString::fromUtf8(bytes, static_cast<int>(length));
    switch (static_cast<int>(column.value_type)) {
    case QMetaType::LongLong: return text.toLongLong();
    case QMetaType::ULongLong: return text.toULongLong();
    case QMetaType::Char:
    case QMetaType::Short:
    case QMetaType::Int: return text.toInt();
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt: return text.toUInt();
    case QMetaType::Double:
        switch (numericalPrecisionPolicy()) {
        case QSql::LowPrecisionInt32: return QVariant(text.toDouble()).toInt();
        case QSql::LowPrecisionInt64: return QVariant(text.toDouble()).toLongLong();
        case QSql::LowPrecisionDouble: {
            bool ok = false;
            const double value = text.toDouble(&ok);
            return ok ? QVariant(value) : QVariant();
        }
        case QSql::HighPrecision: break;
        }
        return text;
    case QMetaType::QDate: return text.isEmpty() ? QDate() : QDate::fromString(text, Qt::ISODate);
    case QMetaType::QDateTime: return date_time(text);
    default: return text;
    }
}

}  // namespace local_node
