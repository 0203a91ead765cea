#pragma once
// The real thread manager whose threads, once started, wait at a start gate before their bodies
// run while the test keeps the gate closed: a thread that the system has started but not yet
// scheduled, as at a busy moment.

#include "host_interfaces/runtime_hub.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class HeldStartThreadManager : public ThreadManager {
public:
    // Opens the gate (after a pending delayed opening) and waits for the threads, which must
    // not wait on a gate that is gone.
    ~HeldStartThreadManager() override;

    void close_start_gate();
    void open_start_gate();
    // Opens the gate after `delay`, from another thread (the caller may be blocked by then).
    // One delayed opening at a time.
    void open_start_gate_after(std::chrono::milliseconds delay);
    // Waits until `count` threads are held at the gate (or timeout).
    bool wait_for_held(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

protected:
    void _start(KRVThread* thread, Callback callback) override;

private:
    void _pass_gate();

    std::mutex _mutex;
    std::condition_variable _cv;
    bool _open = true;
    int _held = 0;
    std::thread _opener;
};
