/*
 * Lists the buckets for one configuration off the user-interface thread. The constructor stores
 * the RPC manager, socket client and configuration. `_run` sends a `ListBucketsRequest` and keeps
 * the reply only when it is a `ListBucketsResponse`. `_not_started` fills in a failed response, so
 * the completion has a result to read when the thread could not start.
 */
#include "bucket_scout/list_buckets_thread.h"

#include "frame/out_of_memory.h"

using korvanecore::ListBucketsRequest;
using korvanecore::OPResult;
using korvanecore::ListBucketsResponse;

ListBucketsThread::ListBucketsThread(QObject* parent, AppState* runtime_hub,
                                     std::shared_ptr<korvanecore::APIManager> rpc_hub,
                                     std::shared_ptr<korvanecore::WebSocketClient> socket_link,
                                     std::shared_ptr<korvanecore::ConnConf> conn_conf,
                                     std::optional<QString> success_msg, std::optional<QString> error_msg)
    : KRVThread({.parent = parent,
                 .runtime_hub = runtime_hub,
                 .success_msg = std::move(success_msg),
                 .error_msg = std::move(error_msg)}),
      rpc_hub(std::move(rpc_hub)),
      socket_link(std::move(socket_link)),
      conn_conf(std::move(conn_conf))
{
}

void ListBucketsThread::_run()
{
    const ListBucketsRequest request{.conn_conf = conn_conf};
    const auto reply = rpc_hub->get_response(request, socket_link);
    // `dynamic_pointer_cast` yields null for any other reply type, so the completion sees null
    // rather than a response of the wrong type.
    list_buckets_response = std::dynamic_pointer_cast<ListBucketsResponse>(reply);
    if (!list_buckets_response)
        logger.debug("response for S3 ListBucketsThread is not ListBucketsResponse");
}

void ListBucketsThread::_not_started()
{
    list_buckets_response = std::make_shared<ListBucketsResponse>();
    list_buckets_response->op_result = OPResult::failed(out_of_memory::to_start(QStringLiteral("loading the buckets")));
}
