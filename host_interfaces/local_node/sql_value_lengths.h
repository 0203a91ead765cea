#pragma once
// The size of each value of a result's current row as the database sent it, known before the value
// is converted, so that a reader can refuse a row too large for its answer before copying it.

#include <QSqlQuery>
#include <QtGlobal>

#include <optional>

namespace local_node {

// Implemented by the node's own Qt SQL results (PgExtendedResult, MariaDbResult, SqliteResult),
// whose values are converted only when read.
class SqlValueLengths {
public:
    virtual ~SqlValueLengths() = default;
    // The bytes of the value of `column` in the current row as the database sent it; 0 for NULL
    // and for a column the row does not have.
    virtual qint64 value_length(int column) const = 0;

    // The bytes of the values of the query's current row, its first `columns`; absent when the
    // query's result does not know them (Qt's own drivers).
    static std::optional<qint64> row_bytes(const QSqlQuery& query, int columns);
    // The bytes of the largest of those values; absent as for row_bytes().
    static std::optional<qint64> largest_value(const QSqlQuery& query, int columns);
};

}  // namespace local_node
