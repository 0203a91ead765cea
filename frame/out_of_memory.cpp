#include "frame/out_of_memory.h"

namespace out_of_memory {

QString text(const QString& what)
{
    return QStringLiteral("There is not enough memory to read %1: ask for fewer rows").arg(what);
}

}  // namespace out_of_memory
