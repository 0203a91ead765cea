#include "app/local_disk_location.h"

#include "app/transfer_failure.h"

#include <QDir>

#include <cerrno>

using korvanecore::CloudNode;
using korvanecore::ConnConf;
using korvanecore::LocalFileConnConf;

bool LocalDiskLocation::serves(const ConnConf& conf, const CloudNode*) const
{
    return dynamic_cast<const LocalFileConnConf*>(&conf) != nullptr;
}

LocatedPath LocalDiskLocation::locate(const ConnConf&, const std::shared_ptr<CloudNode>&, const QString& path) const
{
    if (path.isEmpty())
        return {std::nullopt, QStringLiteral("No local path was given")};
    if (!QDir::isAbsolutePath(path))
        return {std::nullopt, QStringLiteral("%1 is not an absolute path of this machine").arg(path)};
    return {QDir::cleanPath(path), std::nullopt};
}

Anchored LocalDiskLocation::anchor(const ConnConf& conf, const std::shared_ptr<CloudNode>& node,
                                   const QString& path) const
{
    const auto [located, error] = locate(conf, node, path);
    if (error)
        return *error;
    // The deepest folder that holds the path and exists, links on the way taken as the user made
    // them; a path too long to open at once is anchored higher up and reached name by name.
    QString root = *located;
    for (;;) {
        if (root != "/") {
            const int slash = root.lastIndexOf('/');
            root = slash <= 0 ? QStringLiteral("/") : root.left(slash);
        }
        if (auto folder = FolderChain::open_anchor(root))
            return *below(std::move(*folder), root, *located, true);
        if (root == "/" || (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG))
            return QStringLiteral("%1: %2").arg(root, TransferFailure::system_error(errno));
    }
}
