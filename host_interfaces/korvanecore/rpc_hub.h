#pragma once
// The sender of requests to node workers. Every operation blocks and may be called from any
// thread, several at once, also with the same worker connection.

#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/korvanecore/socket_link.h"

#include <functional>
#include <memory>

namespace korvanecore {

struct CreateWorkerResult {
    std::shared_ptr<WebSocketClient> client;  // unused when op_result failed
    QString worker_id;
    OPResult op_result;
};

class APIManager {
public:
    virtual ~APIManager() = default;

    virtual CreateWorkerResult create_worker(std::shared_ptr<CloudNode> node) = 0;
    // The reply record of the request, or null.
    virtual std::shared_ptr<RpcResponse> get_response(const RpcRequest& request,
                                                      std::shared_ptr<WebSocketClient> socket_link) = 0;
    virtual OPResult get_op_result(const RpcRequest& request, std::shared_ptr<WebSocketClient> socket_link) = 0;
    virtual void kill_worker(std::shared_ptr<CloudNode> node, const QString& worker_id) = 0;
    // Stops the work this manager runs for its callers (scripts, database statements) so that
    // their blocked calls return a failed answer promptly; later requests are refused. For the
    // application's shutdown; safe to call from any thread while other calls run, and again.
    virtual void stop_all() {}
    // Asks the node to stop the request sent with this request_id (a query preview's statement
    // ends on its server), so that its blocked call returns a failed answer promptly; one that
    // arrives later is refused, one that has ended is not touched. Returns at once; any thread.
    virtual void cancel_request(const QString& request_id) { (void)request_id; }
};

// The application's link to its cloud nodes: hands out API managers.
class CloudManager {
public:
    std::function<std::shared_ptr<APIManager>()> api_manager_factory;
};

// One API manager for a tab, from the application's cloud manager. Without a factory every
// request fails with a clear message.
std::shared_ptr<APIManager> make_api_manager(const std::shared_ptr<CloudManager>& cloud_manager);

}  // namespace korvanecore
