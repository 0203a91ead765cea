/*
 * Runs one listing of a single level of an object store through a node worker. The constructor
 * passes the parent, application state, completion callback and messages to KRVThread and keeps
 * the rest. _run fetches the worker connection without error boxes, sends one metadata request and
 * stores the reply in response. _not_started fills response with a failed reply, so a reader finds
 * an answer even when the thread could not start.
 */
#include "scout_base/get_navigate_tree_view_elements_thread.h"

#include "frame/out_of_memory.h"
#include "host_interfaces/korvanecore/toolbox.h"

using korvanecore::GetObjectStorageMetaRequest;

GetNavigateTreeViewElementsThread::GetNavigateTreeViewElementsThread(
    QObject* parent, AppState* runtime_hub, ClientGetter get_explore_webs_client,
    std::shared_ptr<korvanecore::APIManager> rpc_hub, std::shared_ptr<korvanecore::ConnConf> conn_conf,
    std::optional<QString> prefix, std::optional<QString> element_uuid, std::function<void()> on_finished,
    std::optional<QString> success_msg, std::optional<QString> error_msg)
    : KRVThread({.parent = parent,
                 .runtime_hub = runtime_hub,
                 .on_finished = std::move(on_finished),
                 .success_msg = std::move(success_msg),
                 .error_msg = std::move(error_msg)}),
      get_explore_webs_client(std::move(get_explore_webs_client)),
      rpc_hub(std::move(rpc_hub)),
      conn_conf(std::move(conn_conf)),
      prefix(std::move(prefix)),
      element_uuid(std::move(element_uuid))
{
}

void GetNavigateTreeViewElementsThread::_run()
{
    // Passing false keeps the getter from showing a box, since this runs off the UI thread. With
    // no connection, response stays null.
    auto socket_link = get_explore_webs_client(false);
    if (!socket_link)
        return;
    // Only the first page is requested: there is no starting token and at most MAX_SIZE entries.
    const GetObjectStorageMetaRequest request{.conn_conf = conn_conf,
                                              .prefix = prefix,
                                              .max_size = MAX_SIZE,
                                              .starting_token = std::nullopt,
                                              .element_uuid = element_uuid};
    response = rpc_hub->get_response(request, socket_link);
}

void GetNavigateTreeViewElementsThread::_not_started()
{
    auto failed = std::make_shared<korvanecore::GetObjectStorageMetaResponse>();
    // A root asked for with an empty prefix (a bucket's) is "the folder" too.
    const QString folder = prefix && !prefix->isEmpty() ? korvanecore::FilePathUtil::printable(*prefix)
                                                        : QStringLiteral("the folder");
    failed->op_result = korvanecore::OPResult::failed(out_of_memory::to_start("listing " + folder));
    response = std::move(failed);
}
