#include "host_interfaces/local_node/sql_value_lengths.h"

#include <QSqlResult>

#include <algorithm>

namespace local_node {

std::optional<qint64> SqlValueLengths::row_bytes(const QSqlQuery& query, int columns)
{
    const auto* lengths = dynamic_cast<const SqlValueLengths*>(query.result());
    if (!lengths)
        return std::nullopt;
    qint64 bytes = 0;
    for (int i = 0; i < columns; ++i)
        bytes += lengths->value_length(i);
    return bytes;
}

std::optional<qint64> SqlValueLengths::largest_value(const QSqlQuery& query, int columns)
{
    const auto* lengths = dynamic_cast<const SqlValueLengths*>(query.result());
    if (!lengths)
        return std::nullopt;
    qint64 largest = 0;
    for (int i = 0; i < columns; ++i)
        largest = std::max(largest, lengths->value_length(i));
    return largest;
}

}  // namespace local_node
