/*
 * Reads MariaDB/MySQL column descriptions through the C client library and turns multi-statements
 * off on a connection. describe_mariadb_statement prepares the text on the server, reads the
 * result metadata and maps each MYSQL_FIELD through mariadb_field, whose kind of value comes from
 * value_type. Client errors become SqlError through fail. unique_ptr deleters close the statement
 * and free the metadata on every path, the throwing ones too.
 */
#include "host_interfaces/local_node/mariadb_native.h"

#include "host_interfaces/local_node/read_only_sql_session.h"

#include <QSqlField>
#include <QVariant>

#include <mysql.h>

#include <memory>

namespace local_node {

namespace {

[[noreturn]] void fail(const char* text, unsigned int number)
{
    // The server's text is trimmed; error number 0 gives an empty code.
    throw SqlError(QString::fromUtf8(text).trimmed().toStdString(), number ? QString::number(number) : QString());
}

// MariaDB/MySQL's character set number of true binary strings (BINARY, VARBINARY, BLOB, x'..').
constexpr unsigned int BINARY_CHARSET = 63;

// Only integer types count, whatever the flag says on other types.
bool zerofill_integer(const MYSQL_FIELD& field)
{
    if (!(field.flags & ZEROFILL_FLAG))
        return false;
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG: return true;
    default: return false;
    }
}

QVariant::Type value_type(const MYSQL_FIELD& field)
{
    // Checked before the unsigned switch, so a padded integer stays text and keeps its leading
    // zeros.
    if (zerofill_integer(field))
        return QVariant::String;
    const bool is_unsigned = field.flags & UNSIGNED_FLAG;
    switch (field.type) {
    case MYSQL_TYPE_TINY: return QVariant::Type(is_unsigned ? QMetaType::UChar : QMetaType::Char);
    case MYSQL_TYPE_SHORT: return QVariant::Type(is_unsigned ? QMetaType::UShort : QMetaType::Short);
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24: return is_unsigned ? QVariant::UInt : QVariant::Int;
    case MYSQL_TYPE_LONGLONG: return is_unsigned ? QVariant::ULongLong : QVariant::LongLong;
    case MYSQL_TYPE_BIT: return QVariant::ULongLong;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL: return QVariant::Double;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    // Character set 63 marks true binary; text in a binary collation stays QString.
    case MYSQL_TYPE_BLOB: return field.charsetnr == BINARY_CHARSET ? QVariant::ByteArray : QVariant::String;
    case MYSQL_TYPE_GEOMETRY: return QVariant::ByteArray;
    default: return QVariant::String;  // dates, times and years ("0000"), JSON, ENUM, SET, NULL
    }
}

struct StatementClose {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
struct ResultFree {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};

}  // namespace

QSqlField mariadb_field(const MYSQL_FIELD& field)
{
    QSqlField out(QString::fromUtf8(field.name, static_cast<int>(field.name_length)), value_type(field));
    out.setSqlType(static_cast<int>(field.type));
    if (zerofill_integer(field)) {
        // Replaces the server's type so readers know the text is padded; the length holds the
        // display width.
        out.setSqlType(MARIADB_ZEROFILL_INTEGER);
        out.setLength(static_cast<int>(field.length));
    }
    return out;
}

void switch_off_multi_statements(MYSQL* mysql)
{
    if (mysql_set_server_option(mysql, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0)
        fail(mysql_error(mysql), mysql_errno(mysql));
}

QSqlRecord describe_mariadb_statement(MYSQL* mysql, const QString& sql)
{
    // Declared before meta, so meta is destroyed first: the metadata is freed before the statement
    // is closed.
    const std::unique_ptr<MYSQL_STMT, StatementClose> statement(mysql_stmt_init(mysql));
    if (!statement)
        fail(mysql_error(mysql), mysql_errno(mysql));
    const QByteArray text = sql.toUtf8();
    if (mysql_stmt_prepare(statement.get(), text.constData(), static_cast<unsigned long>(text.size())) != 0)
        fail(mysql_stmt_error(statement.get()), mysql_stmt_errno(statement.get()));
    QSqlRecord record;
    const std::unique_ptr<MYSQL_RES, ResultFree> meta(mysql_stmt_result_metadata(statement.get()));
    // Null metadata means the statement returns no rows; the record stays empty.
    if (!meta)
        return record;  // no result set
    const unsigned int count = mysql_num_fields(meta.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
    for (unsigned int i = 0; i < count; ++i)
        record.append(mariadb_field(fields[i]));
    return record;
}

}  // namespace local_node
