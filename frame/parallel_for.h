#pragma once
// Runs the tasks f(0) .. f(count - 1) on up to `threads` threads, the caller's among them. It
// goes on with as many helper threads as can start (ThreadStart): when the system refuses one,
// the threads started so far and the caller share the tasks, and when it refuses the first, the
// caller runs them all. Every helper started is joined before it returns; the first exception
// thrown by a task is thrown again once all have ended.
//
// Thread contract: may be called from any thread; `f` is called on several threads at once.

#include "frame/thread_start.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

template <class F>
void parallel_for(int threads, size_t count, F&& f)
{
    std::atomic<size_t> next{0};
    std::exception_ptr error;
    std::mutex error_mutex;
    const auto work = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            try {
                f(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(error_mutex);
                if (!error)
                    error = std::current_exception();
            }
        }
    };
    size_t helpers = std::min(static_cast<size_t>(std::max(threads, 1)), count);
    helpers = helpers > 0 ? helpers - 1 : 0;
    std::vector<std::thread> pool;
    try {
        pool.reserve(helpers);  // so that keeping a started thread never throws
    } catch (const std::bad_alloc&) {
        helpers = 0;
    }
    try {
        for (size_t t = 0; t < helpers; ++t)
            pool.push_back(ThreadStart::start(work));
    } catch (...) {
        // Refused by the system: the helpers started so far (if any) and this thread go on.
    }
    work();
    for (std::thread& t : pool)
        t.join();
    if (error)
        std::rethrow_exception(error);
}
