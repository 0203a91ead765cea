/*
 * Keeps the holder processes of running scripts, each with a pidfd and a lifeline descriptor. A
 * watcher thread, started with the first hold, kills with SIGKILL through the pidfd any run past
 * its deadline, reaps exited holders without blocking and closes their descriptors. The run list
 * and the flags are shared under _mutex, and _changed wakes both the watcher and the callers of
 * wait_until_gone. A run is forgotten only after it has been reaped and script_ended has reported
 * its ending.
 */
#include "host_interfaces/local_node/script_holders.h"

#include "frame/thread_start.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace local_node {

using Clock = std::chrono::steady_clock;

ScriptHolders::~ScriptHolders()
{
    {
        std::lock_guard lock(_mutex);
        _quit = true;
        for (Run& run : _runs) {
            if (run.gone)
                continue;
            _end(run, Ending::STOPPED);
            // Blocks until the holder, killed just above, has exited, retrying when a signal
            // interrupts the wait.
            while (::waitpid(static_cast<pid_t>(run.holder.id.pid), nullptr, 0) < 0 && errno == EINTR) {
            }
            ::close(run.holder.pidfd);
            ::close(run.holder.lifeline_fd);
        }
        _runs.clear();
    }
    _changed.notify_all();
    if (_watcher.joinable())
        _watcher.join();
}

ScriptHolders::RunId ScriptHolders::hold(const ScriptHolder& holder, Clock::time_point deadline)
{
    RunId id = 0;
    {
        std::lock_guard lock(_mutex);
        _start_watching();  // first: a watcher the system refuses keeps nothing of the run
        Run run{.id = _next_id++, .holder = holder, .deadline = deadline};
        // After stop_all, a new run is killed at once but still recorded, so script_ended reports
        // STOPPED for it.
        if (_stopped)
            _end(run, Ending::STOPPED);
        id = run.id;
        _runs.push_back(run);
    }
    _changed.notify_all();
    return id;
}

void ScriptHolders::start_watching()
{
    std::lock_guard lock(_mutex);
    _start_watching();
}

void ScriptHolders::_start_watching()
{
    if (!_watcher.joinable())
        _watcher = ThreadStart::start([this] { _watch(); });
}

ScriptHolders::Ending ScriptHolders::script_ended(RunId id)
{
    std::lock_guard lock(_mutex);
    Run* run = _find(id);
    // An id already forgotten, or never given, reports RUNNING.
    if (!run)
        return Ending::RUNNING;
    // Marks the ending as read; _reap_and_forget erases a run only once this is set and it has
    // been reaped.
    run->script_ended = true;
    return run->ending;
}

bool ScriptHolders::wait_until_gone(RunId id, int timeout_ms)
{
    std::unique_lock lock(_mutex);
    // The predicate reaps by itself, so the wait sees an exit even between the watcher's checks.
    // It returns false when the timeout passes with the run still present.
    return _changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        _reap_and_forget();
        const Run* run = _find(id);
        return !run || run->gone;
    });
}

void ScriptHolders::stop_all()
{
    {
        std::lock_guard lock(_mutex);
        _stopped = true;
        for (Run& run : _runs)
            if (run.ending == Ending::RUNNING)
                _end(run, Ending::STOPPED);
    }
    _changed.notify_all();
}

void ScriptHolders::_watch()
{
    std::unique_lock lock(_mutex);
    while (!_quit) {
        const auto now = Clock::now();
        for (Run& run : _runs)
            if (run.ending == Ending::RUNNING && now >= run.deadline)
                _end(run, Ending::TIMED_OUT);
        _reap_and_forget();
        _changed.notify_all();
        // With no runs, the watcher sleeps until a hold or shutdown. Otherwise it wakes every
        // CHECK_MS to check deadlines and reap.
        if (_runs.empty())
            _changed.wait(lock, [this] { return _quit || !_runs.empty(); });
        else
            _changed.wait_for(lock, std::chrono::milliseconds(CHECK_MS), [this] { return _quit; });
    }
}

void ScriptHolders::_end(Run& run, Ending ending)
{
    // The first ending stays: a stop after a time-out still reports TIMED_OUT.
    if (run.ending == Ending::RUNNING)
        run.ending = ending;
    // Not reaped yet: the pidfd still names this child.
    if (!run.gone)
        ::syscall(SYS_pidfd_send_signal, run.holder.pidfd, SIGKILL, nullptr, 0);
}

void ScriptHolders::_reap_and_forget()
{
    for (Run& run : _runs) {
        // waitpid returns the pid only once that child has exited; 0 while it is running and -1 on
        // error both leave the run as it is.
        if (run.gone || ::waitpid(static_cast<pid_t>(run.holder.id.pid), nullptr, WNOHANG) != run.holder.id.pid)
            continue;
        run.gone = true;
        ::close(run.holder.pidfd);
        ::close(run.holder.lifeline_fd);
    }
    std::erase_if(_runs, [](const Run& run) { return run.gone && run.script_ended; });
}

ScriptHolders::Run* ScriptHolders::_find(RunId id)
{
    const auto found = std::find_if(_runs.begin(), _runs.end(), [id](const Run& run) { return run.id == id; });
    // The pointer refers into _runs, so it is valid only while the lock is held and until the next
    // push_back or erase.
    return found == _runs.end() ? nullptr : &*found;
}

}  // namespace local_node
