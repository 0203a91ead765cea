#pragma once
// Worker thread of Run Script and Install Driver: starts a worker of its own on the node, runs
// one script through it, waits for the end and kills the worker again.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>

#include <memory>
#include <optional>

// The node is read from the application state when the thread is made (on the user-interface
// thread) and used for both create_worker and kill_worker. The outcome is in op_result once
// the body has returned:
// - no node, or the worker could not be created: a failure (no worker is killed);
// - the node's reply: its op_result, with msg replaced by success_msg when it succeeded;
// - no reply, or an exception while sending: a failure whose msg is error_msg and whose
//   details say why. A created worker is killed in every case.
class RunScriptThread : public KRVThread {
public:
    struct Args {
        QObject* parent = nullptr;
        AppState* runtime_hub = nullptr;
        std::shared_ptr<korvanecore::APIManager> rpc_hub;
        QString script_path;
        bool run_as_sudo = false;
        std::function<void()> on_finished;
        std::optional<QString> success_msg;
        std::optional<QString> error_msg;
    };
    explicit RunScriptThread(Args args);
    // Waits for the body while the fields it uses still exist.
    ~RunScriptThread() override;

    std::shared_ptr<korvanecore::APIManager> rpc_hub;
    QString script_path;
    bool run_as_sudo;
    // The node the script runs on: the ready node when the thread was made, or null.
    const std::shared_ptr<korvanecore::CloudNode> node;

protected:
    void _run() override;
    void _not_started() override;  // op_result: failed, out of memory

private:
    korvanecore::OPResult _failure(const QString& details) const;
};
