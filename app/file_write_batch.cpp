#include "app/file_write_batch.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

FileWriteBatch::FileWriteBatch(Flush flush, size_t max_descriptors)
    : _flush(flush), _max_descriptors(std::max<size_t>(max_descriptors, 2))
{
}

FileWriteBatch::~FileWriteBatch()
{
    discard();
}

size_t FileWriteBatch::default_max_descriptors()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return MAX_FILES + MAX_FOLDERS;
    return std::clamp<size_t>(limit.rlim_cur / 2, MIN_DESCRIPTORS, MAX_FILES + MAX_FOLDERS);
}

std::optional<std::pair<UniqueFd, QByteArray>> FileWriteBatch::create_temporary(int folder)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name =
            TEMPORARY_PREFIX + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + TEMPORARY_SUFFIX;
        UniqueFd fd(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno != EEXIST)
                return std::nullopt;
            continue;
        }
        // Held from now on. A sweep may be looking at the new file this very moment (it holds
        // it only while it does, and leaves a new file alone): another name is taken then.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return std::make_pair(std::move(fd), name);
        const int code = errno;
        ::unlinkat(folder, name.constData(), 0);
        if (code != EWOULDBLOCK) {
            errno = code;
            return std::nullopt;
        }
        ::usleep(100);
    }
    errno = EEXIST;
    return std::nullopt;
}

void FileWriteBatch::add(File file)
{
    // The first file on each file system is the one its flush goes through.
    struct stat info {};
    if (::fstat(file.fd.get(), &info) == 0 && !_flushers.count(info.st_dev))
        _flushers.emplace(info.st_dev, _files.size());
    _bytes += file.size;
    _folders.insert(file.folder.get());
    _files.push_back(std::move(file));
}

bool FileWriteBatch::full() const
{
    return _files.size() >= MAX_FILES || _bytes >= MAX_BYTES || _folders.size() >= MAX_FOLDERS ||
           _files.size() + _folders.size() >= _max_descriptors;
}

FileWriteBatch::Placed FileWriteBatch::place()
{
    Placed placed;
    // The data of every file in the batch is on disk before any of them gets its name: one
    // flush of each file system they are on.
    for (const auto& [device, index] : _flushers) {
        const File& flusher = _files[index];
        if (_flush(flusher.fd.get()) != 0) {
            placed.failure = TransferFailure{QStringLiteral("Could not write %1").arg(flusher.path), TransferFailure::system_error(errno)};
            discard();
            return placed;
        }
    }
    _flushers.clear();
    for (File& file : _files) {
        const bool go_on = _place(file, placed);
        file.temporary.clear();  // placed, or removed by _place
        file.fd.reset();         // no longer held: it has its name, or is gone
        if (!go_on)
            break;
    }
    discard();
    return placed;
}

bool FileWriteBatch::_place(const File& file, Placed& placed)
{
    const int folder = file.folder->get();
    const char* temporary = file.temporary.constData();
    const char* name = file.name.constData();
    if (file.replaces) {
        // The file there is compared first, its status-change time included: a save since the
        // question that kept its size and modification time is found here. The exchange sets
        // that time itself, so _replace() checks what it displaced on the rest of the version.
        struct stat there {};
        if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(there.st_mode) &&
            !(FileVersion::of(there) == *file.replaces)) {
            ::unlinkat(folder, temporary, 0);
            placed.changed << file.path;
            return true;
        }
        if (::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) == 0)
            return _replace(file, placed);
        // Gone since the question: nothing is lost by placing the file under the free name.
        // A file system without the exchange (NFS, many FUSE file systems): a plain rename
        // replaces whatever stands there then, so a save that lands between the comparison
        // above and this rename is overwritten and lost, and the file counts as copied.
        if (errno == EINVAL || errno == ENOSYS) {
            if (::renameat(folder, temporary, folder, name) == 0) {
                ++placed.files;
                placed.bytes += file.size;
                return true;
            }
            return _not_placed(file, errno, placed);
        }
        if (errno != ENOENT)
            return _not_placed(file, errno, placed);
    }
    int result = ::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: a hard link fails on a taken name too.
        result = ::linkat(folder, temporary, folder, name, 0);
        if (result == 0)
            ::unlinkat(folder, temporary, 0);
    }
    if (result == 0) {
        ++placed.files;
        placed.bytes += file.size;
        return true;
    }
    return _not_placed(file, errno, placed);
}

bool FileWriteBatch::_replace(const File& file, Placed& placed)
{
    const int folder = file.folder->get();
    const char* temporary = file.temporary.constData();
    const char* name = file.name.constData();
    // The new file stands under the name; what it displaced stands under the temporary name. A
    // file saved there by a rename, or rewritten to another size or modification time, since
    // the comparison before the exchange is found here; one rewritten in that instant keeping
    // both cannot be told apart, as the exchange has set its status-change time.
    struct stat displaced {};
    const bool looked = ::fstatat(folder, temporary, &displaced, AT_SYMLINK_NOFOLLOW) == 0;
    if (looked && !S_ISDIR(displaced.st_mode) && FileVersion::of(displaced).same_but_status_change(*file.replaces)) {
        ::unlinkat(folder, temporary, 0);
        ++placed.files;
        placed.bytes += file.size;
        return true;
    }
    // Not the version the user agreed to replace: it goes back, and the new file is dropped.
    if (::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) != 0) {
        placed.failure = TransferFailure{QStringLiteral("Could not write %1").arg(file.path),
                                         "What stood there was kept as " + QFile::decodeName(file.temporary) + ": " +
                                             TransferFailure::system_error(errno)};
        return false;
    }
    ::unlinkat(folder, temporary, 0);
    if (looked && S_ISDIR(displaced.st_mode))
        return _not_placed(file, EISDIR, placed);
    placed.changed << file.path;
    return true;
}

bool FileWriteBatch::_not_placed(const File& file, int code, Placed& placed)
{
    ::unlinkat(file.folder->get(), file.temporary.constData(), 0);
    if (!file.replaces && code == EEXIST) {
        placed.taken << file.path;
        return true;
    }
    if (code == EISDIR || code == ENOTEMPTY || code == EEXIST)
        placed.failure = TransferFailure{QStringLiteral("Cannot replace the folder %1 with a file").arg(file.path),
                                         std::nullopt};
    else
        placed.failure = TransferFailure{QStringLiteral("Could not write %1").arg(file.path), TransferFailure::system_error(code)};
    return false;
}

void FileWriteBatch::discard()
{
    // Each file is removed while it is still held; its descriptor closes with it.
    for (const File& file : _files)
        if (!file.temporary.isEmpty())
            ::unlinkat(file.folder->get(), file.temporary.constData(), 0);
    _files.clear();
    _flushers.clear();
    _folders.clear();
    _bytes = 0;
}
