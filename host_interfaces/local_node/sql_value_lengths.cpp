#include "host_interfaces/local_node/sql_value_lengths.h"

#include <QSqlResult>

#include <algorithm>

namespace local_node {

namespace {

// The lengths of the values of the query's current row, its first `columns`, folded by `f` from 0.
template <class F>
std::optional<qint64> fold_lengths(const QSqlQuery& query, int columns, F f)
{
    const auto* lengths = dynamic_cast<const SqlValueLengths*>(query.result());
    if (!lengths)
        return std::nullopt;
    qint64 out = 0;
    for (int i = 0; i < columns; ++i)
        out = f(out, lengths->value_length(i));
    return out;
}

}  // namespace

std::optional<qint64> SqlValueLengths::row_bytes(const QSqlQuery& query, int columns)
{
    return fold_lengths(query, columns, [](qint64 sum, qint64 bytes) { return sum + bytes; });
}

std::optional<qint64> SqlValueLengths::largest_value(const QSqlQuery& query, int columns)
{
    return fold_lengths(query, columns, [](qint64 largest, qint64 bytes) { return std::max(largest, bytes); });
}

}  // namespace local_node
