#pragma once
// The local test node's databases: connection tests and query previews for the database kinds,
// answered for real through Qt SQL.

#include "host_interfaces/local_node/node_service.h"
#include "host_interfaces/local_node/read_only_sql_session.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace local_node {

// - TestRelationalConnRequest with a database configuration: connects (read-only, with a
//   connect time-out) and runs a trivial query; success names the database, a failure carries
//   the driver's text in msg and where it tried in details.
// - PreviewRequest with a database configuration: runs its sql_query, one statement, sampled in
//   SQL with sampling_method TOP, BOTTOM, RANDOM or ALL in any case (absent: TOP) and sample_size
//   rows (absent: 1000); csv_str, selection_stats, column_kinds and empty_texts as SqlSampler
//   describes.
//   When the total is not a count (an estimate, or a lower bound), the successful reply's
//   op_result.msg says so.
//   A statement the sampler does not preview fails with NotPreviewableError's text (the
//   read-only message for one that writes or returns no rows; the database's own reason for one
//   that returns rows and that it refused read-only), and a sample past 256 MB with the text
//   that says so.
// Where each kind connects, and which kinds the node has no server for, is sql_target_for's.
// Each request opens its own connection on the caller's thread and closes it before answering;
// what read-only covers, and what only the account's privileges govern, is ReadOnlySqlSession's.
// No message or log line holds a password.
// Every statement has the service's time limit; one past it ends the request with "... did not
// finish within N s". stop_all() cancels the running statements on their servers; cancel(id)
// those of the preview sent with that request_id ("The query was cancelled"), or refuses it when
// it comes later.
class NodeDatabaseService : public NodeService {
public:
    static constexpr qint64 DEFAULT_SAMPLE_ROWS = 1000;
    static constexpr int DEFAULT_STATEMENT_TIME_LIMIT_SECONDS = ReadOnlySqlSession::DEFAULT_STATEMENT_TIME_LIMIT_SECONDS;

    // Any thread; applies to the requests that start afterwards (at least 1 s).
    void set_statement_time_limit_seconds(int seconds);
    int statement_time_limit_seconds() const { return _statement_time_limit_seconds; }

    bool serves(const korvanecore::RpcRequest& request) const override;
    void answer(const korvanecore::RpcRequest& request, korvanecore::RpcResponse& reply,
                const NodeRequestContext& context) override;
    void stop_all() override;
    void cancel(const QString& request_id) override;

private:
    // Cancels of requests not under way that are kept, the latest ones.
    static constexpr size_t MAX_EARLY_CANCELS = 256;

    // Runs `work` on a new session that stop_all() and cancel(request_id) can reach while it
    // lives. Throws SqlError; SqlInterrupted also when the session ended a statement that `work`
    // read to its end.
    void _with_session(const SqlTarget& target, const std::optional<QString>& request_id,
                       const std::function<void(ReadOnlySqlSession&)>& work);

    std::atomic<int> _statement_time_limit_seconds{DEFAULT_STATEMENT_TIME_LIMIT_SECONDS};
    std::mutex _mutex;
    std::map<ReadOnlySqlSession*, std::optional<QString>> _running;  // with their request ids
    std::deque<QString> _cancelled;  // ids cancelled before their request came
    bool _stopped = false;
};

}  // namespace local_node
