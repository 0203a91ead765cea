#include "fast_send/user_temp_folder.h"

#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/toolbox.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using korvanecore::FilePathUtil;

namespace {

// Tries at a folder that another run removes at its quit (it holds it for an instant) or sweeps
// in the moment after it was made, before it is held.
constexpr int ATTEMPTS = 3;
constexpr int LOCK_TRIES = 40;
constexpr useconds_t LOCK_WAIT_MICROSECONDS = 5000;
// mkdtemp's random part.
constexpr int RANDOM_LENGTH = 6;

std::mutex g_mutex;
// By the temporary folder as given.
std::map<QString, std::shared_ptr<const UserTempFolder>> g_folders;

QString system_error(int code)
{
    return QString::fromStdString(std::error_code(code, std::generic_category()).message());
}

// Why a folder (its status) may not be used as this user's own; absent when it may.
std::optional<QString> not_private(const struct stat& status)
{
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("it is not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("it belongs to user %1, not to this user (%2)").arg(status.st_uid).arg(::geteuid());
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("users other than its owner may write into it (mode %1)")
            .arg(status.st_mode & 07777, 4, 8, QChar('0'));
    return std::nullopt;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Share-locks the open folder `fd` for this process, waiting an instant for a run that removes
// it at its quit; false when it cannot, or when the folder was removed meanwhile.
bool hold(int fd)
{
    for (int tries = 0; tries < LOCK_TRIES; ++tries) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            struct stat status {};
            return ::fstat(fd, &status) == 0 && status.st_nlink > 0;
        }
        if (errno != EWOULDBLOCK)
            return false;
        ::usleep(LOCK_WAIT_MICROSECONDS);
    }
    return false;
}

// A private folder made beside `temp_folder`, held; null with `error` set when none could be.
std::shared_ptr<const UserTempFolder> make_beside(const QString& temp_folder, QString& error)
{
    const QFileInfo info(temp_folder);
    const QString parent = info.absolutePath();
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        QByteArray pattern = QFile::encodeName(parent + '/' + info.fileName() + '-') + QByteArray(RANDOM_LENGTH, 'X');
        if (!::mkdtemp(pattern.data())) {
            error = QStringLiteral("Cannot make a private folder in %1: %2")
                        .arg(FilePathUtil::printable(parent), system_error(errno));
            return nullptr;
        }
        const int fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (fd < 0)
            continue;  // swept by another run before it was held
        if (::fstat(fd, &status) != 0 || not_private(status) || (status.st_mode & 077) || !hold(fd)) {
            ::close(fd);
            continue;
        }
        return std::make_shared<const UserTempFolder>(parent, QFileInfo(QFile::decodeName(pattern)).fileName(), fd);
    }
    error = QStringLiteral("Cannot make a private folder in %1").arg(FilePathUtil::printable(parent));
    return nullptr;
}

// `temp_folder` itself when it is this user's private folder, held; otherwise null with
// `refusal` saying why it is not used, or `error` when it does not exist.
std::shared_ptr<const UserTempFolder> open_own(const QString& temp_folder, QString& refusal, QString& error)
{
    const QByteArray encoded = QFile::encodeName(temp_folder);
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat status {};
        if (fd < 0) {
            const int code = errno;
            if (code == ENOENT) {
                error = QStringLiteral("%1: %2").arg(FilePathUtil::printable(temp_folder), system_error(code));
                return nullptr;
            }
            // O_NOFOLLOW | O_DIRECTORY refuses a link and a file alike.
            if ((code == ELOOP || code == ENOTDIR) && ::lstat(encoded.constData(), &status) == 0)
                refusal = S_ISLNK(status.st_mode) ? QStringLiteral("it is a link") : QStringLiteral("it is not a folder");
            else
                refusal = system_error(code);
            return nullptr;
        }
        if (::fstat(fd, &status) != 0) {
            refusal = system_error(errno);
            ::close(fd);
            return nullptr;
        }
        if (const auto why = not_private(status)) {
            refusal = *why;
            ::close(fd);
            return nullptr;
        }
        if (hold(fd)) {
            const QFileInfo info(temp_folder);
            return std::make_shared<const UserTempFolder>(info.absolutePath(), info.fileName(), fd);
        }
        ::close(fd);  // removed at another run's quit: made again by then, or missing
    }
    error = QStringLiteral("%1 cannot be held: another run of the application keeps removing it")
                .arg(FilePathUtil::printable(temp_folder));
    return nullptr;
}

}  // namespace

UserTempFolder::UserTempFolder(QString parent_path, QString name, int fd)
    : _parent_path(std::move(parent_path)), _name(std::move(name)), _fd(fd)
{
}

UserTempFolder::~UserTempFolder()
{
    ::close(_fd);
}

std::shared_ptr<const UserTempFolder> UserTempFolder::of(const QString& temp_folder, QString& error)
{
    std::lock_guard lock(g_mutex);
    if (const auto found = g_folders.find(temp_folder); found != g_folders.end()) {
        struct stat status {};
        if (::fstat(found->second->descriptor(), &status) == 0 && status.st_nlink > 0)
            return found->second;
        g_folders.erase(found);  // removed since (by another run's quit, say)
    }
    QString refusal;
    auto folder = open_own(temp_folder, refusal, error);
    if (!folder && refusal.isEmpty())
        return nullptr;
    if (!folder) {
        folder = make_beside(temp_folder, error);
        if (!folder)
            return nullptr;
        korvanecore::log_manager_glbl.get_logger().debug(
            QStringLiteral("The temporary folder %1 is not used, as %2: quick upload writes into the private "
                           "folder %3 instead")
                .arg(FilePathUtil::printable(temp_folder), refusal, FilePathUtil::printable(folder->path())));
    }
    g_folders[temp_folder] = folder;
    return folder;
}

int UserTempFolder::sweep_left(const QString& temp_folder, const std::function<void(int folder)>& empty_out)
{
    const QFileInfo info(temp_folder);
    const QByteArray prefix = QFile::encodeName(info.fileName() + '-');
    const int parent = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return 0;
    const int listing = ::dup(parent);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        ::close(parent);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() != prefix.size() + RANDOM_LENGTH || !name.startsWith(prefix))
            continue;
        // Only a private folder of this user's, as this class makes them; never through a link.
        const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat status {};
        struct stat there {};
        // A folder another run holds (this one's own included) is in use.
        if (::fstat(fd, &status) == 0 && !not_private(status) && !(status.st_mode & 077) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            empty_out(fd);
            if (::fstatat(parent, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && same_file(status, there) &&
                ::unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    ::close(parent);
    return removed;
}

void UserTempFolder::release(const QString& temp_folder)
{
    std::shared_ptr<const UserTempFolder> folder;
    {
        std::lock_guard lock(g_mutex);
        const auto found = g_folders.find(temp_folder);
        if (found == g_folders.end())
            return;
        folder = found->second;
        g_folders.erase(found);
    }
    // Another run that uses it holds it too: then it stays.
    if (::flock(folder->descriptor(), LOCK_EX | LOCK_NB) != 0)
        return;
    const int parent = ::open(QFile::encodeName(folder->_parent_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    const QByteArray name = QFile::encodeName(folder->_name);
    struct stat held {};
    struct stat there {};
    if (::fstat(folder->descriptor(), &held) == 0 &&
        ::fstatat(parent, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, there))
        ::unlinkat(parent, name.constData(), AT_REMOVEDIR);  // fails, leaving it, when anything is in it
    ::close(parent);
}
