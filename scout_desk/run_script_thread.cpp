/*
 * Runs one script on a node through a worker of its own. The constructor captures the ready node.
 * _run creates the worker on that node, sends a run request that waits for the script's end,
 * leaves the outcome in op_result and then kills the worker. _not_started records a failure
 * instead when the thread cannot be started.
 */
#include "scout_desk/run_script_thread.h"

#include "frame/out_of_memory.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/runtime_hub.h"
#include "host_interfaces/thread_order.h"

#include <exception>

using korvanecore::OPResult;
using korvanecore::RunScriptRequest;
using korvanecore::text_or_none;

RunScriptThread::RunScriptThread(Args args)
    : KRVThread({.parent = args.parent,
                 .runtime_hub = args.runtime_hub,
                 .on_finished = std::move(args.on_finished),
                 .success_msg = std::move(args.success_msg),
                 .error_msg = std::move(args.error_msg)}),
      rpc_hub(std::move(args.rpc_hub)),
      script_path(std::move(args.script_path)),
      run_as_sudo(args.run_as_sudo),
      node(args.runtime_hub ? args.runtime_hub->current_ready_node() : nullptr)
{
}

RunScriptThread::~RunScriptThread()
{
    wait();
    thread_order::acquire(this);  // the body has returned
}

OPResult RunScriptThread::_failure(const QString& details) const
{
    // Without a caller-given error_msg the generic text stands in; details always carry the cause.
    return OPResult::failed(error_msg.value_or("Running the script failed"), details);
}

void RunScriptThread::_run()
{
    logger.debug("Started running script");
    if (!node) {
        op_result = _failure("No cloud node is ready to run " + script_path);
        return;
    }
    korvanecore::CreateWorkerResult created;
    try {
        created = rpc_hub->create_worker(node);
    } catch (const std::exception& e) {
        logger.error("Could not create worker", true);
        op_result = _failure(QString::fromUtf8(e.what()));
        return;
    } catch (...) {
        logger.error("Could not create worker", true);
        op_result = _failure("An unknown error occurred while the worker was created");
        return;
    }
    op_result = created.op_result;
    // This return happens before any worker exists to kill, so kill_worker runs only after a
    // successful create_worker.
    if (!op_result->success) {
        logger.info("Could not create worker " + text_or_none(op_result->msg) + " " + text_or_none(op_result->details));
        return;
    }
    try {
        const RunScriptRequest request{.script_path = script_path, .run_as_sudo = run_as_sudo, .wait_for_end = true};
        const auto reply = rpc_hub->get_response(request, created.client);
        // A missing reply is a failure with the script path, not a silent success.
        if (!reply) {
            op_result = _failure("The node sent no reply for " + script_path);
        } else {
            op_result = reply->op_result;
            // On success the node's own message gives way to the caller's success text.
            if (op_result->success)
                op_result->msg = success_msg;
            logger.debug("Run Script Response : " + reply->to_text());
        }
    } catch (const std::exception& e) {
        logger.error("Running the script failed", true);
        op_result = _failure(QString::fromUtf8(e.what()));
    } catch (...) {
        logger.error("Running the script failed", true);
        op_result = _failure("An unknown error occurred while the script ran");
    }
    // Kept in its own try so that a failing kill only logs and never overwrites the script's
    // outcome in op_result.
    try {
        rpc_hub->kill_worker(node, created.worker_id);
    } catch (...) {
        logger.error("Could not kill worker " + created.worker_id, true);
    }
}

void RunScriptThread::_not_started()
{
    op_result = korvanecore::OPResult::failed(out_of_memory::to_start("running " + script_path));
}
