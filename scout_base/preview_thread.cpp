#include "scout_base/preview_thread.h"

using korvanecore::PreviewRequest;

PreviewThread::PreviewThread(Args args)
    : KRVThread({.parent = args.parent,
                 .runtime_hub = args.runtime_hub,
                 .success_msg = std::move(args.success_msg),
                 .error_msg = std::move(args.error_msg)}),
      rpc_hub(std::move(args.rpc_hub)),
      socket_link(std::move(args.socket_link)),
      conn_conf(std::move(args.conn_conf)),
      selected_key(std::move(args.selected_key))
{
}

void PreviewThread::_run()
{
    const PreviewRequest request{.conn_conf = conn_conf};
    preview_response = rpc_hub->get_response(request, socket_link);
}
