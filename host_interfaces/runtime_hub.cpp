#include "host_interfaces/runtime_hub.h"

#include "host_interfaces/common_widgets.h"

#include <QThread>

using korvanecore::CloudNode;

ThreadManager::ThreadManager(QObject* parent) : QObject(parent) {}

ThreadManager::~ThreadManager()
{
    // A running QThread must never be destroyed.
    for (KRVThread* thread : _threads) {
        thread->wait();
        delete thread;
    }
}

void ThreadManager::_start(KRVThread* thread, Callback callback)
{
    _threads.insert(thread);
    QObject::connect(thread, &QThread::finished, this, [this, thread, callback = std::move(callback)] {
        thread->wait();
        _threads.erase(thread);
        _complete(thread, callback);
        delete thread;
    }, Qt::QueuedConnection);
    thread->start();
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
    for (KRVThread* thread : _threads)
        thread->wait();
}

int ThreadManager::running_count() const
{
    return static_cast<int>(_threads.size());
}

AppState::AppState() : thread_manager(std::make_shared<ThreadManager>()) {}

AppState::~AppState() = default;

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
