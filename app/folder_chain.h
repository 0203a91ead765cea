#pragma once
// The folders on the way from an anchor folder down to the folder a transfer works in, each
// opened from its parent's descriptor without following links. Whatever is renamed, removed or
// replaced by a link meanwhile, a folder reached through the chain is one that lay below the
// anchor when it was opened: a step that is a link, or anything but a folder, is refused.

#include "app/unique_fd.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// What makes a file the same file: its device, inode and kind.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;  // the S_IFMT bits of its mode

    static FileIdentity of(const struct stat& info);
    bool operator==(const FileIdentity&) const = default;
};

// What makes a file the same version of itself: the same file, neither resized nor modified,
// and its status unchanged. The status-change time (ctime) is set by the system at every write,
// chmod or rename and no program can set it back, so a save that keeps the size and the
// modification time (`cp -p`, `touch -r`, `rsync -t --inplace`) still counts as a change.
struct FileVersion {
    FileIdentity identity;
    qint64 size = 0;
    qint64 modified_seconds = 0;
    qint64 modified_nanoseconds = 0;
    qint64 changed_seconds = 0;
    qint64 changed_nanoseconds = 0;

    static FileVersion of(const struct stat& info);
    bool operator==(const FileVersion&) const = default;
    // The same but for the status-change time, which renaming the file sets as well.
    bool same_but_status_change(const FileVersion& other) const
    {
        return identity == other.identity && size == other.size && modified_seconds == other.modified_seconds &&
               modified_nanoseconds == other.modified_nanoseconds;
    }
};

// Thread contract: one thread at a time; the descriptors it hands out may be used on any thread.
class FolderChain {
public:
    // An open folder (O_PATH): the chain and the files written into it share it.
    using Folder = std::shared_ptr<const UniqueFd>;

    struct Error {
        enum class Kind {
            LINK,        // a link stands where the folder was
            NOT_FOLDER,  // something other than a folder stands there
            REPLACED,    // a folder, but not the one that was planned
            SYSTEM,      // the system refused; `code` says why
        };
        Kind kind = Kind::SYSTEM;
        QString path;  // the folder, named as the chain names it
        int code = 0;  // errno
    };
    using Reached = std::variant<Folder, Error>;
    // The identity the folder at `relative` was planned with; absent when any folder will do.
    using Expected = std::function<std::optional<FileIdentity>(const QString& relative)>;

    // `anchor` is a folder held open since it was first looked at; `path` names it in messages.
    // With `follow_first`, the first step below the anchor may be a link (the user's own, on the
    // local disk): it is followed where `expected` knows the folder it must lead to (or where no
    // `expected` is given, at the first look); every other step is never a link.
    FolderChain(QString path, Folder anchor, bool follow_first = false);

    // Opens the folder at `path` (links followed: it is where a store begins) to anchor a chain.
    static std::optional<Folder> open_anchor(const QString& path);

    // The folder `relative` ("a/b", "" for the anchor) below the anchor. With `create`, missing
    // folders are made and noted; with `expected`, each folder below the anchor is checked.
    Reached reach(const QString& relative, bool create, const Expected& expected = {});

    // Removes the folders this chain made that are empty now, deepest first, but those in `keep`
    // (relative paths).
    void remove_empty_made(const QSet<QString>& keep);

    // `relative` as a path for messages.
    QString path_of(const QString& relative) const;

    // Why a folder could not be reached, for a message: "Permission denied", "it is a link".
    static QString reason(const Error& error);

private:
    Error _refusal(int parent, const QByteArray& name, int code, const QString& relative) const;

    const QString _path;
    const bool _follow_first;
    std::vector<std::pair<QString, Folder>> _open;  // the anchor first (named ""), then each step down
    QStringList _made;                               // relative paths, in the order made
};
