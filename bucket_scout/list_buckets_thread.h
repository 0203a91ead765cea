#pragma once
// Worker thread of the S3 explorer: asks a node worker for the buckets that a configuration's
// key pair reaches.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/korvanecore/socket_link.h"

#include <memory>
#include <optional>

// Thread contract: _run() reads only the fields set by the constructor and writes
// list_buckets_response; the completion reads that field after _run() has returned.
class ListBucketsThread : public KRVThread {
public:
    ListBucketsThread(QObject* parent, AppState* runtime_hub, std::shared_ptr<korvanecore::APIManager> rpc_hub,
                      std::shared_ptr<korvanecore::WebSocketClient> socket_link,
                      std::shared_ptr<korvanecore::ConnConf> conn_conf,
                      std::optional<QString> success_msg = std::nullopt,
                      std::optional<QString> error_msg = std::nullopt);

    std::shared_ptr<korvanecore::APIManager> rpc_hub;
    std::shared_ptr<korvanecore::WebSocketClient> socket_link;
    std::shared_ptr<korvanecore::ConnConf> conn_conf;
    // The reply when it was a ListBucketsResponse; null otherwise.
    std::shared_ptr<korvanecore::ListBucketsResponse> list_buckets_response;

protected:
    void _run() override;
    void _not_started() override;  // list_buckets_response: failed, out of memory
};
