#include "host_interfaces/local_node/script_process_tracker.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace local_node {

namespace {

using Clock = std::chrono::steady_clock;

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
                                   [&](const ProcessId& id) { return !(id == run.leader); });
            });
        };
        const auto until = Clock::now() + std::chrono::milliseconds(KILL_SWEEP_MS);
        while (left() && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const ProcessTable table = ProcessTable::read();
            _update(table);
            _reap_and_forget(table);
        }
    }
    _changed.notify_all();
    if (_watcher.joinable())
        _watcher.join();
}

ScriptProcessTracker::RunId ScriptProcessTracker::track(const ProcessId& leader, const QByteArray& marker,
                                                        Clock::time_point deadline)
{
    std::unique_lock lock(_mutex);
    Run run{.id = _next_id++, .leader = leader, .marker = marker, .deadline = deadline, .known = {leader}};
    if (_stopped)
        run.ending = Ending::STOPPED;
    const RunId id = run.id;
    _runs.push_back(std::move(run));
    if (!_watcher.joinable())
        _watcher = std::thread([this] { _watch(); });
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
        if (_runs.empty()) {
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
        if (due)
            _kill_ended(lock);
        else
            _reap_and_forget(table);
        _changed.notify_all();
        _changed.wait_for(lock, std::chrono::milliseconds(SCAN_MS), [this] { return _quit; });
    }
}

void ScriptProcessTracker::_update(const ProcessTable& table)
{
    const qint64 self = ::getpid();
    std::unordered_multimap<qint64, const ProcessTable::Entry*> children;
    for (const auto& [pid, entry] : table.entries())
        children.emplace(entry.ppid, &entry);
    std::unordered_set<qint64> taken;  // by some script
    for (Run& run : _runs) {
        std::erase_if(run.known, [&](const ProcessId& id) { return !table.find(id); });
        for (const ProcessId& id : run.known)
            taken.insert(id.pid);
    }

    for (Run& run : _runs) {
        // Its group and session are its own while one of its processes is in them (until then
        // their number cannot name another group).
        const qint64 leader = run.leader.pid;
        bool group_known = false;
        bool session_known = false;
        for (const ProcessId& id : run.known) {
            const ProcessTable::Entry* entry = table.find(id);
            group_known = group_known || entry->pgrp == leader;
            session_known = session_known || entry->session == leader;
        }
        const auto add = [&](const ProcessTable::Entry& entry) {
            if (taken.insert(entry.id.pid).second)
                run.known.push_back(entry.id);
        };
        for (const auto& [pid, entry] : table.entries()) {
            if ((group_known && entry.pgrp == leader) || (session_known && entry.session == leader))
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
            for (auto it = begin; it != end; ++it) {
                if (taken.count(it->second->id.pid))
                    continue;
                add(*it->second);
                parents.push_back(it->second->id.pid);
            }
        }
        run.running = std::any_of(run.known.begin(), run.known.end(),
                                  [&](const ProcessId& id) { return !table.find(id)->zombie; });
    }
}

void ScriptProcessTracker::_kill_ended(std::unique_lock<std::mutex>&)
{
    const auto until = Clock::now() + std::chrono::milliseconds(KILL_SWEEP_MS);
    for (;;) {
        const ProcessTable table = ProcessTable::read();
        _update(table);
        bool running = false;
        for (const Run& run : _runs) {
            if (run.ending == Ending::RUNNING || !run.running)
                continue;
            running = true;
            // The group at once (a fork in it cannot escape that), while it is the script's.
            const bool group_known = std::any_of(run.known.begin(), run.known.end(), [&](const ProcessId& id) {
                return table.find(id)->pgrp == run.leader.pid;
            });
            if (group_known && run.leader.pid > 1)
                ::kill(static_cast<pid_t>(-run.leader.pid), SIGKILL);
            for (const ProcessId& id : run.known)
                if (!table.find(id)->zombie)
                    ProcessTable::signal(id, SIGKILL);
        }
        _reap_and_forget(table);
        if (!running || Clock::now() >= until)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ScriptProcessTracker::_reap_and_forget(const ProcessTable& table)
{
    const qint64 self = ::getpid();
    for (Run& run : _runs) {
        // A zombie child of this process keeps its pid until it is reaped: reaping by that pid
        // takes exactly its status. The leader is its starter's to wait for.
        std::erase_if(run.known, [&](const ProcessId& id) {
            const ProcessTable::Entry* entry = table.find(id);
            return entry && entry->zombie && entry->ppid == self && !(id == run.leader) &&
                   ::waitpid(static_cast<pid_t>(id.pid), nullptr, WNOHANG) == id.pid;
        });
    }
    // The leader's entry goes with the next look once its starter has reaped it.
    std::erase_if(_runs, [](const Run& run) { return run.leader_ended && run.known.empty(); });
}

ScriptProcessTracker::Run* ScriptProcessTracker::_find(RunId id)
{
    const auto found = std::find_if(_runs.begin(), _runs.end(), [id](const Run& run) { return run.id == id; });
    return found == _runs.end() ? nullptr : &*found;
}

}  // namespace local_node
