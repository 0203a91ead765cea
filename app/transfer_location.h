#pragma once
// Where the paths of one kind of transfer source or target live on this machine. The transfer
// service reaches every store through one of these: the local disk, the local test node's
// folder, and any store added later (object storage on the local test node).

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>

// (local path, error text): exactly one of the two is set.
using LocatedPath = std::pair<std::optional<QString>, std::optional<QString>>;

// Thread contract: both operations are called on the transfer's worker thread, possibly while
// the user-interface thread adds other locations; an implementation keeps no mutable state.
class TransferLocation {
public:
    virtual ~TransferLocation() = default;

    // Whether this location reaches the paths of the configuration on that node (node may be
    // null: the request names none).
    virtual bool serves(const korvanecore::ConnConf& conf, const korvanecore::CloudNode* node) const = 0;

    // The local path of `path`, a path or key as the request names it; an error text when the
    // path is refused (it leaves the store, it is not a path of that store). The path need not
    // exist.
    virtual LocatedPath locate(const korvanecore::ConnConf& conf,
                               const std::shared_ptr<korvanecore::CloudNode>& node, const QString& path) const = 0;
};
