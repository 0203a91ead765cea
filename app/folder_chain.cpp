/*
 * Keeps a chain of O_PATH descriptors from an anchor folder down to a target folder, each step
 * opened relative to its parent's descriptor. reach keeps the leading steps that are already open
 * and match the new path, closes the rest, and opens only the remaining names. While opening, it
 * can create missing folders, record them in _made, and compare each step against an identity
 * supplied by a callback. remove_empty_made later walks _made backwards, re-reaching each parent
 * through reach. Failures come back as Error values, which reason turns into message text.
 */
#include "app/folder_chain.h"

#include "app/transfer_failure.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// O_PATH yields a descriptor good only as a base for the *at calls and fstat. O_NOFOLLOW refuses a
// link as the last name, and O_CLOEXEC keeps the descriptor out of child processes.
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

FileIdentity FileIdentity::of(const struct stat& info)
{
    // Only the S_IFMT bits are kept, so a chmod leaves the identity unchanged while a folder
    // swapped for a file does not.
    return {.device = info.st_dev, .inode = info.st_ino, .type = static_cast<mode_t>(info.st_mode & S_IFMT)};
}

FileVersion FileVersion::of(const struct stat& info)
{
    return {.identity = FileIdentity::of(info),
            .size = static_cast<qint64>(info.st_size),
            .modified_seconds = static_cast<qint64>(info.st_mtim.tv_sec),
            .modified_nanoseconds = static_cast<qint64>(info.st_mtim.tv_nsec),
            .changed_seconds = static_cast<qint64>(info.st_ctim.tv_sec),
            .changed_nanoseconds = static_cast<qint64>(info.st_ctim.tv_nsec)};
}

FolderChain::FolderChain(QString path, Folder anchor, bool follow_first)
    : _path(std::move(path)), _follow_first(follow_first)
{
    // The anchor sits at index 0 under an empty name, so _open is never empty and _open.back()
    // always has a parent to open from.
    _open.emplace_back(QString(), std::move(anchor));
}

std::optional<FolderChain::Folder> FolderChain::open_anchor(const QString& path)
{
    // Unlike the chain's own steps, this open has no O_NOFOLLOW, so links anywhere in the anchor's
    // path are followed.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return std::make_shared<const UniqueFd>(std::move(fd));
}

QString FolderChain::path_of(const QString& relative) const
{
    if (relative.isEmpty())
        return _path;
    // For example, _path "/data" with "a/b" gives "/data/a/b", and _path "/" with "a" gives "/a"
    // rather than "//a".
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
        // SYSTEM falls through to the errno text below, so the code's own description becomes the
        // reason.
        break;
    }
    return TransferFailure::system_error(error.code);
}

FolderChain::Error FolderChain::_refusal(int parent, const QByteArray& name, int code, const QString& relative) const
{
    // O_NOFOLLOW | O_DIRECTORY refuses a link (ELOOP, or ENOTDIR with O_PATH) and a file alike.
    if (code == ELOOP || code == ENOTDIR) {
        struct stat info {};
        // The entry is looked at again without following it to tell a link from a non-folder. If
        // this lookup fails, the original errno is reported as SYSTEM.
        if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return {S_ISLNK(info.st_mode) ? Error::Kind::LINK : Error::Kind::NOT_FOLDER, path_of(relative), code};
    }
    return {Error::Kind::SYSTEM, path_of(relative), code};
}

FolderChain::Reached FolderChain::reach(const QString& relative, bool create, const Expected& expected)
{
    // Empty parts are dropped: "a//b/" gives ["a","b"], and "" gives no parts, so the anchor
    // itself is returned.
    const QStringList parts = relative.split('/', Qt::SkipEmptyParts);
    // What is open already and on the way stays open; the rest of the chain is closed.
    size_t kept = 0;
    // Example: if _open holds the anchor, "a", "b" and "c", and relative is "a/b/x", then kept
    // becomes 2. resize(3) closes "c", and the loop opens only "x" from "b".
    while (kept < static_cast<size_t>(parts.size()) && kept + 1 < _open.size() && _open[kept + 1].first == parts[kept])
        ++kept;
    _open.resize(kept + 1);

    for (auto i = static_cast<qsizetype>(kept); i < parts.size(); ++i) {
        const int parent = _open.back().second->get();
        const QByteArray name = QFile::encodeName(parts[i]);
        const QString step = parts.mid(0, i + 1).join('/');
        if (create) {
            // mkdirat's 0777 is reduced by the umask. EEXIST is tolerated, because the existing
            // entry is opened and checked below like any other. Only folders this call actually
            // made go into _made.
            if (::mkdirat(parent, name.constData(), 0777) == 0)
                _made << step;
            else if (errno != EEXIST)
                return Error{Error::Kind::SYSTEM, path_of(step), errno};
        }
        const std::optional<FileIdentity> planned = expected ? expected(step) : std::nullopt;
        // Only the first step below the anchor may follow a link. That needs follow_first, plus
        // either no callback at all or a callback that returned an identity for this step.
        const bool follow = i == 0 && _follow_first && (!expected || planned);
        UniqueFd fd(::openat(parent, name.constData(), follow ? FOLDER_FLAGS & ~O_NOFOLLOW : FOLDER_FLAGS));
        // errno is passed on at once, before any other call can change it.
        if (!fd)
            return _refusal(parent, name, errno, step);
        if (planned) {
            struct stat info {};
            if (::fstat(fd.get(), &info) != 0)
                return Error{Error::Kind::SYSTEM, path_of(step), errno};
            // A step whose device, inode or type differs from the planned one is refused even
            // though it is a folder.
            if (!(FileIdentity::of(info) == *planned))
                return Error{Error::Kind::REPLACED, path_of(step), 0};
        }
        // A step is added only after it passes every check. A failure part way leaves the steps
        // opened earlier in this call in the chain.
        _open.emplace_back(parts[i], std::make_shared<const UniqueFd>(std::move(fd)));
    }
    return _open.back().second;
}

void FolderChain::remove_empty_made(const QSet<QString>& keep)
{
    // Walking backwards removes the deepest folders first: with _made ["a","a/b"], "a/b" goes
    // before "a".
    for (auto it = _made.crbegin(); it != _made.crend(); ++it) {
        if (keep.contains(*it))
            continue;
        const int slash = it->lastIndexOf('/');
        const QString parent = slash < 0 ? QString() : it->left(slash);
        // This reach creates nothing and checks no identities, and it reshapes _open as any reach
        // does.
        const Reached reached = reach(parent, false);
        if (const Folder* folder = std::get_if<Folder>(&reached))
            ::unlinkat((*folder)->get(), QFile::encodeName(it->mid(slash + 1)).constData(), AT_REMOVEDIR);
    }
    // Cleared even for kept folders and failed removals, so a later call never tries them again.
    _made.clear();
}
