#include "app/file_write_batch.h"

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
        if (::syncfs(flusher.fd.get()) != 0) {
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
    int result = 0;
    if (file.may_replace) {
        result = ::renameat(folder, temporary, folder, name);
    } else {
        result = ::renameat2(folder, temporary, folder, name, RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without RENAME_NOREPLACE: a hard link fails on a taken name too.
            result = ::linkat(folder, temporary, folder, name, 0);
            if (result == 0)
                ::unlinkat(folder, temporary, 0);
        }
    }
    if (result == 0) {
        ++placed.files;
        placed.bytes += file.size;
        return true;
    }
    const int code = errno;
    ::unlinkat(folder, temporary, 0);
    if (!file.may_replace && code == EEXIST) {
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
