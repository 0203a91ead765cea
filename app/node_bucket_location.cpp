#include "app/node_bucket_location.h"

#include "host_interfaces/local_node/bucket_service.h"

using korvanecore::CloudNode;
using korvanecore::ConnConf;
using korvanecore::LocalTestCloudNode;
using korvanecore::S3ConnConf;

bool NodeBucketLocation::serves(const ConnConf& conf, const CloudNode* node) const
{
    return dynamic_cast<const S3ConnConf*>(&conf) && dynamic_cast<const LocalTestCloudNode*>(node);
}

LocatedPath NodeBucketLocation::locate(const ConnConf& conf, const std::shared_ptr<CloudNode>& node,
                                       const QString& path) const
{
    const auto local = std::dynamic_pointer_cast<LocalTestCloudNode>(node);
    const auto* s3 = dynamic_cast<const S3ConnConf*>(&conf);
    if (!local || !s3)
        return {std::nullopt, QStringLiteral("No bucket of the local test node was given for %1").arg(path)};
    return local_node::locate_bucket_key(local_node::NodePathResolver(local->root_dir), *s3, path);
}
