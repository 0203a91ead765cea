#pragma once
// Folder listings of this machine's disk as storage metadata.

#include "host_interfaces/korvanecore/rpc_types.h"

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace korvanecore {

// Thrown by LocalFileMetaTree; what() names the folder.
class DiskIndexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LocalFileMetaTree {
public:
    // What a link's size and time are: its target's (the user's own disk, as a file manager
    // shows it), or, on Unix, its own (lstat: a node's tree, whose links may lead to files the
    // node does not show). A link's kind is its target's either way.
    enum class LinkFigures { TARGET, OWN };

    // max_level: how many folder levels one listing reads (1: only the listed folder; its
    // subfolders come NOT_LOADED). Values below 1 count as 1.
    explicit LocalFileMetaTree(int max_level = 1, LinkFigures link_figures = LinkFigures::TARGET);

    // The entries of the folder `prefix`; absent or empty lists the user's home folder.
    // Only files and folders are listed (links followed): hidden entries, dangling links,
    // pipes, sockets and devices are skipped. The order is the file system's.
    // Each entry: name; key = the absolute path without a trailing "/"; prefix = the
    // listed folder; size = bytes (qint64) for a file, null for a folder; last_modified =
    // local time as "yyyy-MM-dd HH:mm:ss"; folders NOT_LOADED on the last level read, LOADED
    // with their children above it. Throws DiskIndexError when the folder does not exist, is
    // not a folder or cannot be read, and when the path holds a NUL character; its text names
    // the folder with what would act on the text written out (FilePathUtil::printable).
    std::vector<ObjectStorageMeta> get_tree(const std::optional<QString>& prefix = std::nullopt) const;

    int max_level() const { return _max_level; }
    LinkFigures link_figures() const { return _link_figures; }

    // Test seam: called with each folder just before it is read, on the thread that lists it.
    // Copied with the object.
    std::function<void(const QString& folder)> before_read;

private:
    std::vector<ObjectStorageMeta> _list(const QString& folder, int level) const;

    int _max_level;
    LinkFigures _link_figures;
};

}  // namespace korvanecore
