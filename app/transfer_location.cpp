#include "app/transfer_location.h"

#include "app/transfer_failure.h"

#include <cerrno>

QString AnchoredPath::path() const
{
    if (parts.isEmpty())
        return root_path;
    return (root_path.endsWith('/') ? root_path : root_path + '/') + parts.join('/');
}

Anchored TransferLocation::below(const QString& root_path, const QString& located)
{
    const QString prefix = root_path.endsWith('/') ? root_path : root_path + '/';
    if (located != root_path && !located.startsWith(prefix))
        return QStringLiteral("%1 is not below %2").arg(located, root_path);
    auto root = FolderChain::open_anchor(root_path);
    if (!root)
        return QStringLiteral("%1: %2").arg(root_path, TransferFailure::system_error(errno));
    return AnchoredPath{.root = std::move(*root),
                        .root_path = root_path,
                        .parts = located.mid(prefix.size()).split('/', Qt::SkipEmptyParts)};
}
