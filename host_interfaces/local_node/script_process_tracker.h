#pragma once
// Keeps every process that a script started, from the script's start until none of them is
// left, so that they can all be killed at the script's time limit and when the node stops,
// whether or not the script itself has ended and whatever process group or session they made.

#include "host_interfaces/local_node/process_table.h"
#include "host_interfaces/local_node/script_ending.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace local_node {

// This process becomes the subreaper of its descendants (PR_SET_CHILD_SUBREAPER): a process
// whose parent ends is handed to it, not to init, so nothing a script started gets away.
//
// A script is tracked from its leader, the session leader that runs it, which carries a marker
// ("NAME=value") in its environment. A watcher thread looks at the process table every SCAN_MS
// and adds to the script's processes: the members of its group and session (while a process of
// them is known), the children of its processes, and the orphans handed to this process whose
// environment holds the marker (children of a process that ended before it was seen). Each is
// known by pid and start time: one that ends is forgotten, and a pid used again is never
// taken for it. Processes handed to this process are reaped by their own pids once they end
// (never waitpid(-1): the exit statuses of other children of this process are not ours to take);
// the leader is left to whoever started it. At the deadline, and on stop_all(), every process of
// the script is killed (its group at once, then each process, again until none is left). A
// script is forgotten once its leader has ended and none of its processes is left.
//
// Thread contract: every function may be called from any thread; the watcher thread is started
// with the first script and joined by the destructor.
class ScriptProcessTracker {
public:
    static constexpr int SCAN_MS = 100;
    // How long a kill goes on looking for processes that the killed ones started meanwhile.
    static constexpr int KILL_SWEEP_MS = 1000;

    using Ending = ScriptEnding;

    ScriptProcessTracker();
    // Kills what is left of every script (as stop_all() does, but later scripts are no concern).
    ~ScriptProcessTracker();
    ScriptProcessTracker(const ScriptProcessTracker&) = delete;
    ScriptProcessTracker& operator=(const ScriptProcessTracker&) = delete;

    using RunId = quint64;

    // Starts keeping the processes of the script whose leader is `leader`; they are killed at
    // `deadline`. After stop_all() they are killed at once.
    RunId track(const ProcessId& leader, const QByteArray& marker, std::chrono::steady_clock::time_point deadline);
    // The leader has ended and is not reaped yet: its group and session are looked at while it
    // still names them. What became of the script's processes so far. The leader is reaped by
    // its starter after this call.
    Ending leader_ended(RunId run);
    // Waits at most `timeout_ms` until no process of the script runs (zombies aside); true when none does.
    bool wait_until_gone(RunId run, int timeout_ms);
    // Kills the processes of every script now, and those of scripts tracked later at once.
    void stop_all();

private:
    struct Run {
        RunId id = 0;
        ProcessId leader;
        QByteArray marker;
        std::chrono::steady_clock::time_point deadline;
        std::vector<ProcessId> known;  // those that ended and were not reaped yet included
        bool running = true;            // one of them had not ended at the last look
        Ending ending = Ending::RUNNING;
        bool leader_ended = false;
    };

    void _watch();
    // Brings every script's processes up to date with a table read now. Caller holds _mutex.
    void _update(const ProcessTable& table);
    // Kills the processes of every script whose ending is not RUNNING, until none runs. Caller holds _mutex.
    void _kill_ended(std::unique_lock<std::mutex>& lock);
    // Ends every script as stopped and kills its processes. Caller holds _mutex.
    void _stop_every_run(std::unique_lock<std::mutex>& lock);
    // Reaps the ended processes handed to this process; forgets the scripts that have nothing
    // left. Caller holds _mutex.
    void _reap_and_forget(const ProcessTable& table);
    Run* _find(RunId run);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Run> _runs;  // guarded by _mutex
    RunId _next_id = 1;      // guarded by _mutex
    bool _stopped = false;   // guarded by _mutex
    bool _quit = false;      // guarded by _mutex
    std::thread _watcher;    // started by the first track()
};

}  // namespace local_node
