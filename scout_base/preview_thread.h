#pragma once
// Worker thread of the preview road: sends one preview request and keeps the reply.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/korvanecore/socket_link.h"

#include <memory>
#include <optional>

class PreviewThread : public KRVThread {
public:
    struct Args {
        QObject* parent = nullptr;
        AppState* runtime_hub = nullptr;
        std::shared_ptr<korvanecore::APIManager> rpc_hub;
        std::shared_ptr<korvanecore::WebSocketClient> socket_link;
        std::shared_ptr<korvanecore::ConnConf> conn_conf;  // the thread's own copy
        std::optional<QString> selected_key;
        std::optional<QString> success_msg;
        std::optional<QString> error_msg;
    };
    explicit PreviewThread(Args args);

    std::shared_ptr<korvanecore::APIManager> rpc_hub;
    std::shared_ptr<korvanecore::WebSocketClient> socket_link;
    std::shared_ptr<korvanecore::ConnConf> conn_conf;
    std::optional<QString> selected_key;
    // The reply; null until _run has one.
    std::shared_ptr<korvanecore::RpcResponse> preview_response;

protected:
    void _run() override;
};
