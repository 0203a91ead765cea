#pragma once
// The local test node's script runner: runs a script that lies inside the node's folder and
// answers with its exit status and the end of its output.

#include "host_interfaces/local_node/node_service.h"
#include "host_interfaces/local_node/script_holders.h"
#include "host_interfaces/local_node/script_process_tracker.h"

#include <memory>
#include <mutex>

class IniConfig;

namespace local_node {

// RunScriptRequest:
// - the script is resolved inside the node's folder like every node path; a path that leaves
//   it, a missing script or a folder is a failed reply naming the path;
// - ".sh" and ".command" run with /bin/sh, ".py" with python3 (found on PATH); any other
//   extension is refused;
// - it runs as the user: run_as_sudo is refused, nothing is run;
// - it runs in the script's folder, with stdout and stderr merged, as the leader of a session
//   of its own. Every process it starts, in whatever group or session, is killed when the time
//   limit, counted from the script's start, is over and on stop_all, whether or not the script
//   itself has ended; a script killed so is answered as stopped once its processes are gone,
//   whichever way they are kept. Where the kernel allows it, the script runs in namespaces of
//   its own (ScriptNamespace: as root a PID namespace alone, so that it keeps every capability
//   and group) and its holder is ended (ScriptHolders); elsewhere, or where the settings ask for
//   it, it is started by a holder that is the subreaper of its processes, and a
//   ScriptProcessTracker follows and kills them (this process becomes the subreaper of its
//   descendants too). The debug log says which way scripts run. After stop_all later scripts
//   are refused;
// - its output is read in chunks as it comes: exit status 0 is success, anything else a
//   failure; the last OUTPUT_TAIL_BYTES of the output, starting on a whole UTF-8 character, are
//   the reply's details and output.
// The node answers when the script itself has ended (whatever wait_for_end asks), not when the
// processes it left in the background end.
class NodeScriptService : public NodeService {
public:
    static constexpr int DEFAULT_TIME_LIMIT_MS = 10 * 60 * 1000;
    static constexpr int OUTPUT_TAIL_BYTES = 4000;

    // How a script's processes are kept together.
    enum class Containment {
        NAMESPACE_WHERE_ALLOWED,  // the namespaces where the kernel allows them, else the tracker
        TRACKER,                  // the tracker, even where the namespaces are allowed
    };

    explicit NodeScriptService(int time_limit_ms = DEFAULT_TIME_LIMIT_MS,
                               Containment containment = Containment::NAMESPACE_WHERE_ALLOWED);

    // The setting that chooses the containment: in SETTINGS_SECTION, SETTINGS_KEY = "namespaces"
    // (the default) or "tracker", in any case. Another value is logged as an error, naming it,
    // and the default is taken.
    static inline const QString SETTINGS_SECTION = QStringLiteral("local_test_node");
    static inline const QString SETTINGS_KEY = QStringLiteral("script_containment");
    static Containment containment_setting(const IniConfig& settings);

    bool serves(const korvanecore::RpcRequest& request) const override;
    void answer(const korvanecore::RpcRequest& request, korvanecore::RpcResponse& reply,
                const NodeRequestContext& context) override;
    void stop_all() override;

private:
    korvanecore::OPResult _run(const korvanecore::RunScriptRequest& request, korvanecore::RunScriptResponse& reply,
                               const NodePathResolver& resolver);

    const int _time_limit_ms;
    std::mutex _mutex;
    bool _stopped = false;  // guarded by _mutex
    // One of the two, fixed at construction.
    std::unique_ptr<ScriptHolders> _holders;
    std::unique_ptr<ScriptProcessTracker> _tracker;
};

}  // namespace local_node
