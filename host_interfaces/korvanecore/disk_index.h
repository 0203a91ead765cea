#pragma once
// Folder listings of this machine's disk as storage metadata.

#include "host_interfaces/korvanecore/rpc_types.h"

#include <QString>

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
    // max_level: how many folder levels one listing reads (1: only the listed folder; its
    // subfolders come NOT_LOADED). Values below 1 count as 1.
    explicit LocalFileMetaTree(int max_level = 1);

    // The entries of the folder `prefix`; absent or empty lists the user's home folder.
    // Only files and folders are listed (links followed): hidden entries, dangling links,
    // pipes, sockets and devices are skipped. The order is the file system's.
    // Each entry: name; key = the absolute path without a trailing "/"; prefix = the
    // listed folder; size = bytes (qint64) for a file, null for a folder; last_modified =
    // local time as "yyyy-MM-dd HH:mm:ss"; folders NOT_LOADED on the last level read, LOADED
    // with their children above it. Throws DiskIndexError when the folder does not exist, is
    // not a folder or cannot be read, and when the path holds a NUL character.
    std::vector<ObjectStorageMeta> get_tree(const std::optional<QString>& prefix = std::nullopt) const;

    int max_level() const { return _max_level; }

private:
    std::vector<ObjectStorageMeta> _list(const QString& folder, int level) const;

    int _max_level;
};

}  // namespace korvanecore
