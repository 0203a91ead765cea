/*
 * Turns a located path into an opened store root and the names below it, so a transfer reaches the
 * path from that one descriptor.
 */
#include "app/transfer_location.h"

#include "app/transfer_failure.h"

#include <cerrno>

QString AnchoredPath::path() const
{
    if (parts.isEmpty())
        return root_path;
    // A root "/data/" and parts ["a", "b"] give "/data/a/b"; a root "/data" gives the same.
    return (root_path.endsWith('/') ? root_path : root_path + '/') + parts.join('/');
}

Anchored TransferLocation::below(const QString& root_path, const QString& located)
{
    auto root = FolderChain::open_anchor(root_path);
    if (!root)
        return QStringLiteral("%1: %2").arg(root_path, TransferFailure::system_error(errno));
    if (auto anchored = below(std::move(*root), root_path, located))
        return std::move(*anchored);
    return QStringLiteral("%1 is not below %2").arg(located, root_path);
}

std::optional<AnchoredPath> TransferLocation::below(FolderChain::Folder root, const QString& root_path,
                                                    const QString& located, bool follows_links)
{
    const QString prefix = root_path.endsWith('/') ? root_path : root_path + '/';
    // Accepts the root itself or a path under it: with root "/dat" the prefix is "/dat/", so
    // "/data" is refused. Empty names from doubled slashes are dropped.
    if (located != root_path && !located.startsWith(prefix))
        return std::nullopt;
    return AnchoredPath{.root = std::move(root),
                        .root_path = root_path,
                        .parts = located.mid(prefix.size()).split('/', Qt::SkipEmptyParts),
                        .follows_links = follows_links};
}
