#include "fast_send/quick_upload_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tries at a folder that is held: another process's sweep may take a new folder in the moment
// before it is held.
constexpr int ATTEMPTS = 3;

// The folder `name` in `parent` (a descriptor, or AT_FDCWD for a path) opened without following
// a link, locked for this process; -1 when it cannot be opened or another process holds it.
int lock_folder(int parent, const QString& name)
{
    const int fd = ::openat(parent, QFile::encodeName(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes what the folder `fd` holds, reaching each entry through it and never through a link;
// true when it is empty.
bool empty_folder(int fd)
{
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // the stream's own
    if (own < 0)
        return false;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || ::unlinkat(fd, name, 0) == 0)
            continue;
        const int sub = errno == EISDIR ? ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        const bool emptied = sub >= 0 && empty_folder(sub);
        if (sub >= 0)
            ::close(sub);
        if (!emptied || ::unlinkat(fd, name, AT_REMOVEDIR) != 0)
            empty = false;
    }
    ::closedir(dir);
    return empty;
}

// A temporary folder held by this process while it exists.
class HeldTemporaryDir : public QTemporaryDir {
public:
    explicit HeldTemporaryDir(const QString& pattern) : QTemporaryDir(pattern)
    {
        if (!isValid())
            return;
        _lock = lock_folder(AT_FDCWD, path());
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
    // Everything is removed through the descriptors that were opened and locked: a name swapped
    // meanwhile (for a link, say) leads nowhere else.
    const int parent = ::open(QFile::encodeName(temp_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return 0;
    int removed = 0;
    const QDir dir(temp_folder);
    for (const QString& name :
         dir.entryList({PREFIX + "*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        const int lock = lock_folder(parent, name);
        if (lock < 0)
            continue;  // held by an application that runs
        if (empty_folder(lock) && ::unlinkat(parent, QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0)
            ++removed;
        ::close(lock);
    }
    ::close(parent);
    return removed;
}

void QuickUploadFolders::remove_if_empty(const QString& temp_folder)
{
    QDir().rmdir(temp_folder);  // fails, leaving it, when anything is in it
}
