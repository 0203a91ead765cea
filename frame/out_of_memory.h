#pragma once
// How a read that ran out of memory (std::bad_alloc) is told to the user, on every road that
// reads rows for one, and work whose thread could not start: a sentence, never the exception's
// name.

#include <QString>

namespace out_of_memory {

// "There is not enough memory to read <what>: ask for fewer rows".
QString text(const QString& what);
// "There is not enough memory to start <what>": work whose thread the system refused.
QString to_start(const QString& what);

}  // namespace out_of_memory
