/*
 * Caches one worker connection per ready cloud node, shared across threads. get looks the node up
 * under _mutex and, on a miss, takes _creation_mutex, looks again, and only then asks the API
 * manager to create a worker, storing it under _mutex. The other members read or prune the map
 * under _mutex alone, so a creation in progress never blocks them.
 */
#include "scout_base/worker_connection_cache.h"

#include "host_interfaces/runtime_hub.h"

#include <vector>

using korvanecore::APIManager;
using korvanecore::Logger;

WorkerConnectionCache::WorkerConnectionCache(std::shared_ptr<APIManager> rpc_hub, AppState* runtime_hub,
                                             Logger logger)
    : _rpc_hub(std::move(rpc_hub)), _runtime_hub(runtime_hub), _logger(std::move(logger))
{
}

WorkerConnectionCache::Lookup WorkerConnectionCache::get(const QString& explorer_class_name)
{
    const auto node = _runtime_hub->current_ready_node();
    // user_error marks this one as something the user must act on by selecting a node, unlike a
    // failed creation.
    if (!node)
        return {.error = "You must select a cloud node for this operation", .user_error = true};

    // _mutex is held only for the find and the log line and is released when the lambda returns,
    // so a cache hit never waits on a creation.
    auto cached = [&]() -> Client {
        std::lock_guard lock(_mutex);
        auto found = _clients.find(node->instance_id);
        if (found == _clients.end())
            return nullptr;
        _logger.debug("Using existing worker for node : " + node->instance_id + " - worker_id: " +
                      found->second->worker_id + " - explorer : " + explorer_class_name);
        return found->second;
    };

    if (Client client = cached())
        return {.client = client};

    // Held until get returns, through create_worker and the store, so a second miss waits until
    // the first connection is in the map.
    std::unique_lock creation(_creation_mutex);
    // Another thread may have created it while this one waited.
    if (Client client = cached())
        return {.client = client};

    auto result = _rpc_hub->create_worker(node);
    if (result.op_result.error() || !result.client) {
        // A reported error gives its message; an error without a message, or a success without a
        // client, falls back to NO_CONNECTION.
        const QString reason = result.op_result.error() ? result.op_result.msg.value_or(QString()) : QString();
        return {.error = reason.isEmpty() ? NO_CONNECTION : reason};
    }

    _logger.debug("New worker for node : " + node->instance_id + " - worker_id: " + result.client->worker_id +
                  " - explorer : " + explorer_class_name);
    std::lock_guard lock(_mutex);
    _clients[node->instance_id] = result.client;
    return {.client = result.client};
}

void WorkerConnectionCache::remove_not_ready()
{
    std::lock_guard lock(_mutex);
    std::vector<QString> gone;
    // Ids are collected first and erased afterwards, so the map is never changed while it is being
    // iterated.
    for (const auto& [instance_id, client] : _clients)
        if (!client->node || !client->node->ready)
            gone.push_back(instance_id);
    for (const QString& instance_id : gone)
        _clients.erase(instance_id);
}

std::map<QString, WorkerConnectionCache::Client> WorkerConnectionCache::items() const
{
    std::lock_guard lock(_mutex);
    return _clients;
}

bool WorkerConnectionCache::contains(const QString& instance_id) const
{
    std::lock_guard lock(_mutex);
    return _clients.count(instance_id) > 0;
}

std::size_t WorkerConnectionCache::size() const
{
    std::lock_guard lock(_mutex);
    return _clients.size();
}
