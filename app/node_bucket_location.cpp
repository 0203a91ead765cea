/*
 * Serves S3 configurations on the local test node, where each bucket is a folder in the node's
 * buckets folder. locate maps a key to its path through locate_bucket_key. anchor opens the node's
 * folder, then the buckets folder without following a link, then the bucket, which may be a link.
 * It requires the bucket's ".." to be that same buckets folder and starts the chain below the
 * bucket through below.
 */
#include "app/node_bucket_location.h"

#include "host_interfaces/local_node/bucket_service.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

using korvanecore::CloudNode;
using korvanecore::ConnConf;
using korvanecore::LocalTestCloudNode;
using korvanecore::S3ConnConf;

bool NodeBucketLocation::serves(const ConnConf& conf, const CloudNode* node) const
{
    // A null node fails the cast, so such a request is not served.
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

Anchored NodeBucketLocation::anchor(const ConnConf& conf, const std::shared_ptr<CloudNode>& node,
                                    const QString& path) const
{
    const auto [located, error] = locate(conf, node, path);
    if (error)
        return *error;
    // locate succeeded, which needs a LocalTestCloudNode and an S3ConnConf, so both static casts
    // here match what locate checked.
    const QString root = local_node::NodePathResolver(std::static_pointer_cast<LocalTestCloudNode>(node)->root_dir).root();
    const QString bucket = *static_cast<const S3ConnConf&>(conf).s3_bucket;
    const QString missing = QStringLiteral("The bucket %1 does not exist on the local test node").arg(bucket);
    // The bucket is a folder directly in the buckets folder, reached from the node's folder: the
    // buckets folder is no link, and the bucket (which may be a link to another bucket) has it
    // for parent.
    const auto node_folder = FolderChain::open_anchor(root);
    if (!node_folder)
        return missing;
    const QString buckets = local_node::BucketService::BUCKETS_FOLDER;
    UniqueFd buckets_fd(::openat((*node_folder)->get(), QFile::encodeName(buckets).constData(),
                                 O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The bucket is opened only when the buckets folder opened; otherwise -1 leaves bucket_fd
    // empty.
    UniqueFd bucket_fd(buckets_fd ? ::openat(buckets_fd.get(), QFile::encodeName(bucket).constData(),
                                             O_PATH | O_DIRECTORY | O_CLOEXEC)
                                  : -1);
    struct stat expected_parent {};
    struct stat parent {};
    // A bucket that is a link to a folder elsewhere has a different "..", so its identity differs
    // and it is reported missing. Every failure here gets the same message.
    if (!bucket_fd || ::fstat(buckets_fd.get(), &expected_parent) != 0 ||
        ::fstatat(bucket_fd.get(), "..", &parent, 0) != 0 ||
        !(FileIdentity::of(parent) == FileIdentity::of(expected_parent)))
        return missing;
    // The message path joins root, buckets folder and bucket. An empty result from below is also
    // reported as a missing bucket.
    auto anchored = below(std::make_shared<const UniqueFd>(std::move(bucket_fd)), root + '/' + buckets + '/' + bucket,
                          *located);
    if (!anchored)
        return missing;
    return std::move(*anchored);
}
