#include "tests/support/waiting_fifo.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

WaitingFifo::WaitingFifo(const QString& path) : _path(path)
{
    _made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

void WaitingFifo::let_go(const std::function<bool()>& ended) const
{
    const QByteArray name = QFile::encodeName(_path);
    while (!ended()) {
        // Succeeds only while a reader waits in open(); that reader then reads an end of file.
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
}
