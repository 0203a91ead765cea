#include "fast_send/quick_upload_folders.h"

#include "fast_send/user_temp_folder.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tries at a folder of a free name that is held: another process's sweep may take a new folder
// in the moment before it is held.
constexpr int ATTEMPTS = 100;

// The folder `name` in the open folder `parent` opened without following a link, locked for this
// process; -1 when it cannot be opened or another process holds it.
int lock_folder(int parent, const QByteArray& name)
{
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// A quick-upload folder held by this process while it exists.
class QuickUploadFolder : public korvanecore::TransferFolder {
public:
    QuickUploadFolder(std::shared_ptr<const UserTempFolder> parent, QByteArray name, int fd)
        : _parent(std::move(parent)), _name(std::move(name)), _fd(fd)
    {
    }
    QuickUploadFolder(const QuickUploadFolder&) = delete;
    QuickUploadFolder& operator=(const QuickUploadFolder&) = delete;
    // The folder goes while it is still held, through the descriptors.
    ~QuickUploadFolder() override
    {
        empty_folder(_fd);
        struct stat held {};
        struct stat there {};
        if (::fstat(_fd, &held) == 0 &&
            ::fstatat(_parent->descriptor(), _name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == there.st_dev && held.st_ino == there.st_ino)
            ::unlinkat(_parent->descriptor(), _name.constData(), AT_REMOVEDIR);
        ::close(_fd);
    }

    QString path() const override { return _parent->path() + '/' + QFile::decodeName(_name); }
    int descriptor() const override { return _fd; }

private:
    const std::shared_ptr<const UserTempFolder> _parent;
    const QByteArray _name;
    const int _fd;
};

// A name of PREFIX and a random part, as mkdtemp makes them.
QByteArray random_name()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name = QFile::encodeName(QuickUploadFolders::PREFIX);
    for (int i = 0; i < 6; ++i)
        name += letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof letters) - 1)];
    return name;
}

// Removes the quick-upload folders in the open folder `parent` that no process holds.
int sweep_in(int parent)
{
    // Everything is removed through the descriptors that were opened and locked: a name swapped
    // meanwhile (for a link, say) leads nowhere else.
    // Listed through a descriptor of its own: a dup() would share the held folder's offset, and a
    // later sweep would start where this one ended.
    const int listing = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return 0;
    }
    const QByteArray prefix = QFile::encodeName(QuickUploadFolders::PREFIX);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix))
            continue;
        const int lock = lock_folder(parent, name);
        if (lock < 0)
            continue;  // held by an application that runs, or no folder
        if (empty_folder(lock) && ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0)
            ++removed;
        ::close(lock);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

std::shared_ptr<const korvanecore::TransferFolder> QuickUploadFolders::make(const QString& temp_folder, QString& error)
{
    const auto parent = UserTempFolder::of(temp_folder, error);
    if (!parent)
        return nullptr;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const QByteArray name = random_name();
        if (::mkdirat(parent->descriptor(), name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            error = QString::fromStdString(std::error_code(errno, std::generic_category()).message());
            return nullptr;
        }
        const int lock = lock_folder(parent->descriptor(), name);
        struct stat status {};
        // Removed (by a sweep) before the lock was taken: not held.
        if (lock >= 0 && ::fstat(lock, &status) == 0 && status.st_nlink > 0)
            return std::make_shared<const QuickUploadFolder>(parent, name, lock);
        if (lock >= 0)
            ::close(lock);
    }
    error = QStringLiteral("no folder of a free name could be made and held");
    return nullptr;
}

int QuickUploadFolders::sweep(const QString& temp_folder)
{
    QString error;
    int removed = 0;
    if (const auto folder = UserTempFolder::of(temp_folder, error))
        removed += sweep_in(folder->descriptor());
    UserTempFolder::sweep_left(temp_folder, [&removed](int left) { removed += sweep_in(left); });
    return removed;
}

void QuickUploadFolders::remove_if_empty(const QString& temp_folder)
{
    UserTempFolder::release(temp_folder);
}
