#include "app/local_disk_location.h"

#include <QDir>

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
