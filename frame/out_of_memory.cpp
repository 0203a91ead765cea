/*
 * Builds the sentences that tell the user a read, or starting some work, ran out of memory.
 */
#include "frame/out_of_memory.h"

namespace out_of_memory {

QString text(const QString& what)
{
    return QStringLiteral("There is not enough memory to read %1: ask for fewer rows").arg(what);
}

QString to_start(const QString& what)
{
    return QStringLiteral("There is not enough memory to start %1").arg(what);
}

}  // namespace out_of_memory
