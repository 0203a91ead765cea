#include "host_interfaces/local_node/script_process_tracker.h"

#include "frame/thread_start.h"
#include "host_interfaces/local_node/script_process.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

namespace local_node {

namespace {

using Clock = std::chrono::steady_clock;

bool contains(const std::vector<qint64>& ids, qint64 id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

ScriptProcessTracker::ScriptProcessTracker()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

ScriptProcessTracker::~ScriptProcessTracker()
{
    {
        std::unique_lock lock(_mutex);
        _quit = true;
        _stop_every_run(lock);
        // The killed children of killed processes come to this process as they end: reap them
        // too. Leaders are their starters' to wait for.
        const auto left = [this] {
            return std::any_of(_runs.begin(), _runs.end(), [](const Run& run) {
                return std::any_of(run.known.begin(), run.known.end(),
                                   [&](const ProcessId& id) { return run.holder || !(id == run.leader); });
            });
        };
        const auto until = Clock::now() + std::chrono::milliseconds(KILL_SWEEP_MS);
        while (left() && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const ProcessTable table = ProcessTable::read();
            _update(table);
            _kill_pass(table);
            _reap_and_forget(table);
        }
        // A holder let go ends at once.
        for (Run& run : _runs) {
            if (!run.holder || run.leader_ended)
                continue;
            ::close(run.holder->lifeline_fd);
            while (::waitpid(static_cast<pid_t>(run.leader.pid), nullptr, 0) < 0 && errno == EINTR) {
            }
            ::close(run.holder->pidfd);
        }
    }
    _changed.notify_all();
    if (_watcher.joinable())
        _watcher.join();
}

ScriptProcessTracker::RunId ScriptProcessTracker::track(const ProcessId& leader, const QByteArray& marker,
                                                        Clock::time_point deadline)
{
    return _add(Run{.leader = leader, .marker = marker, .deadline = deadline, .known = {leader}});
}

ScriptProcessTracker::RunId ScriptProcessTracker::hold(const ScriptHolder& holder, const QByteArray& marker,
                                                       Clock::time_point deadline)
{
    return _add(Run{.leader = holder.id, .holder = holder, .marker = marker, .deadline = deadline, .known = {holder.id}});
}

ScriptProcessTracker::Ending ScriptProcessTracker::script_ended(RunId id)
{
    std::lock_guard lock(_mutex);
    Run* run = _find(id);
    if (!run)
        return Ending::RUNNING;
    run->end_told = true;
    return run->ending;
}

void ScriptProcessTracker::start_watching()
{
    std::lock_guard lock(_mutex);
    _start_watching();
}

void ScriptProcessTracker::_start_watching()
{
    if (!_watcher.joinable())
        _watcher = ThreadStart::start([this] { _watch(); });
}

ScriptProcessTracker::RunId ScriptProcessTracker::_add(Run run)
{
    std::unique_lock lock(_mutex);
    _start_watching();  // first: a watcher the system refuses keeps nothing of the run
    run.id = _next_id++;
    if (_stopped)
        run.ending = Ending::STOPPED;
    const RunId id = run.id;
    _runs.push_back(std::move(run));
    if (_stopped)
        _kill_ended(lock);
    _changed.notify_all();
    return id;
}

ScriptProcessTracker::Ending ScriptProcessTracker::leader_ended(RunId id)
{
    std::lock_guard lock(_mutex);
    // A script that ended at once is seen here first: its members' parent is gone, but the
    // leader's zombie still holds its group and session.
    _update(ProcessTable::read());
    Run* run = _find(id);
    if (!run)
        return Ending::RUNNING;
    run->leader_ended = true;
    run->end_told = true;
    return run->ending;
}

bool ScriptProcessTracker::wait_until_gone(RunId id, int timeout_ms)
{
    std::unique_lock lock(_mutex);
    return _changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        const Run* run = _find(id);
        return !run || !run->running;
    });
}

void ScriptProcessTracker::stop_all()
{
    {
        std::unique_lock lock(_mutex);
        _stopped = true;
        _stop_every_run(lock);
    }
    _changed.notify_all();
}

void ScriptProcessTracker::_stop_every_run(std::unique_lock<std::mutex>& lock)
{
    for (Run& run : _runs)
        if (run.ending == Ending::RUNNING)
            run.ending = Ending::STOPPED;
    _kill_ended(lock);
}

void ScriptProcessTracker::_watch()
{
    std::unique_lock lock(_mutex);
    while (!_quit) {
        if (_runs.empty() && !_handed_left) {
            _changed.wait(lock, [this] { return _quit || !_runs.empty(); });
            continue;
        }
        // Read under the lock: a script tracked meanwhile must be in the table it is updated from.
        const ProcessTable table = ProcessTable::read();
        _update(table);
        const auto now = Clock::now();
        bool due = false;
        for (Run& run : _runs) {
            if (run.ending == Ending::RUNNING && now >= run.deadline) {
                run.ending = Ending::TIMED_OUT;
                due = true;
            }
        }
        if (due) {
            _kill_ended(lock);
        } else {
            // Again at every look: what got away from one kill is still in a group or session
            // of the script's, or a child of one of its processes.
            _kill_pass(table);
            _reap_and_forget(table);
        }
        _changed.notify_all();
        _changed.wait_for(lock, std::chrono::milliseconds(SCAN_MS), [this] { return _quit; });
    }
}

void ScriptProcessTracker::_update(const ProcessTable& table)
{
    const qint64 self = ::getpid();
    const qint64 own_group = ::getpgrp();
    const qint64 own_session = ::getsid(0);
    std::unordered_multimap<qint64, const ProcessTable::Entry*> children;
    std::unordered_set<qint64> groups_now;
    std::unordered_set<qint64> sessions_now;
    for (const auto& [pid, entry] : table.entries()) {
        children.emplace(entry.ppid, &entry);
        groups_now.insert(entry.pgrp);
        sessions_now.insert(entry.session);
    }
    std::unordered_set<qint64> taken;  // by some script
    for (Run& run : _runs) {
        std::erase_if(run.known, [&](const ProcessId& id) { return !table.find(id); });
        for (const ProcessId& id : run.known)
            taken.insert(id.pid);
        // A group or session that has no process left is gone: its number may name another later.
        std::erase_if(run.groups, [&](qint64 group) { return !groups_now.count(group); });
        std::erase_if(run.sessions, [&](qint64 session) { return !sessions_now.count(session); });
    }

    for (Run& run : _runs) {
        const auto add = [&](const ProcessTable::Entry& entry) {
            if (!taken.insert(entry.id.pid).second)
                return false;
            run.known.push_back(entry.id);
            return true;
        };
        for (size_t looked_at = 0; looked_at < run.known.size();) {
            // The groups and sessions of its processes: theirs while a process is in them (a
            // group or session holds only processes of the session that made it). This
            // process's own never are: a script runs in a session of its own.
            for (; looked_at < run.known.size(); ++looked_at) {
                const ProcessTable::Entry* entry = table.find(run.known[looked_at]);
                if (entry->pgrp > 1 && entry->pgrp != own_group && !contains(run.groups, entry->pgrp))
                    run.groups.push_back(entry->pgrp);
                if (entry->session > 1 && entry->session != own_session && !contains(run.sessions, entry->session))
                    run.sessions.push_back(entry->session);
            }
            for (const auto& [pid, entry] : table.entries()) {
                if (contains(run.groups, entry.pgrp) || contains(run.sessions, entry.session))
                    add(entry);
                else if (entry.ppid == self && !entry.zombie && !taken.count(pid) &&
                         ProcessTable::environment_has(pid, run.marker))
                    add(entry);  // handed to this process when its parent ended
            }
            // Every descendant of a known process (a taken one is known already, or another script's).
            std::vector<qint64> parents;
            for (const ProcessId& id : run.known)
                parents.push_back(id.pid);
            while (!parents.empty()) {
                const qint64 parent = parents.back();
                parents.pop_back();
                const auto [begin, end] = children.equal_range(parent);
                for (auto it = begin; it != end; ++it)
                    if (add(*it->second))
                        parents.push_back(it->second->id.pid);
            }
        }
        run.running = std::any_of(run.known.begin(), run.known.end(),
                                  [&](const ProcessId& id) { return !table.find(id)->zombie; });
    }
}

void ScriptProcessTracker::_kill_pass(const ProcessTable& table)
{
    for (const Run& run : _runs) {
        if (run.ending == Ending::RUNNING || !run.running)
            continue;
        // Each group at once (a fork in it cannot escape that), while it is the script's.
        for (const qint64 group : run.groups)
            ::kill(static_cast<pid_t>(-group), SIGKILL);
        for (const ProcessId& id : run.known)
            if (!table.find(id)->zombie && !(run.holder && id == run.leader))
                ProcessTable::signal(id, SIGKILL);
    }
}

void ScriptProcessTracker::_kill_ended(std::unique_lock<std::mutex>&)
{
    const auto until = Clock::now() + std::chrono::milliseconds(KILL_SWEEP_MS);
    for (;;) {
        ProcessTable table = ProcessTable::read();
        _update(table);
        _kill_pass(table);
        _reap_and_forget(table);
        const bool running = std::any_of(_runs.begin(), _runs.end(), [](const Run& run) {
            return run.ending != Ending::RUNNING && run.running;
        });
        if (!running || Clock::now() >= until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ScriptProcessTracker::_reap_and_forget(const ProcessTable& table)
{
    const qint64 self = ::getpid();
    const qint64 own_session = ::getsid(0);
    // Every ended child handed to this process, known or not, but the scripts' leaders (their
    // starters reap them) and this process's own children (they are in its session; a script's
    // process never is).
    _handed_left = false;
    for (const auto& [pid, entry] : table.entries()) {
        if (entry.ppid != self || entry.session == own_session)
            continue;
        if (!entry.zombie || !ScriptProcess::reap_handed_child(pid))
            _handed_left = true;
    }
    for (Run& run : _runs) {
        // A holder ends once the script's processes have; it is this process's to reap.
        const ProcessTable::Entry* leader = table.find(run.leader);
        if (run.holder && !run.leader_ended && leader && leader->zombie &&
            ::waitpid(static_cast<pid_t>(run.leader.pid), nullptr, WNOHANG) == run.leader.pid) {
            ::close(run.holder->pidfd);
            ::close(run.holder->lifeline_fd);
            run.leader_ended = true;
            std::erase(run.known, run.leader);
        }
        std::erase_if(run.known, [&](const ProcessId& id) {
            const ProcessTable::Entry* entry = table.find(id);
            return entry && entry->zombie && entry->ppid == self && !(id == run.leader);
        });
    }
    // The leader's entry goes with the next look once its starter has reaped it; a held run is
    // kept until its script's end was told, whenever its holder was reaped.
    std::erase_if(_runs, [](const Run& run) { return run.leader_ended && run.end_told && run.known.empty(); });
}

ScriptProcessTracker::Run* ScriptProcessTracker::_find(RunId id)
{
    const auto found = std::find_if(_runs.begin(), _runs.end(), [id](const Run& run) { return run.id == id; });
    return found == _runs.end() ? nullptr : &*found;
}

}  // namespace local_node
