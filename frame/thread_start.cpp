/*
 * Lets a test refuse chosen thread starts. A Refusal resets the count and the window, then raises
 * the flag with release order; while the flag is up, admitted() numbers each start and refuses
 * those inside the window.
 */
#include "frame/thread_start.h"

#include <atomic>

namespace {

std::atomic<bool> g_refusing{false};
std::atomic<int> g_starts{0};
std::atomic<int> g_first{0};
std::atomic<int> g_last{0};

}  // namespace

bool ThreadStart::admitted()
{
    if (!g_refusing.load(std::memory_order_acquire))
        return true;
    const int n = g_starts.fetch_add(1) + 1;
    // First 2 and last 3: starts 2 and 3 are refused, and start 1 and starts 4 onward are
    // admitted.
    return n < g_first.load() || n > g_last.load();
}

bool ThreadStart::start(QThread* thread)
{
    if (!admitted())
        return false;
    thread->start();
    // A start that failed leaves the thread neither running nor finished (Qt only warns).
    return thread->isRunning() || thread->isFinished();
}

ThreadStart::Refusal::Refusal(int first, int last)
{
    g_starts.store(0);
    g_first.store(first);
    g_last.store(last);
    g_refusing.store(true, std::memory_order_release);
}

ThreadStart::Refusal::~Refusal()
{
    g_refusing.store(false, std::memory_order_release);
}

int ThreadStart::Refusal::starts() const
{
    return g_starts.load();
}
