#pragma once
// The kind of each column of a query's result, which the node's answer carries so that the
// application builds its table with the database's types instead of guessing them from the texts.

#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/local_node/sql_target.h"

#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstdint>
#include <vector>

namespace local_node {

// PostgreSQL and MariaDB/MySQL give each column's type in the result's record (QSqlField::typeID:
// PostgreSQL's type OID, MariaDB's field type), and a column's kind is its type's: integers
// (MariaDB's BIT, which the node writes as a number, too) INTEGER, NUMERIC and DECIMAL DECIMAL,
// REAL, FLOAT and DOUBLE FLOAT, dates, times and intervals DATE_TIME, PostgreSQL's boolean BOOLEAN
// and bytea BINARY, MariaDB's strings whose values are bytes (BINARY, VARBINARY, BLOB: the
// field's value type is QByteArray) BINARY, anything else TEXT (MariaDB's ZEROFILL integers too,
// written padded; its texts in a binary collation, JSON and GEOMETRY).
//
// SQLite's values each carry a storage class of their own, whatever the column's declared type,
// so there the kinds are learnt from the values read (observe()): one class throughout gives its
// kind (INTEGER, FLOAT, TEXT, BINARY), integers mixed with reals DECIMAL (each is written exactly),
// any other mix TEXT, and a column without values TEXT.
//
// One object per result, used on the thread that reads it.
class SqlColumnKinds {
public:
    // The kind of a column of that type on a server flavour; TEXT on SQLite.
    static korvanecore::ColumnKind of_type(SqlFlavour flavour, const QSqlField& field);
    // One per field of the record, by type; empty on SQLite, whose values tell.
    static std::vector<korvanecore::ColumnKind> of_types(SqlFlavour flavour, const QSqlRecord& record);

    // The kinds by type (of_types), or, when empty, learnt from the values observed.
    explicit SqlColumnKinds(std::vector<korvanecore::ColumnKind> by_type = {});

    // Takes note of the classes of the values in the query's current row (when learning).
    void observe(const QSqlQuery& query, int columns);

    // One kind per column.
    std::vector<korvanecore::ColumnKind> kinds(int columns) const;

private:
    std::vector<korvanecore::ColumnKind> _by_type;
    std::vector<std::uint8_t> _seen;  // per column, the storage classes met (bits)
};

}  // namespace local_node
