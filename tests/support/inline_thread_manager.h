#pragma once
// A thread manager for tests: runs the body and the completion on the calling thread, either at
// once or when the test says so (to put late replies and overlapping runs in a chosen order).

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/runtime_hub.h"

#include <deque>

class InlineThreadManager : public ThreadManager {
public:
    enum class Mode { IMMEDIATE, DEFERRED };
    explicit InlineThreadManager(Mode mode = Mode::IMMEDIATE) : mode(mode) {}
    ~InlineThreadManager() override;

    Mode mode;

    int pending() const { return static_cast<int>(_pending.size()); }
    KRVThread* pending_thread(int index) const { return _pending.at(index).first; }
    // Runs the body and then the completion of the pending thread at `index`.
    void run(int index = 0);
    // Runs only the body of a pending thread; complete() delivers its completion later.
    void run_body_only(int index = 0);
    void complete(int index = 0);
    void run_all();

protected:
    void _start(KRVThread* thread, Callback callback) override;

private:
    std::deque<std::pair<KRVThread*, Callback>> _pending;
};
