#pragma once
// The local disk as a transfer source or target: paths are absolute paths of this machine.

#include "app/transfer_location.h"

// Serves LocalFileConnConf (whatever node the request names: a local target keeps the ready
// node). A relative or empty path is refused: the local side always names its folder or file.
class LocalDiskLocation : public TransferLocation {
public:
    bool serves(const korvanecore::ConnConf& conf, const korvanecore::CloudNode* node) const override;
    LocatedPath locate(const korvanecore::ConnConf& conf, const std::shared_ptr<korvanecore::CloudNode>& node,
                       const QString& path) const override;
    Anchored anchor(const korvanecore::ConnConf& conf, const std::shared_ptr<korvanecore::CloudNode>& node,
                    const QString& path) const override;
};
