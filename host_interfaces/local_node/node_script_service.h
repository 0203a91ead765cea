#pragma once
// The local test node's script runner: runs a script that lies inside the node's folder and
// answers with its exit status and the end of its output.

#include "host_interfaces/local_node/node_service.h"

namespace local_node {

// RunScriptRequest:
// - the script is resolved inside the node's folder like every node path; a path that leaves
//   it, a missing script or a folder is a failed reply naming the path;
// - ".sh" and ".command" run with /bin/sh, ".py" with python3 (found on PATH); any other
//   extension is refused;
// - it runs as the user: run_as_sudo is refused, nothing is run;
// - it runs in the script's folder, with stdout and stderr merged, and is killed when it has
//   not ended within the time limit;
// - exit status 0 is success, anything else a failure; the last OUTPUT_TAIL_BYTES of the
//   output are the reply's details and output.
// The node answers when the script has ended, whatever wait_for_end asks.
class NodeScriptService : public NodeService {
public:
    static constexpr int DEFAULT_TIME_LIMIT_MS = 10 * 60 * 1000;
    static constexpr int OUTPUT_TAIL_BYTES = 4000;

    explicit NodeScriptService(int time_limit_ms = DEFAULT_TIME_LIMIT_MS);

    bool serves(const korvanecore::RpcRequest& request) const override;
    void answer(const korvanecore::RpcRequest& request, korvanecore::RpcResponse& reply,
                const NodeRequestContext& context) override;

private:
    const int _time_limit_ms;
};

}  // namespace local_node
