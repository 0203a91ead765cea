/*
 * Threads started through this manager stop at a gate on their own thread before their bodies run.
 * Each one raises a held count, wakes any waiter and blocks until the gate is open. A test closes
 * the gate, starts work, calls wait_for_held until the expected number of threads are stopped,
 * then opens the gate at once or after a delay from a helper thread. One mutex and condition
 * variable guard both the held count and the open flag.
 */
#include "tests/support/held_start_thread_manager.h"

#include "host_interfaces/common_widgets.h"

#include <thread>

HeldStartThreadManager::~HeldStartThreadManager()
{
    // The delayed opener is joined first so it cannot call open_start_gate on a destroyed object;
    // the gate then opens so held threads can leave before wait_for_all.
    if (_opener.joinable())
        _opener.join();
    open_start_gate();
    wait_for_all();
}

void HeldStartThreadManager::close_start_gate()
{
    std::lock_guard lock(_mutex);
    _open = false;
}

void HeldStartThreadManager::open_start_gate()
{
    std::lock_guard lock(_mutex);
    _open = true;
    _cv.notify_all();
}

void HeldStartThreadManager::open_start_gate_after(std::chrono::milliseconds delay)
{
    // Assigning a new thread to a std::thread that is still joinable calls std::terminate, so a
    // finished earlier opener is joined first.
    if (_opener.joinable())
        _opener.join();
    _opener = std::thread([this, delay] {
        std::this_thread::sleep_for(delay);
        open_start_gate();
    });
}

bool HeldStartThreadManager::wait_for_held(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(_mutex);
    // Returns false when the timeout passes with fewer than `count` threads held.
    return _cv.wait_for(lock, timeout, [&] { return _held >= count; });
}

void HeldStartThreadManager::_pass_gate()
{
    std::unique_lock lock(_mutex);
    ++_held;
    // Waiters in wait_for_held are woken before this thread blocks, so they see the raised count.
    _cv.notify_all();
    _cv.wait(lock, [this] { return _open; });
    --_held;
}

// The context object `thread` lives on the starting thread, so any connection but DirectConnection
// would queue the gate there instead of blocking the new thread.
void HeldStartThreadManager::_start(KRVThread* thread, Callback callback)
{
    // `started` is emitted on the new thread just before its body runs.
    QObject::connect(thread, &QThread::started, thread, [this] { _pass_gate(); }, Qt::DirectConnection);
    ThreadManager::_start(thread, std::move(callback));
}
