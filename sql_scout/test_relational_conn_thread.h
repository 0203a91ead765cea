#pragma once
// Worker thread of a connection test: asks the node's worker to connect with a database
// configuration and keeps the outcome in op_result.
//
// Thread contract: the constructor and the completion run on the user-interface thread; _run()
// runs on the worker thread, reads only rpc_hub, socket_link and conn_conf, and writes only
// op_result, which the completion reads after _run() has returned.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/socket_link.h"

#include <memory>

class TestRelationalConnThread : public KRVThread {
public:
    TestRelationalConnThread(QObject* parent, AppState* runtime_hub, std::shared_ptr<korvanecore::APIManager> rpc_hub,
                             std::shared_ptr<korvanecore::WebSocketClient> socket_link,
                             std::shared_ptr<korvanecore::ConnConf> conn_conf, std::function<void()> on_finished = {},
                             std::optional<QString> success_msg = std::nullopt,
                             std::optional<QString> error_msg = std::nullopt);

    std::shared_ptr<korvanecore::APIManager> rpc_hub;
    std::shared_ptr<korvanecore::WebSocketClient> socket_link;
    std::shared_ptr<korvanecore::ConnConf> conn_conf;
    // op_result (from KRVThread): absent until _run() has ended.

protected:
    // Without a connection: a failure. A request that throws ends as a failure with its text.
    void _run() override;
    void _not_started() override;  // op_result: failed, out of memory
};
