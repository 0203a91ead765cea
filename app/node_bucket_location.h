#pragma once
// The local test node's buckets as a transfer source or target: keys are resolved inside their
// bucket's folder exactly as for every bucket request the node answers.

#include "app/transfer_location.h"

// Serves S3ConnConf on a LocalTestCloudNode. A path is a key of the configuration's bucket
// ("sales/2024/q1.csv", a folder "sales/2024/", "" the bucket's root). Refused: a key pair the
// node does not accept, a bucket that is not there, a key that leaves its bucket.
class NodeBucketLocation : public TransferLocation {
public:
    bool serves(const korvanecore::ConnConf& conf, const korvanecore::CloudNode* node) const override;
    LocatedPath locate(const korvanecore::ConnConf& conf, const std::shared_ptr<korvanecore::CloudNode>& node,
                       const QString& path) const override;
    Anchored anchor(const korvanecore::ConnConf& conf, const std::shared_ptr<korvanecore::CloudNode>& node,
                    const QString& path) const override;
};
