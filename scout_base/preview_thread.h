#pragma once
// Worker thread of the preview road: sends one preview request, keeps the reply and, on the
// same worker thread, reads the reply's CSV text into the frame the completion will show, so
// that the user-interface thread only displays it, whatever the size of the answer.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/korvanecore/socket_link.h"

#include <exception>
#include <memory>
#include <optional>

class DataFrame;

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
    // Names the request, for APIManager::cancel_request (unique per thread).
    const QString request_id;
    // The reply; null until _run has one.
    std::shared_ptr<korvanecore::RpcResponse> preview_response;
    // What the request threw instead of answering (the thread base logs it too).
    std::exception_ptr preview_error;
    // Set by _run after the reply: the reply's rows as a frame (null when the reply has none
    // to show), or the error that reading its CSV text raised, for the completion to raise.
    std::shared_ptr<DataFrame> preview_df;
    std::exception_ptr preview_df_error;
    bool preview_df_read = false;

    // The frame of a reply (preview_frame: with the reply's column kinds where it gives them):
    // null unless it is a successful PreviewResponse whose CSV text has at least four
    // characters. Throws CsvError for text that cannot be read.
    static std::shared_ptr<DataFrame> read_preview_df(const std::shared_ptr<korvanecore::RpcResponse>& response);

protected:
    void _run() override;
    void _not_started() override;  // preview_error: out of memory, shown as such
};
