#pragma once
// Opens a file for reading only when it is a regular file. The file is opened without blocking
// and its kind is taken from the descriptor itself, so what is read is what was checked: a FIFO
// without a writer, a device or a file swapped for one after a look by name is refused at once,
// never waited on. Stateless: may be called from any thread.

#include <QFile>
#include <QString>

#include <memory>

class RegularFile
{
public:
    // The open file; null with `refusal` set to a sentence part that says why ("it is a FIFO,
    // not a regular file", "No such file or directory").
    static std::unique_ptr<QFile> open(const QString& path, QString& refusal);
};
