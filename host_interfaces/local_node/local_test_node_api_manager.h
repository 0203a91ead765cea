#pragma once
// The worker of the local test node: answers node requests from the node's folder on this
// machine instead of a remote worker process.

#include "host_interfaces/korvanecore/rpc_hub.h"

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace local_node {

// Serves, for a LocalTestCloudNode, from its root_dir:
// - GetObjectStorageMetaRequest with NodeFileConnConf: one folder level (absent or empty
//   prefix: the node's folder), folders first then by name regardless of case, at most
//   max_size entries; keys are absolute local paths; folders NOT_LOADED; hidden entries
//   left out. A starting_token is refused (listings are not paged).
// - PreviewRequest with NodeFileConnConf for CSV files: sampling_method TOP, BOTTOM,
//   RANDOM or ALL in any case (absent: TOP), sample_size rows (absent: 1000); csv_str is the
//   header and the sampled rows; selection_stats as CsvSampler describes.
// - CreateFolderRequest with NodeFileConnConf (or none): the folder and its parents.
// Every other request or configuration kind gets a failed op_result naming both. Every path
// is confined to the node's folder (NodePathResolver); a refused path is a failed op_result.
//
// Thread-safe: any number of threads may call it at once, also with the same worker.
class LocalTestNodeAPIManager : public korvanecore::APIManager {
public:
    static constexpr qint64 DEFAULT_SAMPLE_ROWS = 1000;

    LocalTestNodeAPIManager();

    korvanecore::CreateWorkerResult create_worker(std::shared_ptr<korvanecore::CloudNode> node) override;
    // Never null: a failure is a reply whose op_result failed, of the request's reply type.
    std::shared_ptr<korvanecore::RpcResponse> get_response(
        const korvanecore::RpcRequest& request, std::shared_ptr<korvanecore::WebSocketClient> socket_link) override;
    korvanecore::OPResult get_op_result(const korvanecore::RpcRequest& request,
                                        std::shared_ptr<korvanecore::WebSocketClient> socket_link) override;
    // Forgets the worker; later requests on its connection fail.
    void kill_worker(std::shared_ptr<korvanecore::CloudNode> node, const QString& worker_id) override;

    // Workers created and not killed.
    int live_worker_count() const;
    bool is_worker_live(const QString& worker_id) const;

    // A fixed seed makes RANDOM samples repeatable; absent (the default) draws a new seed
    // for every request.
    void set_random_seed(std::optional<quint64> seed);

private:
    quint64 _next_seed();

    mutable std::mutex _mutex;
    QSet<QString> _live_workers;
    std::optional<quint64> _random_seed;
};

}  // namespace local_node
