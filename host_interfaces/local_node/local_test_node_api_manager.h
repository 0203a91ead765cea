#pragma once
// The worker of the local test node: answers node requests from the node's folder on this
// machine instead of a remote worker process.

#include "host_interfaces/korvanecore/rpc_hub.h"

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace local_node {

class NodeDatabaseService;
class NodeService;

// Serves, for a LocalTestCloudNode, from its root_dir, through one NodeService per family of
// requests (NodeFileService: node-file listings, previews, folder creation; NodeDatabaseService:
// connection tests and query previews of the database kinds). The first service
// that serves a request answers it; every other request or configuration kind gets a failed
// op_result naming both. Every path is confined to the node's folder (NodePathResolver); a
// refused path is a failed op_result.
//
// Thread-safe: any number of threads may call it at once, also with the same worker.
class LocalTestNodeAPIManager : public korvanecore::APIManager {
public:
    LocalTestNodeAPIManager();
    ~LocalTestNodeAPIManager() override;

    korvanecore::CreateWorkerResult create_worker(std::shared_ptr<korvanecore::CloudNode> node) override;
    // Never null: a failure is a reply whose op_result failed, of the request's reply type.
    std::shared_ptr<korvanecore::RpcResponse> get_response(
        const korvanecore::RpcRequest& request, std::shared_ptr<korvanecore::WebSocketClient> socket_link) override;
    korvanecore::OPResult get_op_result(const korvanecore::RpcRequest& request,
                                        std::shared_ptr<korvanecore::WebSocketClient> socket_link) override;
    // Forgets the worker; later requests on its connection fail.
    void kill_worker(std::shared_ptr<korvanecore::CloudNode> node, const QString& worker_id) override;
    // Every service stops its running answers; later requests get a failed op_result.
    void stop_all() override;
    // Every service ends the answer of that request (or refuses it when it comes later).
    void cancel_request(const QString& request_id) override;
    bool stopped() const;

    // Workers created and not killed.
    int live_worker_count() const;
    bool is_worker_live(const QString& worker_id) const;

    // A fixed seed makes RANDOM samples repeatable; absent (the default) draws a new seed
    // for every request.
    void set_random_seed(std::optional<quint64> seed);

    // The time limit of every database statement (NodeDatabaseService); any thread.
    void set_statement_time_limit_seconds(int seconds);
    int statement_time_limit_seconds() const;

private:
    quint64 _next_seed();

    std::vector<std::unique_ptr<NodeService>> _services;  // fixed after construction
    NodeDatabaseService* _database_service = nullptr;     // one of _services
    mutable std::mutex _mutex;
    QSet<QString> _live_workers;
    std::optional<quint64> _random_seed;
    bool _stopped = false;
};

}  // namespace local_node
