#pragma once
// Confines the paths of node requests to the local test node's folder.

#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>

#include <optional>
#include <utility>

namespace local_node {

// (local path, error text): exactly one of the two is set.
using NodePathResult = std::pair<std::optional<QString>, std::optional<QString>>;

class NodePathResolver {
public:
    // The home folder of the user on a real node; the local test node maps it to its folder.
    static inline const QString NODE_HOME = korvanecore::LocalTestCloudNode::HOME;

    explicit NodePathResolver(const QString& root_dir);

    // The local path for a path of a request:
    // - absent or empty: the node's folder;
    // - an absolute path inside the node's folder: itself (cleaned);
    // - "/home/ubuntu" or a path below it: the same place below the node's folder;
    // - a relative path: relative to the node's folder.
    // Refused with an error text: any character below U+0020 (NUL among them), any ".."
    // component, any other absolute path, and a path whose existing part leads outside the
    // node's folder through a link. The node's folder must exist.
    NodePathResult resolve(const std::optional<QString>& path) const;

    // The node's folder, absolute and cleaned.
    const QString& root() const { return _root; }

private:
    bool _inside(const QString& path, const QString& root) const;

    QString _root;
};

}  // namespace local_node
