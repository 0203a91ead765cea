#include "frame/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a plain file");
}

QString system_error(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

int RegularFile::reopen(int found, int flags)
{
    return ::open(("/proc/self/fd/" + QByteArray::number(found)).constData(), flags);
}

std::unique_ptr<QFile> RegularFile::open(const QString& path, QString& refusal)
{
    // O_PATH: the file is found, not opened for reading, so a FIFO's writer is not let through
    // and a device sees no open.
    const int found = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (found < 0) {
        refusal = system_error(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(found, &info) != 0) {
        refusal = system_error(errno);
        ::close(found);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        refusal = QStringLiteral("it is %1, not a regular file").arg(kind_of(info.st_mode));
        ::close(found);
        return nullptr;
    }
    // Opened for reading through the descriptor that was looked at: the same file, whatever the
    // name refers to by now.
    const int fd = reopen(found, O_RDONLY | O_CLOEXEC);
    const int open_error = errno;
    ::close(found);
    if (fd < 0) {
        refusal = system_error(open_error);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        refusal = file->errorString();
        ::close(fd);
        return nullptr;
    }
    return file;
}
