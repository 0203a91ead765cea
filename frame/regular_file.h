#pragma once
// Opens a file for reading only when it is a regular file. The file is first found without being
// opened for reading (O_PATH), its kind is taken from that descriptor, and it is then opened for
// reading through the same descriptor, so what is read is what was checked: a FIFO, a device or
// a file swapped for one after a look by name is refused at once, never waited on and never
// opened for reading. Needs /proc. Stateless: may be called from any thread.

#include <QFile>
#include <QString>

#include <memory>

class RegularFile
{
public:
    // The open file; null with `refusal` set to a sentence part that says why ("it is a FIFO,
    // not a regular file", "No such file or directory").
    static std::unique_ptr<QFile> open(const QString& path, QString& refusal);
    // Opens with `flags` the very file that `found` (an O_PATH descriptor that was looked at)
    // leads to, through this process's descriptor folder and never by a name; -1 with errno set.
    static int reopen(int found, int flags);
};
