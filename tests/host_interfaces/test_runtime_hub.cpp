// The hub, the thread manager and the application state.

#include "frame/thread_start.h"
#include "host_interfaces/common_widgets.h"
#include "host_interfaces/runtime_hub.h"
#include "tests/support/inline_thread_manager.h"
#include "tests/support/log_capture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using korvanecore::LogLevel;

namespace {

// A KRVThread whose _run records which thread it ran on and that it ran at all, then calls the
// optional body. on_finished is handed to the base class options.
class ProbeThread : public KRVThread {
public:
    ProbeThread(QObject* parent, std::function<void()> body = {}, std::function<void()> on_finished = {})
        : KRVThread({.parent = parent, .on_finished = std::move(on_finished)}), body(std::move(body)) {}

    std::function<void()> body;
    // Written by _run on the worker thread and read after completion; it stays null if the body
    // never runs.
    Qt::HANDLE run_thread = nullptr;
    // Stays false when the system refuses to start the thread, which the refusal test checks.
    bool ran = false;

protected:
    void _run() override
    {
        run_thread = QThread::currentThreadId();
        ran = true;
        if (body)
            body();
    }
};

}  // namespace

TEST(SignalsTest, ListenersRunInOrderAndStopWhenTheirHandleDies)
{
    Signals hub;
    QStringList calls;
    auto first = hub.connect_to_on_explore_select_key([&](std::optional<QString> key) {
        calls << "first:" + key.value_or("None");
    });
    {
        // This subscription lives only inside the block. Once it is destroyed, the second listener
        // is no longer called, so the nullopt fire reaches only the first.
        auto second = hub.connect_to_on_explore_select_key([&](std::optional<QString> key) {
            calls << "second:" + key.value_or("None");
        });
        hub.on_explore_select_key(QString("a.csv"));
    }
    hub.on_explore_select_key(std::nullopt);
    // Listeners are called in the order they were connected.
    EXPECT_EQ(calls, (QStringList{"first:a.csv", "second:a.csv", "first:None"}));
}

TEST(SignalsTest, ListenerMayFireAndUnsubscribeDuringACall)
{
    Signals hub;
    QStringList calls;
    // Starts empty and is assigned below. The quick listener resets it before the hub reaches the
    // late listener, so "late" must never be recorded.
    Subscription late;
    Subscription quick = hub.connect_to_on_quick_load([&] {
        calls << "quick";
        // Firing a different signal from inside a listener runs that signal's listeners at once,
        // before the outer call goes on.
        hub.on_explore_select_key(std::nullopt);  // re-entrant fire
        late.reset();                              // disconnect a listener not called yet
    });
    late = hub.connect_to_on_quick_load([&] { calls << "late"; });
    auto keys = hub.connect_to_on_explore_select_key([&](std::optional<QString>) { calls << "key"; });

    hub.on_quick_load();
    EXPECT_EQ(calls, (QStringList{"quick", "key"}));
}

TEST(SignalsTest, HandleOutlivingTheHubIsHarmless)
{
    Subscription handle;
    {
        Signals hub;
        handle = hub.connect_to_on_settings([] {});
    }
    // Resetting a subscription after its hub has been destroyed must not crash; reaching SUCCEED
    // is the whole check.
    handle.reset();
    SUCCEED();
}

TEST(ThreadManagerTest, CompletionRunsOnTheUserInterfaceThreadAfterTheBody)
{
    ThreadManager manager;
    QWidget parent;
    auto* thread = new ProbeThread(&parent);
    bool body_seen_by_completion = false;
    Qt::HANDLE completion_thread = nullptr;
    bool done = false;
    // The template argument lets the completion take a ProbeThread* directly instead of a
    // KRVThread*.
    manager.start_dynamic_thread<ProbeThread>(thread, [&](ProbeThread* t) {
        body_seen_by_completion = t->ran;
        completion_thread = QThread::currentThreadId();
        // The body must have run on a different thread from the one the completion runs on.
        EXPECT_NE(t->run_thread, QThread::currentThreadId());
        done = true;
    });
    // The completion comes later through the event loop, so the test waits for it rather than
    // checking at once.
    ASSERT_EVENTUALLY(done, 5000);
    EXPECT_TRUE(body_seen_by_completion);
    EXPECT_EQ(completion_thread, qApp->thread()->currentThreadId());
    ASSERT_EVENTUALLY((manager.running_count()) == (0), 5000);
}

TEST(ThreadManagerTest, ThrowingBodyIsLoggedAndTheCompletionStillRuns)
{
    LogCapture log;
    ThreadManager manager;
    QWidget parent;
    bool completed = false;
    // An exception from the body does not stop the completion from running; the exception's
    // message is logged at ERROR.
    manager.start_dynamic_thread(new ProbeThread(&parent, [] { throw std::runtime_error("disk gone"); }),
                                 [&](KRVThread*) { completed = true; });
    ASSERT_EVENTUALLY(completed, 5000);
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "disk gone"));
}

TEST(ThreadManagerTest, ThrowingCompletionIsLoggedAndNothingEscapes)
{
    LogCapture log;
    ThreadManager manager;
    QWidget parent;
    // An exception thrown by the completion itself is caught and logged, and the thread still
    // drops out of running_count.
    manager.start_dynamic_thread(new ProbeThread(&parent), [&](KRVThread*) { throw std::logic_error("bad reply"); });
    ASSERT_EVENTUALLY(log.contains(LogLevel::ERROR, "bad reply"), 5000);
    ASSERT_EVENTUALLY((manager.running_count()) == (0), 5000);
}

TEST(ThreadManagerTest, CompletionIsSkippedWhenTheParentIsGone)
{
    ThreadManager manager;
    auto* parent = new QWidget;
    std::atomic<bool> release{false};
    bool completed = false;
    // The body spins until release is set, which keeps the thread running while its parent is
    // deleted.
    manager.start_dynamic_thread(new ProbeThread(parent, [&] { while (!release) std::this_thread::yield(); }),
                                 [&](KRVThread*) { completed = true; });
    delete parent;  // the thread is still running: it must survive its parent
    release = true;
    ASSERT_EVENTUALLY((manager.running_count()) == (0), 5000);
    // The short wait gives a queued completion the chance to arrive. None may arrive, because the
    // parent is gone.
    QTest::qWait(20);
    EXPECT_FALSE(completed);
}

TEST(ThreadManagerTest, DestroyingTheManagerWaitsForRunningThreads)
{
    std::atomic<bool> finished{false};
    {
        ThreadManager manager;
        // This thread has no parent. The manager's destructor must block until the 50 ms sleep
        // ends, so finished is already true right after the block.
        manager.start_dynamic_thread(new ProbeThread(nullptr, [&] {
            QThread::msleep(50);
            finished = true;
        }), [](KRVThread*) {});
    }
    EXPECT_TRUE(finished);
}

TEST(ThreadManagerTest, StopWaitsForTheThreadsAndDropsTheirCompletions)
{
    ThreadManager manager;
    std::atomic<bool> finished{false};
    int completions = 0;
    // One thread done with its completion queued, one still running.
    manager.start_dynamic_thread(new ProbeThread(nullptr), [&](KRVThread*) { ++completions; });
    // wait_for_all returns once the first body has ended, while its completion is still queued in
    // the event loop.
    manager.wait_for_all();
    manager.start_dynamic_thread(new ProbeThread(nullptr, [&] {
        QThread::msleep(50);
        finished = true;
    }), [&](KRVThread*) { ++completions; });
    // stop waits for the sleeping thread to end and drops both completions, the one already queued
    // and the one still to come. The qWait gives them a chance to arrive, which they must not
    // take.
    manager.stop();
    EXPECT_TRUE(finished);
    EXPECT_EQ(manager.running_count(), 0);
    QTest::qWait(20);
    EXPECT_EQ(completions, 0);

    // The manager goes on serving.
    manager.start_dynamic_thread(new ProbeThread(nullptr), [&](KRVThread*) { ++completions; });
    // After stop, the manager still accepts new threads, and their completions run as usual.
    ASSERT_EVENTUALLY(completions == 1, 5000);
}

// Quitting: a thread that cannot be interrupted is not waited for past the bound, and nothing
// of it runs afterwards; one that looks at the stop request ends and is waited for.
TEST(ThreadManagerTest, StopWithinWaitsAtMostTheBoundAndLeavesWhatStillRuns)
{
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        bool heeds_stop;
        int left;
    } cases[] = {{"body that heeds the stop request", true, 0}, {"body blocked for 3 s", false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadManager manager;
        // Both flags are shared and captured by value, so neither the body nor on_finished refers
        // to this iteration's locals.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto own_completion = std::make_shared<bool>(false);
        int completions = 0;
        manager.start_dynamic_thread(new ProbeThread(nullptr), [&](KRVThread*) { ++completions; });
        manager.wait_for_all();  // one done, its completion queued
        manager.start_dynamic_thread(
            new ProbeThread(
                nullptr,
                [heeds_stop = c.heeds_stop, finished] {
                    QElapsedTimer blocked;
                    blocked.start();
                    // Loops in 5 ms steps until 3 seconds have passed or, when heeds_stop is set,
                    // until the stop request is seen.
                    while (blocked.elapsed() < 3000 &&
                           !(heeds_stop && QThread::currentThread()->isInterruptionRequested()))
                        QThread::msleep(5);
                    *finished = true;
                },
                [own_completion] { *own_completion = true; }),
            [&](KRVThread*) { ++completions; });
        // left_running is a static count shared across all managers, so the expected value is
        // measured from its value before this case.
        const int left_before = ThreadManager::left_running();

        QElapsedTimer clock;
        clock.start();
        // The bound is 300 ms. The 1 s limit on elapsed time proves that a body ignoring the stop
        // is not waited for its full 3 seconds.
        EXPECT_EQ(manager.stop_within(300ms), c.left);
        EXPECT_LT(clock.elapsed(), 1000) << "waited past the bound";
        EXPECT_EQ(manager.running_count(), 0);
        EXPECT_EQ(ThreadManager::left_running(), left_before + c.left);
        // Right after stop_within returns, only the body that heeds the stop has finished.
        EXPECT_EQ(finished->load(), c.heeds_stop);

        // The abandoned body is then allowed to run to its end. Neither the manager's completion
        // nor the thread's own on_finished may run afterwards.
        ASSERT_EVENTUALLY(finished->load(), 5000);
        QTest::qWait(50);
        EXPECT_EQ(completions, 0);
        EXPECT_FALSE(*own_completion);
    }
}

// A thread its owner gives up counts among those left running (the application then ends without
// its exit handlers) only until it has finished; then it deletes itself. One the system refused
// to start never runs: it is not counted, and deletes itself at once.
TEST(ThreadManagerTest, AnAbandonedThreadCountsAsLeftRunningUntilItFinishesAndThenDeletesItself)
{
    enum class State { RUNNING, FINISHED, NEVER_STARTED };
    const struct {
        const char* name;
        State state;
    } cases[] = {{"abandoned while it runs", State::RUNNING},
                 {"abandoned once finished", State::FINISHED},
                 {"abandoned after the system refused its start", State::NEVER_STARTED}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto release = std::make_shared<std::atomic<bool>>(false);
        bool completed = false;
        // The QPointer turns null once the thread deletes itself, which is how the test detects
        // the self-deletion.
        QPointer<ProbeThread> thread = new ProbeThread(
            nullptr,
            [release] {
                while (!release->load())
                    QThread::msleep(2);
            },
            [&completed] { completed = true; });
        const int left_before = ThreadManager::left_running();
        if (c.state == State::NEVER_STARTED) {
            // While this Refusal object exists, the start is refused and launch returns false.
            const ThreadStart::Refusal refusal(1);
            ASSERT_FALSE(thread->launch());
        } else {
            thread->start();
        }
        if (c.state == State::FINISHED) {
            *release = true;
            ASSERT_TRUE(thread->wait(5000));
        }
        // on_finished is cleared before the thread is abandoned, so completed must stay false in
        // all three cases.
        thread->on_finished = {};
        ThreadManager::abandon(thread.data());
        // Only a thread that is still running counts as left running. A finished thread, or one
        // that never started, adds nothing.
        EXPECT_EQ(ThreadManager::left_running(), left_before + (c.state == State::RUNNING ? 1 : 0));

        *release = true;
        // Once released, a running body finishes. In every case the thread then deletes itself,
        // and the count returns to its earlier value.
        ASSERT_EVENTUALLY(thread.isNull(), 5000);
        EXPECT_EQ(ThreadManager::left_running(), left_before);
        EXPECT_FALSE(completed);
    }
}

TEST(ThreadManagerTest, StartedThreadCallsOnFinishedOnTheUserInterfaceThread)
{
    QWidget parent;
    Qt::HANDLE finished_on = nullptr;
    // This thread lives on the stack and is started directly with start(), not through a manager.
    // Its on_finished must still run on the application thread.
    ProbeThread thread(&parent, {}, [&] { finished_on = QThread::currentThreadId(); });
    thread.start();
    ASSERT_EVENTUALLY(finished_on != nullptr, 5000);
    EXPECT_EQ(finished_on, qApp->thread()->currentThreadId());
}

// A thread the system refuses to start: its body never runs, the answer of _not_started() is what
// the completion sees (the manager's callback, or on_finished after launch()), on the user-interface
// thread and after the call that started it; quitting does not wait for it.
TEST(ThreadManagerTest, AThreadThatCannotStartStillGetsItsCompletionWithItsAnswer)
{
    // The Refusal lasts for the whole test, so every start in the three blocks is refused; the
    // last checks confirm that three starts were attempted.
    const ThreadStart::Refusal refusal(1);
    QWidget parent;
    LogCapture log;
    {
        SCOPED_TRACE("the thread manager");
        ThreadManager manager;
        auto* thread = new ProbeThread(&parent);
        std::optional<korvanecore::OPResult> answer;
        // ran starts as true, so a false value afterwards proves that the completion ran and saw a
        // body that never ran.
        bool ran = true;
        manager.start_dynamic_thread<ProbeThread>(thread, [&](ProbeThread* t) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            ran = t->ran;
            answer = t->op_result;
        });
        // The completion is queued rather than called inside start_dynamic_thread, and the thread
        // still counts as running until the completion arrives.
        EXPECT_FALSE(answer);  // not inside the call that started it
        EXPECT_EQ(manager.running_count(), 1);
        ASSERT_EVENTUALLY(answer.has_value(), 5000);
        EXPECT_FALSE(ran);
        EXPECT_FALSE(answer->success);
        // The completion sees the op_result set by _not_started: a failure carrying this message.
        EXPECT_EQ(answer->msg, "There is not enough memory to start the work");
        EXPECT_EQ(manager.running_count(), 0);
    }
    {
        SCOPED_TRACE("launch() with on_finished");
        bool finished = false;
        ProbeThread thread(&parent, {}, [&] { finished = true; });
        // launch returns false at once, and on_finished arrives later from the event loop.
        EXPECT_FALSE(thread.launch());
        EXPECT_FALSE(finished);
        ASSERT_EVENTUALLY(finished, 5000);
        EXPECT_FALSE(thread.ran);
        ASSERT_TRUE(thread.op_result);
        EXPECT_FALSE(thread.op_result->success);
    }
    {
        SCOPED_TRACE("quitting while its completion is queued");
        ThreadManager manager;
        manager.start_dynamic_thread<ProbeThread>(new ProbeThread(&parent), [](ProbeThread*) {
            ADD_FAILURE() << "completion after quitting";
        });
        QElapsedTimer clock;
        clock.start();
        // stop_within returns 0 quickly because a thread that never started is not waited for. Its
        // queued completion is dropped, which processEvents then confirms.
        EXPECT_EQ(manager.stop_within(std::chrono::milliseconds(5000)), 0);
        EXPECT_LT(clock.elapsed(), 1000);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(refusal.starts(), 3);
    // Each refused start is also logged at ERROR.
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "The system refused a thread: its work did not start"));
}

TEST(ThreadManagerTest, InlinePolicyRunsInTheTestsOrder)
{
    // In DEFERRED mode, started threads are queued instead of run. run(i) runs the pending thread
    // at that index, body and completion together, so the test chooses the order.
    InlineThreadManager manager(InlineThreadManager::Mode::DEFERRED);
    QStringList order;
    manager.start_dynamic_thread(new ProbeThread(nullptr, [&] { order << "body1"; }), [&](KRVThread*) { order << "done1"; });
    manager.start_dynamic_thread(new ProbeThread(nullptr, [&] { order << "body2"; }), [&](KRVThread*) { order << "done2"; });
    ASSERT_EQ(manager.pending(), 2);
    manager.run(1);
    manager.run(0);
    EXPECT_EQ(order, (QStringList{"body2", "done2", "body1", "done1"}));
}

TEST(AppStateTest, ReadyNodeIsSafeToReadFromWorkerThreads)
{
    AppState state;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // A reader thread reads the ready node in a loop while the main thread replaces it
            // 2000 times; the reader only touches the copy it received.
            auto node = state.current_ready_node();
            if (node)
                (void)node->instance_id.size();
        }
    });
    for (int i = 0; i < 2000; ++i)
        state.set_current_ready_node(std::make_shared<korvanecore::CloudNode>(QString::number(i), "n"));
    stop = true;
    reader.join();
    ASSERT_TRUE(state.current_ready_node());
    // The last node set is the one kept: i runs from 0 to 1999.
    EXPECT_EQ(state.current_ready_node()->instance_id, "1999");
}
