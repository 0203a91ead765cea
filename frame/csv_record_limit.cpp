/*
 * Keeps the process-wide record size limit in one atomic and builds the error thrown when a record
 * passes it. Readers call bytes() with relaxed ordering. An Override swaps in a new limit, and its
 * destructor puts back the one before it, so nested overrides must end in reverse order.
 */
#include "frame/csv_record_limit.h"

#include <atomic>

namespace {

std::atomic<qint64> g_limit{CsvRecordLimit::DEFAULT_BYTES};

QString exceeded_text(qint64 line, qint64 limit, const QString& source)
{
    const QString where = source.isEmpty() ? QStringLiteral("line %1").arg(line)
                                           : QStringLiteral("line %1 of %2").arg(line).arg(source);
    return QStringLiteral("The record starting on %1 is larger than %2").arg(where, CsvRecordLimit::size_text(limit));
}

}  // namespace

qint64 CsvRecordLimit::bytes()
{
    return g_limit.load(std::memory_order_relaxed);
}

QString CsvRecordLimit::size_text(qint64 bytes)
{
    constexpr qint64 KB = 1024;
    constexpr qint64 MB = 1024 * KB;
    // Only an exact multiple takes the larger unit: 262144 gives "256 KB", but 1536 is no whole
    // number of KB and gives "1536 bytes".
    if (bytes >= MB && bytes % MB == 0)
        return QStringLiteral("%1 MB").arg(bytes / MB);
    if (bytes >= KB && bytes % KB == 0)
        return QStringLiteral("%1 KB").arg(bytes / KB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

CsvRecordLimit::Exceeded::Exceeded(qint64 line, qint64 limit, const QString& source)
    : CsvError(exceeded_text(line, limit, source).toStdString()), line(line), limit(limit)
{
}

// exchange() stores the new limit and returns the old one in one step; the destructor restores
// that value.
CsvRecordLimit::Override::Override(qint64 bytes) : _before(g_limit.exchange(bytes))
{
}

CsvRecordLimit::Override::~Override()
{
    g_limit.store(_before);
}
