#pragma once
// Worker thread of the tree road: lists one level of a store through a node worker.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/korvanecore/socket_link.h"

#include <functional>
#include <memory>
#include <optional>

class GetNavigateTreeViewElementsThread : public KRVThread {
public:
    // Takes show_error; called on the worker thread with false.
    using ClientGetter = std::function<std::shared_ptr<korvanecore::WebSocketClient>(bool)>;

    GetNavigateTreeViewElementsThread(QObject* parent, AppState* runtime_hub, ClientGetter get_explore_webs_client,
                                      std::shared_ptr<korvanecore::APIManager> rpc_hub,
                                      std::shared_ptr<korvanecore::ConnConf> conn_conf,
                                      std::optional<QString> prefix, std::optional<QString> element_uuid,
                                      std::function<void()> on_finished = {},
                                      std::optional<QString> success_msg = std::nullopt,
                                      std::optional<QString> error_msg = std::nullopt);

    // At most this many entries are asked for per level.
    static constexpr int MAX_SIZE = 1000;

    ClientGetter get_explore_webs_client;
    std::shared_ptr<korvanecore::APIManager> rpc_hub;
    std::shared_ptr<korvanecore::ConnConf> conn_conf;
    std::optional<QString> prefix;
    std::optional<QString> element_uuid;
    // The reply; null until _run has one.
    std::shared_ptr<korvanecore::RpcResponse> response;

protected:
    void _run() override;
    void _not_started() override;  // response: a failed listing, out of memory
};
