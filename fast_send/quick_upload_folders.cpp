#include "fast_send/quick_upload_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tries at a folder that is held: another process's sweep may take a new folder in the moment
// before it is held.
constexpr int ATTEMPTS = 3;

// The folder `path` opened without following a link, locked for this process; -1 when it cannot
// be opened or another process holds it.
int lock_folder(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A temporary folder held by this process while it exists.
class HeldTemporaryDir : public QTemporaryDir {
public:
    explicit HeldTemporaryDir(const QString& pattern) : QTemporaryDir(pattern)
    {
        if (!isValid())
            return;
        _lock = lock_folder(path());
        struct stat status {};
        // Removed (by a sweep) before the lock was taken: not held.
        if (_lock >= 0 && (::fstat(_lock, &status) != 0 || status.st_nlink == 0)) {
            ::close(_lock);
            _lock = -1;
        }
    }
    HeldTemporaryDir(const HeldTemporaryDir&) = delete;
    HeldTemporaryDir& operator=(const HeldTemporaryDir&) = delete;
    // The folder goes while it is still held.
    ~HeldTemporaryDir()
    {
        if (isValid() && autoRemove())
            remove();
        if (_lock >= 0)
            ::close(_lock);
    }

    bool held() const { return _lock >= 0; }

private:
    int _lock = -1;
};

}  // namespace

std::shared_ptr<const QTemporaryDir> QuickUploadFolders::make(const QString& temp_folder)
{
    const QString pattern = QDir(temp_folder).filePath(PREFIX + "XXXXXX");
    std::shared_ptr<HeldTemporaryDir> folder;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        folder = std::make_shared<HeldTemporaryDir>(pattern);
        if (!folder->isValid() || folder->held())
            break;
    }
    return folder;
}

int QuickUploadFolders::sweep(const QString& temp_folder)
{
    const QDir dir(temp_folder);
    int removed = 0;
    for (const QString& name :
         dir.entryList({PREFIX + "*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const QString path = dir.filePath(name);
        const int lock = lock_folder(path);
        if (lock < 0)
            continue;  // held by an application that runs
        if (QDir(path).removeRecursively())
            ++removed;
        ::close(lock);
    }
    return removed;
}

void QuickUploadFolders::remove_if_empty(const QString& temp_folder)
{
    QDir().rmdir(temp_folder);  // fails, leaving it, when anything is in it
}
