#pragma once
// One explorer's worker connections, keyed by cloud node instance id.

#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/socket_link.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

class AppState;

// Safe from any thread. Held by the explorer and by the worker threads that look up
// connections, so it stays valid while such a thread runs even if the explorer is gone.
// At most one connection per node: a look-up that misses while another thread is creating
// the worker for the same node waits for that creation and then uses its connection.
class WorkerConnectionCache {
public:
    using Client = std::shared_ptr<korvanecore::WebSocketClient>;

    // The error of a creation that gave no connection and no reason of its own (also one
    // that reported success).
    static inline const QString NO_CONNECTION = QStringLiteral("The connection to the node's worker could not be made");

    // What a look-up gave: the connection, or the text to show and whether the user must act.
    struct Lookup {
        Client client;
        std::optional<QString> error;
        bool user_error = false;
    };

    WorkerConnectionCache(std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                          korvanecore::Logger logger);

    // The connection of the currently ready node, created (and cached) when missing.
    // `explorer_class_name` goes into the debug lines.
    Lookup get(const QString& explorer_class_name);

    // Drops the connections whose node is no longer ready (they are not closed).
    void remove_not_ready();

    // A copy of the map.
    std::map<QString, Client> items() const;
    bool contains(const QString& instance_id) const;
    std::size_t size() const;

private:
    std::shared_ptr<korvanecore::APIManager> _rpc_hub;
    AppState* _runtime_hub;
    korvanecore::Logger _logger;

    mutable std::mutex _mutex;   // guards _clients; never held across create_worker
    std::mutex _creation_mutex;  // one worker creation at a time
    std::map<QString, Client> _clients;
};
