/*
 * Stands in for the API manager: tests queue replies, op results, create_worker failures and
 * exceptions, and every request is recorded before it is answered. One mutex guards all queues and
 * logs. A condition variable serves both the gate, where requests wait while it is closed, and
 * wait_for_held, which tells the test how many requests wait there. get_response answers by
 * request name, first from that name's queue, then from a handler called outside the lock.
 */
#include "tests/support/scripted_api_manager.h"

#include <chrono>
#include <stdexcept>

using namespace korvanecore;

namespace {
OPResult _take_front(std::deque<OPResult>& queue)
{
    OPResult front = std::move(queue.front());
    queue.pop_front();
    return front;
}
}  // namespace

CreateWorkerResult ScriptedAPIManager::create_worker(std::shared_ptr<CloudNode> node)
{
    std::lock_guard lock(_mutex);
    ++_create_worker_calls;
    // A queued failure is used up by one call and gives no client; only successful calls take the
    // next worker number, so ids run "worker-1", "worker-2", and so on.
    if (!_worker_failures.empty()) {
        return {.client = nullptr, .worker_id = {}, .op_result = _take_front(_worker_failures)};
    }
    const QString id = QString("worker-%1").arg(_next_worker++);
    return {.client = std::make_shared<WebSocketClient>(id, node), .worker_id = id, .op_result = OPResult::ok()};
}

void ScriptedAPIManager::_pass_gate(std::unique_lock<std::mutex>& lock)
{
    if (_gate_open)
        return;
    // notify_all wakes wait_for_held so it sees the new count; the wait then releases the mutex,
    // letting other requests reach the gate and the test open it.
    ++_held;
    _cv.notify_all();
    _cv.wait(lock, [this] { return _gate_open; });
    --_held;
}

ScriptedAPIManager::Response ScriptedAPIManager::get_response(const RpcRequest& request,
                                                              std::shared_ptr<WebSocketClient> socket_link)
{
    std::unique_lock lock(_mutex);
    // The calling thread's id is kept so that a test can check which thread sent the request.
    _sent.push_back({request, socket_link, QThread::currentThreadId()});
    _pass_gate(lock);
    // Scripted throws come after the gate and before any reply, so a throw does not use up a
    // queued reply or op result.
    _throw_if_scripted();
    const QString name = request_name(request);
    auto& queue = _replies[name];
    if (!queue.empty()) {
        Response reply = queue.front();
        queue.pop_front();
        return reply;
    }
    auto handler = _handlers.find(name);
    if (handler == _handlers.end())
        return nullptr;
    // The handler is copied and called after unlocking, so it can call back into this manager or
    // block without holding up other requests.
    Handler h = handler->second;
    lock.unlock();
    return h(request);
}

OPResult ScriptedAPIManager::get_op_result(const RpcRequest& request, std::shared_ptr<WebSocketClient> socket_link)
{
    std::unique_lock lock(_mutex);
    _sent.push_back({request, socket_link, QThread::currentThreadId()});
    _pass_gate(lock);
    _throw_if_scripted();
    // When nothing is queued, the caller gets a failed result rather than an exception.
    if (_op_results.empty())
        return OPResult::failed("No scripted result");
    return _take_front(_op_results);
}

void ScriptedAPIManager::_throw_if_scripted()
{
    if (_throws.empty())
        return;
    const QString what = _throws.front();
    _throws.pop_front();
    throw std::runtime_error(what.toStdString());
}

void ScriptedAPIManager::kill_worker(std::shared_ptr<CloudNode> node, const QString& worker_id)
{
    std::lock_guard lock(_mutex);
    _killed.push_back(worker_id);
    _killed_nodes.push_back(std::move(node));
}

void ScriptedAPIManager::cancel_request(const QString& request_id)
{
    std::lock_guard lock(_mutex);
    _cancelled.push_back(request_id);
}

std::vector<QString> ScriptedAPIManager::cancelled_requests() const
{
    std::lock_guard lock(_mutex);
    return _cancelled;
}

void ScriptedAPIManager::queue_reply(const QString& request_name, Response reply)
{
    std::lock_guard lock(_mutex);
    _replies[request_name].push_back(std::move(reply));
}

void ScriptedAPIManager::set_handler(const QString& request_name, Handler handler)
{
    std::lock_guard lock(_mutex);
    _handlers[request_name] = std::move(handler);
}

void ScriptedAPIManager::queue_op_result(OPResult result)
{
    std::lock_guard lock(_mutex);
    _op_results.push_back(std::move(result));
}

void ScriptedAPIManager::fail_next_create_worker(OPResult result)
{
    std::lock_guard lock(_mutex);
    _worker_failures.push_back(std::move(result));
}

void ScriptedAPIManager::throw_on_next_response(QString what)
{
    std::lock_guard lock(_mutex);
    _throws.push_back(std::move(what));
}

void ScriptedAPIManager::close_gate()
{
    std::lock_guard lock(_mutex);
    _gate_open = false;
}

void ScriptedAPIManager::open_gate()
{
    {
        std::lock_guard lock(_mutex);
        _gate_open = true;
    }
    // The notify comes after the lock is released, so the woken waiters can take the mutex at
    // once.
    _cv.notify_all();
}

bool ScriptedAPIManager::wait_for_held(int count, int timeout_ms)
{
    std::unique_lock lock(_mutex);
    // Returns false on timeout; the predicate is checked again on each notify from _pass_gate.
    return _cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return _held >= count; });
}

std::vector<ScriptedAPIManager::Sent> ScriptedAPIManager::sent() const
{
    std::lock_guard lock(_mutex);
    return _sent;
}

int ScriptedAPIManager::create_worker_calls() const
{
    std::lock_guard lock(_mutex);
    return _create_worker_calls;
}

std::vector<QString> ScriptedAPIManager::killed_workers() const
{
    std::lock_guard lock(_mutex);
    return _killed;
}

std::vector<std::shared_ptr<CloudNode>> ScriptedAPIManager::killed_worker_nodes() const
{
    std::lock_guard lock(_mutex);
    return _killed_nodes;
}
