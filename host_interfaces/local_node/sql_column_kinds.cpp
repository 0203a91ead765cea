/*
 * Assigns a ColumnKind to each result column. On PostgreSQL and MariaDB/MySQL the kind comes from
 * the driver's type id. On SQLite it comes from the storage classes of the values actually read.
 * of_types gives the typed list up front. An SqlColumnKinds built with that list returns it
 * unchanged. One built empty collects a bit set per column in observe() and turns it into kinds in
 * kinds().
 */
#include "host_interfaces/local_node/sql_column_kinds.h"

#include <QVariant>

namespace local_node {

using korvanecore::ColumnKind;

namespace {

ColumnKind postgresql_kind(int oid)
{
    switch (oid) {
    case 20:  // int8
    case 21:  // int2
    case 23:  // int4
    case 26:  // oid
        return ColumnKind::INTEGER;
    case 1700:  // numeric
        return ColumnKind::DECIMAL;
    case 700:  // float4
    case 701:  // float8
        return ColumnKind::FLOAT;
    case 16:  // bool
        return ColumnKind::BOOLEAN;
    case 17:  // bytea
        return ColumnKind::BINARY;
    case 1082:  // date
    case 1083:  // time
    case 1114:  // timestamp
    case 1184:  // timestamptz
    case 1186:  // interval
    case 1266:  // timetz
        return ColumnKind::DATE_TIME;
    default:
        // Any type id not listed above, text and varchar included, gives TEXT.
        return ColumnKind::TEXT;
    }
}

// MariaDB/MySQL field types (enum_field_types); `bytes`: the field's values are bytes.
ColumnKind mariadb_kind(int type, bool bytes)
{
    switch (type) {
    case 15:   // VARCHAR
    case 249:  // TINY_BLOB
    case 250:  // MEDIUM_BLOB
    case 251:  // LONG_BLOB
    case 252:  // BLOB
    case 253:  // VAR_STRING
    case 254:  // STRING
        // These type ids are shared by text and binary columns, so the driver's value type settles
        // which of the two it is.
        return bytes ? ColumnKind::BINARY : ColumnKind::TEXT;
    case 1:   // TINY
    case 2:   // SHORT
    case 3:   // LONG
    case 8:   // LONGLONG
    case 9:   // INT24
    case 16:  // BIT, written as a number
        return ColumnKind::INTEGER;
    case 0:    // DECIMAL
    case 246:  // NEWDECIMAL
        return ColumnKind::DECIMAL;
    case 4:  // FLOAT
    case 5:  // DOUBLE
        return ColumnKind::FLOAT;
    case 7:   // TIMESTAMP
    case 10:  // DATE
    case 11:  // TIME
    case 12:  // DATETIME
    case 13:  // YEAR
    case 14:  // NEWDATE
    case 17:  // TIMESTAMP2
    case 18:  // DATETIME2
    case 19:  // TIME2
        return ColumnKind::DATE_TIME;
    default:
        return ColumnKind::TEXT;
    }
}

// Storage classes of SQLite values, as Qt reads them.
enum Seen : std::uint8_t { SEEN_INTEGER = 1, SEEN_REAL = 2, SEEN_TEXT = 4, SEEN_BLOB = 8 };

std::uint8_t storage_class(const QVariant& value)
{
    // Any value type other than the integer, double and byte array types counts as text, so a
    // QString value sets SEEN_TEXT.
    switch (value.userType()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return SEEN_INTEGER;
    case QMetaType::Double:
        return SEEN_REAL;
    case QMetaType::QByteArray:
        return SEEN_BLOB;
    default:
        return SEEN_TEXT;
    }
}

ColumnKind kind_of_classes(std::uint8_t seen)
{
    // seen is the OR of every class met, and only the exact sets listed here give their own kinds:
    // integers and reals give 1|2 = 3, which is DECIMAL; integers and text give 1|4 = 5, which is
    // TEXT; a column with no values gives 0, which is TEXT.
    switch (seen) {
    case SEEN_INTEGER: return ColumnKind::INTEGER;
    case SEEN_REAL: return ColumnKind::FLOAT;
    case SEEN_INTEGER | SEEN_REAL: return ColumnKind::DECIMAL;
    case SEEN_BLOB: return ColumnKind::BINARY;
    default: return ColumnKind::TEXT;
    }
}

}  // namespace

ColumnKind SqlColumnKinds::of_type(SqlFlavour flavour, const QSqlField& field)
{
    switch (flavour) {
    case SqlFlavour::POSTGRESQL: return postgresql_kind(field.typeID());
    case SqlFlavour::MYSQL: return mariadb_kind(field.typeID(), field.type() == QVariant::ByteArray);
    case SqlFlavour::SQLITE: break;
    }
    // SQLite breaks out of the switch to here; its real kinds come from observed values instead.
    return ColumnKind::TEXT;
}

std::vector<ColumnKind> SqlColumnKinds::of_types(SqlFlavour flavour, const QSqlRecord& record)
{
    std::vector<ColumnKind> kinds;
    // This empty list is what makes an SqlColumnKinds built from it learn from values.
    if (flavour == SqlFlavour::SQLITE)
        return kinds;
    for (int i = 0; i < record.count(); ++i)
        kinds.push_back(of_type(flavour, record.field(i)));
    return kinds;
}

SqlColumnKinds::SqlColumnKinds(std::vector<ColumnKind> by_type) : _by_type(std::move(by_type)) {}

void SqlColumnKinds::observe(const QSqlQuery& query, int columns)
{
    // When kinds by type were given, nothing is learnt.
    if (!_by_type.empty())
        return;
    // Existing columns keep the bits from earlier rows, and any new columns start at zero.
    _seen.resize(static_cast<size_t>(columns), 0);
    for (int i = 0; i < columns; ++i)
        if (!query.isNull(i))
            _seen[i] |= storage_class(query.value(i));
}

std::vector<ColumnKind> SqlColumnKinds::kinds(int columns) const
{
    // The by-type list is returned as it is, whatever columns says.
    if (!_by_type.empty())
        return _by_type;
    std::vector<ColumnKind> kinds;
    for (int i = 0; i < columns; ++i)
        kinds.push_back(kind_of_classes(i < static_cast<int>(_seen.size()) ? _seen[i] : 0));
    return kinds;
}

}  // namespace local_node
