/*
 * Gives each caller an API manager: the cloud manager's factory supplies it when it can, and
 * otherwise a fallback whose operations fail with one fixed message, so make_api_manager never
 * returns null.
 */
#include "host_interfaces/korvanecore/rpc_hub.h"

namespace korvanecore {

namespace {

const char* const NO_SERVICE = "No cloud node service is available";

class UnreachableAPIManager : public APIManager {
public:
    CreateWorkerResult create_worker(std::shared_ptr<CloudNode>) override
    {
        // Worker creation fails with no client and an empty worker id.
        return {.client = nullptr, .worker_id = {}, .op_result = OPResult::failed(NO_SERVICE)};
    }
    std::shared_ptr<RpcResponse> get_response(const RpcRequest&, std::shared_ptr<WebSocketClient>) override
    {
        // Null is the "no reply" answer the interface allows.
        return nullptr;
    }
    OPResult get_op_result(const RpcRequest&, std::shared_ptr<WebSocketClient>) override
    {
        return OPResult::failed(NO_SERVICE);
    }
    // There is no worker to stop, so this does nothing.
    void kill_worker(std::shared_ptr<CloudNode>, const QString&) override {}
};

}  // namespace

std::shared_ptr<APIManager> make_api_manager(const std::shared_ptr<CloudManager>& cloud_manager)
{
    if (cloud_manager && cloud_manager->api_manager_factory) {
        // A factory that returns null falls through to the fallback, just as a missing cloud
        // manager or factory does.
        if (auto manager = cloud_manager->api_manager_factory())
            return manager;
    }
    return std::make_shared<UnreachableAPIManager>();
}

}  // namespace korvanecore
