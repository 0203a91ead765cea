/*
 * Answers connection tests and query previews for relational connection configurations. answer()
 * resolves the SqlTarget and hands test_connection() or preview() a WithSession callback that
 * leads to _with_session(). _with_session() opens a ReadOnlySqlSession, runs the work on it, and
 * holds it in _running while it lives, so stop_all() and cancel() can end its statement from
 * another thread. Every failure, whether a bad statement, bad sampling, a driver error or an
 * interruption, becomes a failed OPResult in the reply, never an exception out of answer().
 * Cancels that arrive before their request are queued in _cancelled and refuse that request when
 * it starts.
 */
#include "host_interfaces/local_node/node_database_service.h"

#include "frame/utf8_text.h"
#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_sampler.h"
#include "host_interfaces/local_node/sql_statement.h"
#include "host_interfaces/local_node/sql_target.h"
#include "host_interfaces/misc_kit.h"

#include <algorithm>
#include <stdexcept>
#include <variant>

namespace local_node {

using namespace korvanecore;

namespace {

std::shared_ptr<RelationalConnConf> relational(const std::shared_ptr<ConnConf>& conf)
{
    return std::dynamic_pointer_cast<RelationalConnConf>(conf);
}

// The text of a request the node ended itself; `what` names the request's statement.
QString interrupted_text(const QString& what, const SqlInterrupted& e)
{
    // For STOPPED the switch breaks and falls through to the last line, which lowercases `what`:
    // "The query" gives "The local test node stopped; the query was cancelled".
    switch (e.reason) {
    case StatementWatchdog::Reason::TIME_LIMIT:
        return QStringLiteral("%1 did not finish within %2 s (the local test node's time limit for a statement) and "
                              "was cancelled")
            .arg(what)
            .arg(e.limit_seconds);
    case StatementWatchdog::Reason::CANCELLED: return QStringLiteral("%1 was cancelled").arg(what);
    case StatementWatchdog::Reason::STOPPED: break;
    }
    return QStringLiteral("The local test node stopped; %1 was cancelled").arg(what.toLower());
}

using WithSession = std::function<void(const SqlTarget&, const std::optional<QString>& request_id,
                                       const std::function<void(ReadOnlySqlSession&)>&)>;

void test_connection(const SqlTarget& target, RpcResponse& reply, const WithSession& with_session)
{
    try {
        // A trivial query proves the connection works; any SqlError it throws becomes the failure
        // text, and where it tried goes in the details.
        with_session(target, std::nullopt, [](ReadOnlySqlSession& session) { session.run("SELECT 1"); });
        reply.op_result = OPResult::ok("Connected to " + target.describe());
    } catch (const SqlInterrupted& e) {
        reply.op_result = OPResult::failed(interrupted_text("The connection test", e), "Tried the " + target.describe());
    } catch (const SqlError& e) {
        reply.op_result = OPResult::failed(QString::fromUtf8(e.what()), "Tried the " + target.describe());
    }
}

// What a total that was not counted stands for.
QString estimate_note(const SqlTarget& target, const SqlStatement& statement, const CsvSample& sample)
{
    const NumberFormatUtil numbers;
    const QString total = numbers.format_int(sample.stats.total_rows);
    // The budget's count is read as milliseconds and shown in whole seconds, at least 1: 2500
    // gives 2 s, 400 gives 1 s.
    const qint64 seconds = std::max<qint64>(1, SqlSampler::DEFAULT_COUNT_BUDGET.count() / 1000);
    // There are three cases: a lower bound from a statement that runs unwrapped, which is capped
    // at UNWRAPPED_ROWS; a lower bound because counting ran out of time; or otherwise the
    // planner's estimate.
    if (sample.rows_at_least && SqlSampler::runs_as_it_stands(statement.first_keyword, target.flavour))
        return QStringLiteral("The statement gives at least %1 rows; the local test node reads the first %2 of a "
                              "statement that runs as it stands")
            .arg(total, numbers.format_int(SqlSampler::UNWRAPPED_ROWS));
    if (sample.rows_at_least)
        return QStringLiteral("The query gives at least %1 rows; counting them all took longer than %2 s").arg(total).arg(seconds);
    return QStringLiteral("The total of %1 rows is the %2 planner's estimate; counting them took longer than %3 s")
        .arg(total, flavour_name(target.flavour))
        .arg(seconds);
}

void preview(const PreviewRequest& request, const RelationalConnConf& conf, const SqlTarget& target,
             PreviewResponse& reply, quint64 random_seed, const WithSession& with_session)
{
    // The statement is parsed and the sampling checked before any connection opens, so a bad
    // request fails without touching the server.
    const auto [statement, statement_error] = single_sql_statement(conf.sql_query.value_or(QString()), target.flavour);
    if (statement_error) {
        reply.op_result = OPResult::failed(*statement_error);
        return;
    }
    const auto [sampling, sampling_error] = requested_sampling(conf, NodeDatabaseService::DEFAULT_SAMPLE_ROWS);
    if (sampling_error) {
        reply.op_result = OPResult::failed(*sampling_error);
        return;
    }
    try {
        std::optional<SqlSample> sample;
        // `sample` is filled inside the callback, and it is read below only when with_session
        // returned normally, because every failure throws.
        with_session(target, request.request_id, [&](ReadOnlySqlSession& session) {
            sample = SqlSampler().sample(session, *statement, sampling->method, sampling->rows, random_seed);
        });
        reply.csv_str = utf8_text::to_qstring(sample->csv);
        reply.selection_stats = sample->stats;
        reply.column_kinds = sample->column_kinds;
        reply.empty_texts = std::move(sample->empty_texts);
        // This is set after the stats are copied in, so the flag survives the assignment above.
        reply.selection_stats->total_rows_at_least = sample->rows_at_least;
        reply.op_result = sample->rows_exact ? OPResult::ok() : OPResult::ok(estimate_note(target, *statement, *sample));
    } catch (const NotPreviewableError& e) {
        reply.op_result = OPResult::failed(QString::fromUtf8(e.what()),
                                           (e.details().isEmpty() ? QString() : e.details() + "\n") + "On the " +
                                               target.describe());
    } catch (const SqlInterrupted& e) {
        reply.op_result = OPResult::failed(interrupted_text("The query", e), "On the " + target.describe());
    } catch (const SqlError& e) {
        reply.op_result = OPResult::failed(QString::fromUtf8(e.what()), "On the " + target.describe());
    } catch (const std::length_error& e) {
        reply.op_result = OPResult::failed(QString::fromUtf8(e.what()));
    }
}

}  // namespace

bool NodeDatabaseService::serves(const RpcRequest& request) const
{
    if (const auto* r = std::get_if<TestRelationalConnRequest>(&request))
        return relational(r->conn_conf) != nullptr;
    if (const auto* r = std::get_if<PreviewRequest>(&request))
        return relational(r->conn_conf) != nullptr;
    return false;
}

void NodeDatabaseService::answer(const RpcRequest& request, RpcResponse& reply, const NodeRequestContext& context)
{
    // The configuration is taken from any request kind that has conn_conf. answer() expects a
    // request serves() accepted, so `conf` is then not null.
    const auto conf = std::visit(
        [](const auto& r) -> std::shared_ptr<RelationalConnConf> {
            if constexpr (requires { r.conn_conf; })
                return relational(r.conn_conf);
            else
                return nullptr;
        },
        request);
    const auto [target, error] = sql_target_for(*conf, context.resolver);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    // The lambda lets the free functions reach the private _with_session() without knowing the
    // service.
    const WithSession with_session = [this](const SqlTarget& t, const std::optional<QString>& request_id,
                                            const std::function<void(ReadOnlySqlSession&)>& work) {
        _with_session(t, request_id, work);
    };
    if (const auto* r = std::get_if<PreviewRequest>(&request))
        preview(*r, *conf, *target, static_cast<PreviewResponse&>(reply), context.random_seed(), with_session);
    else
        test_connection(*target, reply, with_session);
}

void NodeDatabaseService::set_statement_time_limit_seconds(int seconds)
{
    // Zero or negative values become 1 s. The new limit is read when each session is created, so
    // running statements keep theirs.
    _statement_time_limit_seconds = std::max(1, seconds);
}

void NodeDatabaseService::stop_all()
{
    std::lock_guard lock(_mutex);
    _stopped = true;
    // The cancel goes to every registered session, and _stopped stays set, so any later session is
    // refused in _with_session().
    for (const auto& [session, request_id] : _running)
        session->cancel(StatementWatchdog::Reason::STOPPED);
}

void NodeDatabaseService::cancel(const QString& request_id)
{
    std::lock_guard lock(_mutex);
    // Only the first running session found with that id is cancelled.
    for (const auto& [session, id] : _running) {
        if (id == request_id) {
            session->cancel(StatementWatchdog::Reason::CANCELLED);
            return;
        }
    }
    // Not under way (yet): refused should it come; the oldest such ids are forgotten.
    _cancelled.push_back(request_id);
    if (_cancelled.size() > MAX_EARLY_CANCELS)
        _cancelled.pop_front();
}

void NodeDatabaseService::_with_session(const SqlTarget& target, const std::optional<QString>& request_id,
                                        const std::function<void(ReadOnlySqlSession&)>& work)
{
    // This throws when the service has stopped or the request was cancelled early. A matched early
    // cancel is consumed, so the id refuses only one request.
    const auto refuse_when_ended = [&] {  // called with the mutex held
        if (_stopped)
            throw SqlInterrupted(StatementWatchdog::Reason::STOPPED, _statement_time_limit_seconds);
        const auto cancelled = request_id ? std::find(_cancelled.begin(), _cancelled.end(), *request_id) : _cancelled.end();
        if (cancelled != _cancelled.end()) {
            _cancelled.erase(cancelled);
            throw SqlInterrupted(StatementWatchdog::Reason::CANCELLED, _statement_time_limit_seconds);
        }
    };
    {
        std::lock_guard lock(_mutex);
        // The first check happens before the session connects, so a request that has already ended
        // opens no connection.
        refuse_when_ended();
    }
    ReadOnlySqlSession session(target, _statement_time_limit_seconds);
    {
        std::lock_guard lock(_mutex);
        // The second check catches a stop or cancel that came while the session was connecting. At
        // that point the session was not yet in _running, so stop_all() and cancel() could not
        // have reached it.
        refuse_when_ended();
        _running.emplace(&session, request_id);
    }
    // The destructor removes the session from _running on every exit, exceptions included, before
    // the session itself is destroyed.
    struct Leave {
        NodeDatabaseService* service;
        ReadOnlySqlSession* session;
        ~Leave()
        {
            std::lock_guard lock(service->_mutex);
            service->_running.erase(session);
        }
    } leave{this, &session};
    try {
        // An error from a statement the session ended is reported as that interruption rather than
        // as the driver's text.
        work(session);
    } catch (const SqlError&) {
        // Whatever a statement the session ended turned into on its way up, it was the interruption.
        if (const auto reason = session.interruption())
            throw SqlInterrupted(*reason, session.statement_time_limit_seconds());
        throw;
    }
    // A cursor the session ended reads as a result that stopped early.
    if (const auto reason = session.interruption())
        throw SqlInterrupted(*reason, session.statement_time_limit_seconds());
}

}  // namespace local_node
