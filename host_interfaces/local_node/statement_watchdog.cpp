/*
 * Runs a background thread that calls the cancel callback once a statement's deadline passes or
 * stop() gives a reason, then again every RETRY_INTERVAL until destruction, since _reason is never
 * cleared. start_statement() sets a fresh deadline; only the first reason recorded stays. All
 * state is guarded by _mutex, and each change notifies _wake so the thread looks again.
 */
#include "host_interfaces/local_node/statement_watchdog.h"

#include "frame/thread_start.h"

namespace local_node {

StatementWatchdog::StatementWatchdog(std::chrono::milliseconds limit, std::function<void()> cancel)
    : _limit(limit), _cancel(std::move(cancel)), _thread(ThreadStart::start([this] { _watch(); }))
{
}

StatementWatchdog::~StatementWatchdog()
{
    {
        std::lock_guard lock(_mutex);
        _closing = true;
    }
    _wake.notify_all();
    _thread.join();
}

void StatementWatchdog::start_statement()
{
    {
        std::lock_guard lock(_mutex);
        _deadline = std::chrono::steady_clock::now() + _limit;
    }
    _wake.notify_all();
}

void StatementWatchdog::stop(Reason reason)
{
    {
        std::lock_guard lock(_mutex);
        if (!_reason)
            _reason = reason;
    }
    _wake.notify_all();
}

std::optional<StatementWatchdog::Reason> StatementWatchdog::reason() const
{
    std::lock_guard lock(_mutex);
    return _reason;
}

void StatementWatchdog::_watch()
{
    std::unique_lock lock(_mutex);
    while (!_closing) {
        if (!_reason && _deadline && std::chrono::steady_clock::now() >= *_deadline)
            _reason = Reason::TIME_LIMIT;
        if (_reason) {
            // Cancel runs without the lock, so it may call stop() or reason() without deadlocking.
            lock.unlock();
            try {
                _cancel();
            } catch (...) {
                // a cancel that failed is tried again after the interval
            }
            lock.lock();
            _wake.wait_for(lock, RETRY_INTERVAL, [this] { return _closing; });
        } else if (_deadline) {
            const auto deadline = *_deadline;
            // Also wakes when a new deadline is set, so a restarted statement gets its full limit.
            _wake.wait_until(lock, deadline, [&] { return _closing || _reason || _deadline != deadline; });
        } else {
            _wake.wait(lock, [this] { return _closing || _reason || _deadline; });
        }
    }
}

}  // namespace local_node
