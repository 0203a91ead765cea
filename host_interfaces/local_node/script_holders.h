#pragma once
// Keeps the holders of the scripts that run in namespaces of their own: ends each at its
// script's time limit and on stop_all(), and reaps it once it has ended, which is once every
// process of its script has ended.

#include "host_interfaces/local_node/script_ending.h"
#include "host_interfaces/local_node/script_namespace.h"

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace local_node {

// A holder ends on its own once no process of its namespace is left; what a script left running
// keeps it until the time limit. A run is forgotten once its holder has been reaped and its
// script's end was told (script_ended()).
//
// Thread contract: every function may be called from any thread; the watcher thread is started
// by start_watching() (or the first holder) and joined by the destructor.
class ScriptHolders {
public:
    static constexpr int CHECK_MS = 20;

    using RunId = quint64;
    using Ending = ScriptEnding;

    ScriptHolders() = default;
    // Ends every holder (and so every process of every script) and reaps it.
    ~ScriptHolders();
    ScriptHolders(const ScriptHolders&) = delete;
    ScriptHolders& operator=(const ScriptHolders&) = delete;

    // Starts the watcher that ends the holders at their time limits, unless it runs: throws
    // std::system_error when the system refuses its thread. Called before a script is started,
    // so that a refusal leaves no script running unwatched.
    void start_watching();
    // Keeps `holder` (its descriptors included) until it has ended; it is ended at `deadline`.
    // After stop_all() it is ended at once.
    RunId hold(const ScriptHolder& holder, std::chrono::steady_clock::time_point deadline);
    // The script itself has ended: what the node did to its run so far.
    Ending script_ended(RunId run);
    // Waits at most `timeout_ms` until no process of the script runs; true when none does.
    bool wait_until_gone(RunId run, int timeout_ms);
    // Ends every holder now, and those held later at once.
    void stop_all();

private:
    struct Run {
        RunId id = 0;
        ScriptHolder holder;
        std::chrono::steady_clock::time_point deadline;
        Ending ending = Ending::RUNNING;
        bool gone = false;  // the holder was reaped
        bool script_ended = false;
    };

    void _watch();
    // Ends the holder of `run` (the kernel ends the rest). Caller holds _mutex.
    static void _end(Run& run, Ending ending);
    // Reaps the holders that have ended; forgets the runs that are over. Caller holds _mutex.
    void _reap_and_forget();
    Run* _find(RunId run);
    // start_watching(). Caller holds _mutex.
    void _start_watching();

    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Run> _runs;  // guarded by _mutex
    RunId _next_id = 1;      // guarded by _mutex
    bool _stopped = false;   // guarded by _mutex
    bool _quit = false;      // guarded by _mutex
    std::thread _watcher;    // started by start_watching() or the first hold()
};

}  // namespace local_node
