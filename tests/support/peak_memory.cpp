#include "tests/support/peak_memory.h"

#include <QByteArray>
#include <QFile>

namespace {

// A size from /proc/self/status in bytes ("VmHWM": the peak resident memory, "VmRSS": the
// current); -1 when it cannot be read.
qint64 status_bytes(const QByteArray& field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

}  // namespace

bool PeakMemory::reset()
{
    QFile clear("/proc/self/clear_refs");
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return false;
    clear.close();
    _resident = status_bytes("VmRSS");
    return _resident >= 0;
}

qint64 PeakMemory::growth() const
{
    return status_bytes("VmHWM") - _resident;
}
