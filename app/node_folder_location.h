#pragma once
// The local test node's files as a transfer source or target: node paths are resolved inside
// the node's folder exactly as for every request the node answers.

#include "app/transfer_location.h"

// Serves NodeFileConnConf on a LocalTestCloudNode. "/home/ubuntu/..." maps into the node's
// folder, absolute paths inside the folder stay, relative ones are taken from the folder; a
// path that leaves the folder is refused (NodePathResolver).
class NodeFolderLocation : public TransferLocation {
public:
    bool serves(const korvanecore::ConnConf& conf, const korvanecore::CloudNode* node) const override;
    LocatedPath locate(const korvanecore::ConnConf& conf, const std::shared_ptr<korvanecore::CloudNode>& node,
                       const QString& path) const override;
    Anchored anchor(const korvanecore::ConnConf& conf, const std::shared_ptr<korvanecore::CloudNode>& node,
                    const QString& path) const override;
};
