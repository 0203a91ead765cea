#include "app/file_write_batch.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

FileWriteBatch::~FileWriteBatch()
{
    discard();
}

std::optional<std::pair<UniqueFd, QByteArray>> FileWriteBatch::create_temporary(int folder)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name =
            TEMPORARY_PREFIX + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + TEMPORARY_SUFFIX;
        UniqueFd fd(::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd)
            return std::make_pair(std::move(fd), name);
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

void FileWriteBatch::add(File file)
{
    // One descriptor per file system is kept to flush it; the others are closed now.
    struct stat info {};
    if (::fstat(file.fd.get(), &info) == 0 && !_flushers.count(info.st_dev))
        _flushers.emplace(info.st_dev, Flusher{std::move(file.fd), file.path});
    file.fd.reset();
    _bytes += file.size;
    _folders.insert(file.folder.get());
    _files.push_back(std::move(file));
}

bool FileWriteBatch::full() const
{
    return _files.size() >= MAX_FILES || _bytes >= MAX_BYTES || _folders.size() >= MAX_FOLDERS;
}

FileWriteBatch::Placed FileWriteBatch::place()
{
    Placed placed;
    // The data of every file in the batch is on disk before any of them gets its name: one
    // flush of each file system they are on.
    for (const auto& [device, flusher] : _flushers) {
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
        if (::renameat2(folder, temporary, folder, name, RENAME_EXCHANGE) == 0)
            return _replace(file, placed);
        // Gone since the question: nothing is lost by placing the file under the free name. A
        // file system without the exchange: the version is checked just before the rename.
        if (errno == EINVAL || errno == ENOSYS) {
            struct stat there {};
            if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(there.st_mode) &&
                !(FileVersion::of(there) == *file.replaces)) {
                ::unlinkat(folder, temporary, 0);
                placed.changed << file.path;
                return true;
            }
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
    // The new file stands under the name; what it displaced stands under the temporary name.
    struct stat displaced {};
    const bool looked = ::fstatat(folder, temporary, &displaced, AT_SYMLINK_NOFOLLOW) == 0;
    if (looked && !S_ISDIR(displaced.st_mode) && FileVersion::of(displaced) == *file.replaces) {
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
    for (const File& file : _files)
        if (!file.temporary.isEmpty())
            ::unlinkat(file.folder->get(), file.temporary.constData(), 0);
    _files.clear();
    _flushers.clear();
    _folders.clear();
    _bytes = 0;
}
