#include "host_interfaces/local_node/mariadb_result.h"

#include "host_interfaces/local_node/mariadb_native.h"

#include <QSqlError>
#include <QSqlField>
#include <QTextCodec>
#include <QVariant>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <memory>

namespace local_node {

static_assert(CR_NET_PACKET_TOO_LARGE == 2020, "MARIADB_ROW_TOO_LARGE");

namespace {

// The codec of text in the character set `number` (a collation's number, as a field gives it);
// null for text read as UTF-8: UTF-8 itself, ASCII, the binary set of dates and times written as
// text, and what the client library does not know.
QTextCodec* text_codec(unsigned number)
{
    const MARIADB_CHARSET_INFO* charset = mariadb_get_charset_by_nr(number);
    if (!charset)
        return nullptr;
    const QByteArray name = charset->csname;
    if (name.startsWith("utf8") || name == "binary" || name == "ascii")
        return nullptr;
    // MariaDB's latin1 is Windows' code page 1252; its ucs2 and utf16 are big-endian.
    const QByteArray codec = name == "latin1"                    ? QByteArray("windows-1252")
                             : name == "ucs2" || name == "utf16" ? QByteArray("UTF-16BE")
                                                                 : QByteArray(charset->encoding);
    return QTextCodec::codecForName(codec);
}

// A BIT value: its bytes, most significant first.
qulonglong bit_value(const char* bytes, unsigned long length)
{
    qulonglong value = 0;
    for (unsigned long i = 0; i < length; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The sentence that refuses a result for a warning that one of the server's limits changed it, %1
// the warning's code and message; empty for a warning that tells of no such change.
QString changed_by_a_limit(unsigned code)
{
    switch (code) {
    case ER_WARN_ALLOWED_PACKET_OVERFLOWED:  // a value past max_allowed_packet: NULL
    case ER_TOO_BIG_FOR_UNCOMPRESS:          // UNCOMPRESS() past max_allowed_packet: NULL
    case ER_ZLIB_Z_MEM_ERROR:                // COMPRESS(), UNCOMPRESS() without the memory: NULL
    case ER_CUT_VALUE_GROUP_CONCAT:          // GROUP_CONCAT(), JSON_ARRAYAGG() past group_concat_max_len: cut
        return QStringLiteral("The server cut a value of the result or sent NULL in its place (%1); the preview shows "
                              "no value that a limit changed");
    case ER_REGEXP_ERROR:     // a match given up at the match limit: the value of no match ("", 0) or NULL
    case ER_JSON_DEPTH:       // JSON nested past 32 levels: NULL, or 0 from JSON_VALID()
    case ER_JSON_PATH_DEPTH:  // a JSON path past 32 steps: NULL
        return QStringLiteral("The server could not work out a value of the result within one of its limits and sent "
                              "another in its place (%1); the preview shows no value that a limit changed");
    case ER_QUERY_RESULT_INCOMPLETE:  // a recursion stopped at max_recursive_iterations: rows left out
        return QStringLiteral("The server stopped the query before the end of its result (%1); the preview shows no "
                              "result that a limit cut");
    default: return {};
    }
}

struct ResultFree {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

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
        const QSqlField field = mariadb_field(fields[i]);
        _record.append(field);
        _columns.push_back({.value_type = field.type(),
                            .codec = field.type() == QVariant::String ? text_codec(fields[i].charsetnr) : nullptr,
                            .bit = fields[i].type == MYSQL_TYPE_BIT});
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
        if (_link->conn && mysql_errno(_link->conn) != 0) {
            _fail_from_connection("Unable to read the rows");
        } else {
            finish();
            _fail_on_cut_values();
        }
        return false;
    }
    _lengths = mysql_fetch_lengths(_result);
    setAt(at() == QSql::BeforeFirstRow ? 0 : at() + 1);
    return true;
}

void MariaDbResult::_fail_on_cut_values()
{
    MYSQL* mysql = _link->conn;
    if (!mysql)
        return;
    // At most 65535, the protocol's two bytes, however many the statement gave.
    const unsigned count = mysql_warning_count(mysql);
    if (count == 0)
        return;
    const char* show = "SHOW WARNINGS";
    if (mysql_real_query(mysql, show, static_cast<unsigned long>(qstrlen(show))) != 0) {
        _fail_from_connection("Unable to read the warnings");
        return;
    }
    // Read as they come, never held: up to MARIADB_KEPT_WARNINGS of them.
    const std::unique_ptr<MYSQL_RES, ResultFree> warnings(mysql_use_result(mysql));
    if (!warnings) {
        _fail_from_connection("Unable to read the warnings");
        return;
    }
    unsigned listed = 0;
    while (MYSQL_ROW w = mysql_fetch_row(warnings.get())) {  // Level, Code, Message
        ++listed;
        const unsigned code = w[1] ? QByteArray(w[1]).toUInt() : 0;
        const QString refusal = changed_by_a_limit(code);
        if (refusal.isEmpty())
            continue;
        setLastError(QSqlError("QMYSQL: a limit changed the result",
                               refusal.arg(QStringLiteral("%1: %2").arg(code).arg(
                                   QString::fromUtf8(w[2] ? w[2] : "").trimmed())),
                               QSqlError::StatementError, QString::number(code)));
        return;
    }
    if (mysql_errno(mysql) != 0) {
        _fail_from_connection("Unable to read the warnings");
        return;
    }
    // Warnings past those the server keeps (max_error_count) are counted but never listed.
    if (listed < count || listed >= MARIADB_KEPT_WARNINGS)
        setLastError(QSqlError("QMYSQL: warnings left out",
                               QStringLiteral("The server kept only the first %1 warnings of the result, so whether "
                                              "it cut a value or sent NULL in its place cannot be told; the preview "
                                              "shows no value that a limit may have changed")
                                   .arg(listed),
                               QSqlError::StatementError));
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
    const int length = static_cast<int>(_lengths[i]);
    if (column.value_type == QVariant::ByteArray)
        return QByteArray(bytes, length);
    if (column.value_type == QVariant::String)
        return column.codec ? column.codec->toUnicode(bytes, length) : QString::fromUtf8(bytes, length);
    if (column.bit)
        return bit_value(bytes, _lengths[i]);
    const QString text = QString::fromLatin1(bytes, length);  // a number's digits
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
    default: return text;
    }
}

}  // namespace local_node
