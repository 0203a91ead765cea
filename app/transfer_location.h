#pragma once
// Where the paths of one kind of transfer source or target live on this machine. The transfer
// service reaches every store through one of these: the local disk, the local test node's
// folder, and any store added later (object storage on the local test node).

#include "app/folder_chain.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

// (local path, error text): exactly one of the two is set.
using LocatedPath = std::pair<std::optional<QString>, std::optional<QString>>;

// A path of a store as the folder where the store begins, held open from the first look, and
// the names below it, to be reached from that descriptor one by one.
struct AnchoredPath {
    FolderChain::Folder root;
    QString root_path;  // names the root in messages
    QStringList parts;  // below the root: no empty, "." or ".." name
    // The local disk: the first of `parts` may be one of the user's own links, taken as it is at
    // the first look.
    bool follows_links = false;

    // The path for messages: the root's path followed by the parts.
    QString path() const;
};
// The anchored path, or an error text.
using Anchored = std::variant<AnchoredPath, QString>;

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

    // `path` located, then anchored: the store's root folder opened once, and the names from it
    // to the path. A transfer reaches everything from there and opens nothing by path again.
    virtual Anchored anchor(const korvanecore::ConnConf& conf, const std::shared_ptr<korvanecore::CloudNode>& node,
                            const QString& path) const = 0;

protected:
    // A located path below `root_path` (which it must be, or be): the root opened, the rest as
    // names. An error text when the root cannot be opened.
    static Anchored below(const QString& root_path, const QString& located);
    // The same, with the root already open; absent when `located` is not below `root_path`.
    static std::optional<AnchoredPath> below(FolderChain::Folder root, const QString& root_path,
                                             const QString& located, bool follows_links = false);
};
