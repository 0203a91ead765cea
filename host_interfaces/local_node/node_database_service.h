#pragma once
// The local test node's databases: connection tests and query previews for the database kinds,
// answered for real through Qt SQL.

#include "host_interfaces/local_node/node_service.h"

namespace local_node {

// - TestRelationalConnRequest with a database configuration: connects (read-only, with a
//   connect time-out) and runs a trivial query; success names the database, a failure carries
//   the driver's text in msg and where it tried in details.
// - PreviewRequest with a database configuration: runs its sql_query, one statement, sampled in
//   SQL with sampling_method TOP, BOTTOM, RANDOM or ALL in any case (absent: TOP) and sample_size
//   rows (absent: 1000); csv_str and selection_stats as SqlSampler describes. When the total is
//   not a count (an estimate, or a lower bound), the successful reply's op_result.msg says so.
//   A statement that writes or returns no rows fails with NotPreviewableError's message.
// Where each kind connects, and which kinds the node has no server for, is sql_target_for's.
// Each request opens its own connection on the caller's thread and closes it before answering;
// nothing a request runs can change the database (ReadOnlySqlSession). No message or log line
// holds a password.
class NodeDatabaseService : public NodeService {
public:
    static constexpr qint64 DEFAULT_SAMPLE_ROWS = 1000;

    bool serves(const korvanecore::RpcRequest& request) const override;
    void answer(const korvanecore::RpcRequest& request, korvanecore::RpcResponse& reply,
                const NodeRequestContext& context) override;
};

}  // namespace local_node
