#pragma once
// Follows every process that a script started, from the script's start until none of them is
// left, so that they can all be killed at the script's time limit and when the node stops,
// whether or not the script itself has ended and whatever process group or session they made.

#include "host_interfaces/local_node/process_table.h"
#include "host_interfaces/local_node/script_ending.h"
#include "host_interfaces/local_node/script_namespace.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace local_node {

// This process becomes the subreaper of its descendants (PR_SET_CHILD_SUBREAPER): a process
// whose parent ends is handed to it, not to init. This is how scripts are kept where the kernel
// refuses the namespaces of ScriptNamespace.
//
// A script is tracked from its leader, the session leader that runs it, or the holder that
// started it (see ScriptNamespace: what the script's processes leave is handed to the holder,
// so all of them stay its descendants); the script carries a marker ("NAME=value") in its
// environment. A watcher thread looks at the process table every SCAN_MS
// and adds to the script's processes: the members of every group and session that one of its
// processes was ever seen in (for as long as a process is in it: until then its number cannot
// name another), the children of its processes, and the orphans handed to this process whose
// environment holds the marker (children of a process that ended before it was seen). Each is
// known by pid and start time: one that ends is forgotten, and a pid used again is never taken
// for it. Every ended process handed to this process is reaped by its own pid, known or not
// (never waitpid(-1): the exit statuses of other children of this process are not ours to
// take); the leaders are left to whoever started them. At the deadline, and on stop_all(), every
// process of the script is killed (each of its groups at once, then each process, again until
// none is left or KILL_SWEEP_MS have passed), and again at every look after that. A script is
// forgotten once its leader has ended, none of its processes is left and its end was told
// (leader_ended(), or script_ended() for a held one), so that how it ended can still be read.
//
// What it cannot stop without a holder: a process that leaves every group and session it was
// seen in (setsid with an empty environment, from a parent that ended) before a look has seen
// it; with a holder, one whose holder was killed first.
//
// Thread contract: every function may be called from any thread; the watcher thread is started
// by start_watching() (or the first script) and joined by the destructor.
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

    // Starts the watcher that follows the scripts and kills them at their time limits, unless it
    // runs: throws std::system_error when the system refuses its thread. Called before a script
    // is started, so that a refusal leaves no script running unwatched.
    void start_watching();
    // Starts keeping the processes of the script whose leader is `leader`; they are killed at
    // `deadline`. After stop_all() they are killed at once.
    RunId track(const ProcessId& leader, const QByteArray& marker, std::chrono::steady_clock::time_point deadline);
    // Starts keeping the processes of a script started by `holder` (outside namespaces: the
    // subreaper of the script's processes), which this tracker reaps and never kills: it ends
    // once they have. Its descriptors are the tracker's.
    RunId hold(const ScriptHolder& holder, const QByteArray& marker, std::chrono::steady_clock::time_point deadline);
    // The held script itself has ended: what became of its processes so far.
    Ending script_ended(RunId run);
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
        std::optional<ScriptHolder> holder;  // the leader is the script's holder
        QByteArray marker;
        std::chrono::steady_clock::time_point deadline;
        std::vector<ProcessId> known;  // those that ended and were not reaped yet included
        std::vector<qint64> groups;     // every group and session one of them was in, while
        std::vector<qint64> sessions;   // a process is in it
        bool running = true;            // one of them had not ended at the last look
        Ending ending = Ending::RUNNING;
        bool leader_ended = false;
        bool end_told = false;  // leader_ended() or script_ended() was called
    };

    RunId _add(Run run);
    // start_watching(). Caller holds _mutex.
    void _start_watching();
    void _watch();
    // Brings every script's processes up to date with a table read now. Caller holds _mutex.
    void _update(const ProcessTable& table);
    // Kills the processes of every script whose ending is not RUNNING once. Caller holds _mutex.
    void _kill_pass(const ProcessTable& table);
    // Kills them again and again, until none runs or KILL_SWEEP_MS have passed. Caller holds _mutex.
    void _kill_ended(std::unique_lock<std::mutex>& lock);
    // Ends every script as stopped and kills its processes. Caller holds _mutex.
    void _stop_every_run(std::unique_lock<std::mutex>& lock);
    // Reaps the ended processes handed to this process, those of no known script included;
    // forgets the scripts that have nothing left. Caller holds _mutex.
    void _reap_and_forget(const ProcessTable& table);
    Run* _find(RunId run);

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Run> _runs;  // guarded by _mutex
    RunId _next_id = 1;      // guarded by _mutex
    bool _stopped = false;   // guarded by _mutex
    bool _quit = false;      // guarded by _mutex
    bool _handed_left = false;  // guarded by _mutex: a process handed to this one was left at the last look
    std::thread _watcher;    // started by start_watching() or the first track()
};

}  // namespace local_node
