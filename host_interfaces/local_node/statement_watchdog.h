#pragma once
// Ends the statements of one database connection that run past their time limit, or at once
// when asked to, through a cancel action that reaches the server from another thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace local_node {

// One watchdog thread per connection. Each statement's deadline is its start plus the limit;
// a statement is taken to run until the next one starts or the watchdog goes. Once a deadline
// has passed or stop() was called, `cancel` is called at once and then again every
// RETRY_INTERVAL while the watchdog lives, so that a statement that reached the server just
// after a cancel is still ended; the owner refuses further statements (see reason()).
//
// Thread contract: start_statement() and the destructor run on the connection's thread;
// stop() and reason() on any thread. `cancel` runs on the watchdog's own thread, never after
// the destructor has returned, so it may use the connection's handle while the owner keeps
// the connection open until then.
class StatementWatchdog {
public:
    // STOPPED: the node stopped; CANCELLED: the statement's request was cancelled.
    enum class Reason { TIME_LIMIT, STOPPED, CANCELLED };

    static constexpr std::chrono::milliseconds RETRY_INTERVAL{250};

    StatementWatchdog(std::chrono::milliseconds limit, std::function<void()> cancel);
    // Returns once a cancel under way has returned.
    ~StatementWatchdog();

    StatementWatchdog(const StatementWatchdog&) = delete;
    StatementWatchdog& operator=(const StatementWatchdog&) = delete;

    // A statement starts now.
    void start_statement();
    // Cancels the running statement and every later one; the first reason given stays.
    void stop(Reason reason = Reason::STOPPED);
    // Why statements are being cancelled; absent while none is.
    std::optional<Reason> reason() const;

    std::chrono::milliseconds limit() const { return _limit; }

private:
    void _watch();

    const std::chrono::milliseconds _limit;
    const std::function<void()> _cancel;
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    std::optional<std::chrono::steady_clock::time_point> _deadline;  // of the running statement
    std::optional<Reason> _reason;
    bool _closing = false;
    std::thread _thread;  // last: starts once the rest is set
};

}  // namespace local_node
