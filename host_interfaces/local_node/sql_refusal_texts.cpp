/*
 * Turns byte counts into the size phrases used in the refusal messages a preview gives when a
 * sample, a row, a value or a query's memory passes its bound.
 */
#include "host_interfaces/local_node/sql_refusal_texts.h"

#include <algorithm>

namespace local_node {

QString bound_size_text(qint64 bytes)
{
    constexpr qint64 MB = 1024 * 1024;
    // Whole gigabytes only: 2147483648 bytes reads "2 GB", while 1610612736 falls through and
    // reads "1536 MB".
    if (bytes >= 1024 * MB && bytes % (1024 * MB) == 0)
        return QStringLiteral("%1 GB").arg(bytes / (1024 * MB));
    // Rounds to the nearest megabyte, but never below 1: 1572864 bytes gives (1572864 + 524288) /
    // 1048576 = 2, so "2 MB", and 100 bytes gives 0, so "1 MB".
    return QStringLiteral("%1 MB").arg(std::max<qint64>(1, (bytes + MB / 2) / MB));
}

QString sample_past_cap_text(qint64 cap)
{
    return QStringLiteral("The sample would be larger than %1; ask for fewer rows").arg(bound_size_text(cap));
}

QString row_past_cap_text(qint64 cap)
{
    return QStringLiteral("The sample would be larger than %1: a row of the result alone is larger").arg(bound_size_text(cap));
}

QString value_past_cap_text(qint64 cap)
{
    return QStringLiteral("The sample would be larger than %1: a value of the result alone is larger")
        .arg(bound_size_text(cap));
}

QString query_memory_text(qint64 bound)
{
    return QStringLiteral("The query needs more than %1 of memory on the local test node (its bound for one preview), "
                          "however few rows are asked for")
        .arg(bound_size_text(bound));
}

}  // namespace local_node
