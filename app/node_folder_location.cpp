/*
 * Resolves node-file paths on the local test node to places inside its folder: locate hands the
 * path to a NodePathResolver built on the node's folder, and anchor places the resolved path below
 * that folder's root. A path that reaches the folder only through its canonical form is rewritten
 * onto the root as named.
 */
#include "app/node_folder_location.h"

#include "host_interfaces/local_node/node_path_resolver.h"

#include <QFileInfo>

using korvanecore::CloudNode;
using korvanecore::ConnConf;
using korvanecore::LocalTestCloudNode;
using korvanecore::NodeFileConnConf;

bool NodeFolderLocation::serves(const ConnConf& conf, const CloudNode* node) const
{
    return dynamic_cast<const NodeFileConnConf*>(&conf) && dynamic_cast<const LocalTestCloudNode*>(node);
}

LocatedPath NodeFolderLocation::locate(const ConnConf&, const std::shared_ptr<CloudNode>& node, const QString& path) const
{
    const auto local = std::dynamic_pointer_cast<LocalTestCloudNode>(node);
    if (!local)
        return {std::nullopt, QStringLiteral("No local test node was given for %1").arg(path)};
    return local_node::NodePathResolver(local->root_dir).resolve(path);
}

Anchored NodeFolderLocation::anchor(const ConnConf& conf, const std::shared_ptr<CloudNode>& node,
                                    const QString& path) const
{
    const auto [located, error] = locate(conf, node, path);
    if (error)
        return *error;
    const QString root = local_node::NodePathResolver(std::static_pointer_cast<LocalTestCloudNode>(node)->root_dir).root();
    // A resolved path outside the root as written may still lie inside it through the folder's
    // canonical form (a root reached through a symbolic link, say). Its canonical prefix is then
    // swapped for the root, so "/real/x" under root "/link" with canonical "/real" becomes
    // "/link/x".
    if (*located != root && !located->startsWith(root + '/')) {
        // A path named through the folder's canonical form is taken below the folder as named.
        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (!canonical.isEmpty() && (*located == canonical || located->startsWith(canonical + '/')))
            return below(root, root + located->mid(canonical.size()));
    }
    return below(root, *located);
}
