#include "app/folder_chain.h"

#include "app/transfer_failure.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FileIdentity FileIdentity::of(const struct stat& info)
{
    return {.device = info.st_dev, .inode = info.st_ino, .type = static_cast<mode_t>(info.st_mode & S_IFMT)};
}

FolderChain::FolderChain(QString path, QString open_path, FileIdentity identity)
    : _path(std::move(path)), _open_path(std::move(open_path)), _identity(identity)
{
}

QString FolderChain::path_of(const QString& relative) const
{
    if (relative.isEmpty())
        return _path;
    return (_path.endsWith('/') ? _path : _path + '/') + relative;
}

QString FolderChain::reason(const Error& error)
{
    switch (error.kind) {
    case Error::Kind::LINK:
        return QStringLiteral("it is a link");
    case Error::Kind::NOT_FOLDER:
        return QStringLiteral("it is not a folder");
    case Error::Kind::REPLACED:
        return QStringLiteral("it was replaced since the transfer was planned");
    case Error::Kind::SYSTEM:
        break;
    }
    return TransferFailure::system_error(error.code);
}

FolderChain::Error FolderChain::_refusal(int parent, const QByteArray& name, int code, const QString& relative) const
{
    // O_NOFOLLOW | O_DIRECTORY refuses a link (ELOOP, or ENOTDIR with O_PATH) and a file alike.
    if (code == ELOOP || code == ENOTDIR) {
        struct stat info {};
        if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return {S_ISLNK(info.st_mode) ? Error::Kind::LINK : Error::Kind::NOT_FOLDER, path_of(relative), code};
    }
    return {Error::Kind::SYSTEM, path_of(relative), code};
}

FolderChain::Reached FolderChain::reach(const QString& relative, bool create, const Expected& expected)
{
    if (_open.empty()) {
        const QByteArray anchor = QFile::encodeName(_open_path);
        UniqueFd fd(::open(anchor.constData(), FOLDER_FLAGS));
        if (!fd)
            return _refusal(AT_FDCWD, anchor, errno, QString());
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return Error{Error::Kind::SYSTEM, _path, errno};
        if (!(FileIdentity::of(info) == _identity))
            return Error{Error::Kind::REPLACED, _path, 0};
        _open.emplace_back(QString(), std::make_shared<const UniqueFd>(std::move(fd)));
    }

    const QStringList parts = relative.split('/', Qt::SkipEmptyParts);
    // What is open already and on the way stays open; the rest of the chain is closed.
    size_t kept = 0;
    while (kept < static_cast<size_t>(parts.size()) && kept + 1 < _open.size() && _open[kept + 1].first == parts[kept])
        ++kept;
    _open.resize(kept + 1);

    for (auto i = static_cast<qsizetype>(kept); i < parts.size(); ++i) {
        const int parent = _open.back().second->get();
        const QByteArray name = QFile::encodeName(parts[i]);
        const QString step = parts.mid(0, i + 1).join('/');
        if (create) {
            if (::mkdirat(parent, name.constData(), 0777) == 0)
                _made << step;
            else if (errno != EEXIST)
                return Error{Error::Kind::SYSTEM, path_of(step), errno};
        }
        UniqueFd fd(::openat(parent, name.constData(), FOLDER_FLAGS));
        if (!fd)
            return _refusal(parent, name, errno, step);
        if (expected) {
            if (const auto planned = expected(step)) {
                struct stat info {};
                if (::fstat(fd.get(), &info) != 0)
                    return Error{Error::Kind::SYSTEM, path_of(step), errno};
                if (!(FileIdentity::of(info) == *planned))
                    return Error{Error::Kind::REPLACED, path_of(step), 0};
            }
        }
        _open.emplace_back(parts[i], std::make_shared<const UniqueFd>(std::move(fd)));
    }
    return _open.back().second;
}

void FolderChain::remove_empty_made(const QSet<QString>& keep)
{
    for (auto it = _made.crbegin(); it != _made.crend(); ++it) {
        if (keep.contains(*it))
            continue;
        const int slash = it->lastIndexOf('/');
        const QString parent = slash < 0 ? QString() : it->left(slash);
        const Reached reached = reach(parent, false);
        if (const Folder* folder = std::get_if<Folder>(&reached))
            ::unlinkat((*folder)->get(), QFile::encodeName(it->mid(slash + 1)).constData(), AT_REMOVEDIR);
    }
    _made.clear();
}
