#include "host_interfaces/runtime_hub.h"

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/thread_order.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

#include <mutex>
#include <utility>
#include <vector>

using korvanecore::CloudNode;

ThreadManager::ThreadManager(QObject* parent) : QObject(parent) {}

ThreadManager::~ThreadManager()
{
    stop();
}

void ThreadManager::stop()
{
    // A running QThread must never be destroyed.
    const std::set<KRVThread*> threads = std::exchange(_threads, {});
    for (KRVThread* thread : threads) {
        thread->wait();
        thread_order::acquire(thread);
        delete thread;
    }
    // The queued completions of the threads just deleted.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

namespace {

// The threads left running (stop_within, leave_running): never deleted, kept where a leak check
// finds them (lists that are never destroyed, so they still hold them at exit).
std::mutex g_left_mutex;
std::vector<KRVThread*>& g_left_running = *new std::vector<KRVThread*>;
// The abandoned threads that have not finished yet.
std::set<KRVThread*>& g_abandoned = *new std::set<KRVThread*>;

}  // namespace

int ThreadManager::stop_within(QDeadlineTimer deadline)
{
    for (KRVThread* thread : _threads)
        thread->requestInterruption();
    std::vector<KRVThread*> left;
    for (KRVThread* thread : _threads)
        if (!thread->wait(deadline))
            left.push_back(thread);
    for (KRVThread* thread : left) {
        _threads.erase(thread);
        // Its completion never runs: neither the manager's nor the thread's own.
        QObject::disconnect(thread, nullptr, this, nullptr);
        thread->on_finished = {};
        leave_running(thread);
    }
    stop();
    return static_cast<int>(left.size());
}

void ThreadManager::leave_running(KRVThread* thread)
{
    std::lock_guard lock(g_left_mutex);
    g_left_running.push_back(thread);
}

void ThreadManager::abandon(KRVThread* thread)
{
    {
        std::lock_guard lock(g_left_mutex);
        g_abandoned.insert(thread);
    }
    // Called on the thread itself as it finishes.
    QObject::connect(thread, &QThread::finished, [thread] {
        std::lock_guard lock(g_left_mutex);
        g_abandoned.erase(thread);
    });
    // Queued to the user-interface thread (the thread object lives there).
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (!thread->isRunning()) {
        // Finished before the connections were made (once more if after: both are harmless), or
        // never started (the system refused it): it never emits finished.
        {
            std::lock_guard lock(g_left_mutex);
            g_abandoned.erase(thread);
        }
        thread->deleteLater();
    }
}

int ThreadManager::left_running()
{
    std::lock_guard lock(g_left_mutex);
    return static_cast<int>(g_left_running.size() + g_abandoned.size());
}

void ThreadManager::_start(KRVThread* thread, Callback callback)
{
    _threads.insert(thread);
    const auto finished = [this, thread, callback = std::move(callback)] {
        if (_threads.erase(thread) == 0)
            return;  // stopped: deleted already
        thread->wait();  // (at once for a thread that never started)
        thread_order::acquire(thread);
        _complete(thread, callback);
        delete thread;
    };
    QObject::connect(thread, &QThread::finished, this, finished, Qt::QueuedConnection);
    // A thread the system refused has its answer already: its completion runs all the same.
    if (!thread->_start_or_answer())
        QMetaObject::invokeMethod(this, finished, Qt::QueuedConnection);
}

void ThreadManager::_complete(KRVThread* thread, const Callback& callback)
{
    if (thread->parent_gone() || !callback)
        return;
    try {
        callback(thread);
    } catch (...) {
        thread->logger.error("Thread completion failed", true);
    }
}

void ThreadManager::wait_for_all()
{
    for (KRVThread* thread : _threads) {
        thread->wait();
        thread_order::acquire(thread);
    }
}

int ThreadManager::running_count() const
{
    return static_cast<int>(_threads.size());
}

AppState::AppState() : thread_manager(std::make_shared<ThreadManager>()) {}

AppState::~AppState()
{
    if (thread_manager)
        thread_manager->stop();
}

std::shared_ptr<CloudNode> AppState::current_ready_node() const
{
    std::lock_guard lock(_node_mutex);
    return _current_ready_node;
}

void AppState::set_current_ready_node(std::shared_ptr<CloudNode> node)
{
    std::lock_guard lock(_node_mutex);
    _current_ready_node = std::move(node);
}
