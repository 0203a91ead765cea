#pragma once
// One family of requests that the local test node answers (files, scripts, databases, buckets).

#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/local_node/node_path_resolver.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace local_node {

// What a service gets with one request: the node it runs on and the resolver of its folder.
struct NodeRequestContext {
    const korvanecore::LocalTestCloudNode& node;
    const NodePathResolver& resolver;
    // A seed for random sampling: fixed when the manager was given one, else fresh per call.
    std::function<quint64()> random_seed;
};

// The name of a configuration's kind for messages, e.g. "NodeFileConnConf".
QString conf_kind(const std::shared_ptr<korvanecore::ConnConf>& conf);

// The refusal of a request (and configuration kind) that no service of the node answers.
korvanecore::OPResult not_served(const QString& request, const std::optional<QString>& kind = std::nullopt);

// Thread contract: serves() and answer() are called on the requester's thread, by any number
// of threads at once; a service keeps no per-request state in members without a lock.
class NodeService {
public:
    virtual ~NodeService() = default;

    // Whether this service answers the request (by its type and its configuration's kind).
    virtual bool serves(const korvanecore::RpcRequest& request) const = 0;
    // Fills `reply`, which is already of the reply type of the request, op_result included.
    // What it throws becomes a failed op_result naming the request.
    virtual void answer(const korvanecore::RpcRequest& request, korvanecore::RpcResponse& reply,
                        const NodeRequestContext& context) = 0;
    // Ends this service's running answers promptly (each becomes a failed op_result) and refuses
    // later ones. Called from any thread while answers run.
    virtual void stop_all() {}
    // Ends the running answer of the request with this id as stop_all() would, or refuses it when
    // it comes later; returns at once. Called from any thread while answers run.
    virtual void cancel(const QString& request_id) { (void)request_id; }
};

}  // namespace local_node
