#pragma once
// How the node ended a script's run, whichever way its processes are contained.

namespace local_node {

// RUNNING: the node has not ended it (the script ended on its own, or has not ended yet).
enum class ScriptEnding { RUNNING, TIMED_OUT, STOPPED };

}  // namespace local_node
