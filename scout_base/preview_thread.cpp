/*
 * Runs one preview request on the worker thread and reads its reply into a frame there as well.
 * _run keeps the reply, or the exception of a failed request, and only after a reply reads the
 * frame, keeping any read error apart. A completion can therefore tell a request that failed from
 * a reply that could not be read. _not_started stores an out-of-memory error in preview_error.
 */
#include "scout_base/preview_thread.h"

#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/preview_frame.h"

#include <QUuid>

#include <new>

using korvanecore::PreviewRequest;
using korvanecore::PreviewResponse;

namespace {

// Whether `text` holds fewer than `count` characters, a surrogate pair counting as one.
bool fewer_characters_than(const QString& text, int count)
{
    // A character takes one or two UTF-16 units, so text of 2 * count units or more has at least
    // count characters. Only shorter text is decoded to code points. Example: count 4, text "abc"
    // is 3 units, decodes to 3, so it has fewer.
    if (text.size() >= 2 * count)
        return false;
    return text.toUcs4().size() < count;
}

}  // namespace

PreviewThread::PreviewThread(Args args)
    : KRVThread({.parent = args.parent,
                 .runtime_hub = args.runtime_hub,
                 .success_msg = std::move(args.success_msg),
                 .error_msg = std::move(args.error_msg)}),
      rpc_hub(std::move(args.rpc_hub)),
      socket_link(std::move(args.socket_link)),
      conn_conf(std::move(args.conn_conf)),
      selected_key(std::move(args.selected_key)),
      request_id("preview-" + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

void PreviewThread::_run()
{
    const PreviewRequest request{.conn_conf = conn_conf, .request_id = request_id};
    try {
        // The request's exception is kept for the completion and rethrown so the thread base sees
        // the failure; preview_df_read then stays false.
        preview_response = rpc_hub->get_response(request, socket_link);
    } catch (...) {
        preview_error = std::current_exception();
        throw;
    }
    try {
        preview_df = read_preview_df(preview_response);
    } catch (...) {
        // A read error is kept, not rethrown, because the reply itself arrived; preview_df stays
        // null in that case.
        preview_df_error = std::current_exception();
    }
    preview_df_read = true;
}

std::shared_ptr<DataFrame> PreviewThread::read_preview_df(const std::shared_ptr<korvanecore::RpcResponse>& response)
{
    if (!response || !response->op_result.success)
        return nullptr;
    const auto preview = std::dynamic_pointer_cast<PreviewResponse>(response);
    if (!preview || fewer_characters_than(preview->csv_str, 4))
        return nullptr;
    return korvanecore::preview_frame(*preview);
}

void PreviewThread::_not_started()
{
    preview_error = std::make_exception_ptr(std::bad_alloc());
}
