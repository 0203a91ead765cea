#include "host_interfaces/local_node/sql_value_lengths.h"

#include <QSqlResult>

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

}  // namespace local_node
