/*
 * Runs a relational connection test on a worker thread through the KRVThread base. The constructor
 * hands the parent, runtime hub, completion and messages to the base and keeps the hub, socket and
 * configuration. _run() sends one TestRelationalConnRequest and stores the result in op_result.
 * _not_started() stores an out-of-memory failure when the thread could not be started.
 */
#include "sql_scout/test_relational_conn_thread.h"

#include "frame/out_of_memory.h"
#include "host_interfaces/korvanecore/rpc_types.h"

#include <exception>

using korvanecore::OPResult;
using korvanecore::TestRelationalConnRequest;

TestRelationalConnThread::TestRelationalConnThread(QObject* parent, AppState* runtime_hub,
                                                   std::shared_ptr<korvanecore::APIManager> rpc_hub,
                                                   std::shared_ptr<korvanecore::WebSocketClient> socket_link,
                                                   std::shared_ptr<korvanecore::ConnConf> conn_conf,
                                                   std::function<void()> on_finished,
                                                   std::optional<QString> success_msg,
                                                   std::optional<QString> error_msg)
    : KRVThread({.parent = parent,
                 .runtime_hub = runtime_hub,
                 .on_finished = std::move(on_finished),
                 .success_msg = std::move(success_msg),
                 .error_msg = std::move(error_msg)}),
      rpc_hub(std::move(rpc_hub)),
      socket_link(std::move(socket_link)),
      conn_conf(std::move(conn_conf))
{
}

void TestRelationalConnThread::_run()
{
    // A null socket ends the run with a failure before rpc_hub is used, so no request is sent
    // without a connection.
    if (!socket_link) {
        op_result = OPResult::failed("Does not have an active Cloud Node connection.");
        return;
    }
    // Both catch arms turn the exception into a failed op_result, so none escapes the thread. A
    // std::exception keeps its what() text; anything else gets a fixed message.
    try {
        op_result = rpc_hub->get_op_result(TestRelationalConnRequest{.conn_conf = conn_conf}, socket_link);
    } catch (const std::exception& e) {
        logger.error("Connection test failed", true);
        op_result = OPResult::failed(QString::fromUtf8(e.what()));
    } catch (...) {
        logger.error("Connection test failed", true);
        op_result = OPResult::failed("The connection test failed unexpectedly.");
    }
}

void TestRelationalConnThread::_not_started()
{
    op_result = korvanecore::OPResult::failed(out_of_memory::to_start(QStringLiteral("the connection test")));
}
