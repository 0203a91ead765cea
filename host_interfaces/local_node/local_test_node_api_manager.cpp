/*
 * Answers node requests in this process for a LocalTestCloudNode instead of a remote worker.
 * create_worker records a worker id in a set guarded by the mutex. get_response checks the
 * connection, the node, the stop flag and that worker id, then hands the request to the first
 * service that serves it, with a context built from the node's folder. Every failure, thrown ones
 * included, ends as a failed op_result on a reply of the request's own type. stop_all and
 * cancel_request pass on to every service; the mutex also guards the stop flag and the fixed seed.
 */
#include "host_interfaces/local_node/local_test_node_api_manager.h"

#include "frame/out_of_memory.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/bucket_service.h"
#include "host_interfaces/local_node/node_database_service.h"
#include "host_interfaces/local_node/node_file_service.h"
#include "host_interfaces/local_node/node_script_service.h"
#include "host_interfaces/user_settings.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <new>
#include <random>
#include <system_error>
#include <variant>

namespace local_node {

using namespace korvanecore;

namespace {

// Merges several lambdas into one visitor, so std::visit calls the lambda whose parameter matches
// the alternative the variant holds.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduction guide: lets Overloaded{...} take its base classes from the lambdas it is given.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Looks the logger up by name on each call rather than keeping one.
Logger node_logger()
{
    return log_manager_glbl.get_logger("local_test_node");
}

// An empty reply of the type that answers the request.
std::shared_ptr<RpcResponse> make_reply(const RpcRequest& request)
{
    // std::visit needs a lambda for every alternative of RpcRequest; TestRelationalConnRequest
    // gets the base RpcResponse, which carries only the op_result.
    return std::visit(Overloaded{
                          [](const PreviewRequest&) -> std::shared_ptr<RpcResponse> {
                              return std::make_shared<PreviewResponse>();
                          },
                          [](const GetObjectStorageMetaRequest&) -> std::shared_ptr<RpcResponse> {
                              return std::make_shared<GetObjectStorageMetaResponse>();
                          },
                          [](const CreateFolderRequest&) -> std::shared_ptr<RpcResponse> {
                              return std::make_shared<CreateFolderResponse>();
                          },
                          [](const ListBucketsRequest&) -> std::shared_ptr<RpcResponse> {
                              return std::make_shared<ListBucketsResponse>();
                          },
                          [](const TestRelationalConnRequest&) -> std::shared_ptr<RpcResponse> {
                              return std::make_shared<RpcResponse>();
                          },
                          [](const RunScriptRequest&) -> std::shared_ptr<RpcResponse> {
                              return std::make_shared<RunScriptResponse>();
                          },
                      },
                      request);
}

}  // namespace

// A null configuration is named in words rather than dereferenced.
QString conf_kind(const std::shared_ptr<ConnConf>& conf)
{
    return conf ? conf->class_name() : QStringLiteral("no connection configuration");
}

// With a kind the text names both the request and the configuration kind, else only the request.
OPResult not_served(const QString& request, const std::optional<QString>& kind)
{
    if (kind)
        return OPResult::failed(QStringLiteral("The local test node does not serve %1 for %2 yet").arg(request, *kind));
    return OPResult::failed(QStringLiteral("The local test node does not serve %1 yet").arg(request));
}

namespace {

// The configuration a request carries, if its kind has one.
std::optional<std::shared_ptr<ConnConf>> request_conf(const RpcRequest& request)
{
    // The generic lambda needs a conn_conf member on every other alternative; RunScriptRequest has
    // none and gives nullopt, so its message names no kind, while a null conn_conf gives "no
    // connection configuration".
    return std::visit(Overloaded{
                          [](const RunScriptRequest&) -> std::optional<std::shared_ptr<ConnConf>> { return std::nullopt; },
                          [](const auto& r) -> std::optional<std::shared_ptr<ConnConf>> { return r.conn_conf; },
                      },
                      request);
}

}  // namespace

// The order of pushes is the order of precedence, since get_response asks the services in turn and
// takes the first that serves.
LocalTestNodeAPIManager::LocalTestNodeAPIManager()
{
    _services.push_back(std::make_unique<NodeFileService>());
    // The settings were read at start, before the node.
    _services.push_back(std::make_unique<NodeScriptService>(
        NodeScriptService::DEFAULT_TIME_LIMIT_MS, NodeScriptService::containment_setting(user_settings_glbl().config)));
    _services.push_back(std::make_unique<BucketService>());
    auto database_service = std::make_unique<NodeDatabaseService>();
    // Raw pointer taken before the move; _services owns the object and is not changed after
    // construction, so the pointer stays valid for the manager's life.
    _database_service = database_service.get();
    _services.push_back(std::move(database_service));
}

LocalTestNodeAPIManager::~LocalTestNodeAPIManager() = default;

// Checks run in order: no node, not a local node, not ready, folder missing; each failure gives a
// null client and an empty worker id.
CreateWorkerResult LocalTestNodeAPIManager::create_worker(std::shared_ptr<CloudNode> node)
{
    const auto fail = [](const QString& text) {
        return CreateWorkerResult{.client = nullptr, .worker_id = {}, .op_result = OPResult::failed(text)};
    };
    if (!node)
        return fail("No cloud node was given to start a worker on");
    const auto local = std::dynamic_pointer_cast<LocalTestCloudNode>(node);
    if (!local)
        return fail(QStringLiteral("The node %1 (%2) is not a local test node; the local test node cannot start a "
                                   "worker on it")
                        .arg(node->name, node->instance_id));
    if (!local->ready)
        return fail(QStringLiteral("The node %1 is not ready").arg(local->name));
    if (!QFileInfo(local->root_dir).isDir())
        return fail(QStringLiteral("The local test node's folder %1 does not exist").arg(local->root_dir));

    // A new random UUID per call keeps ids distinct; inserting it under the lock makes it visible
    // to get_response on any thread.
    const QString worker_id = "local-worker-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        std::lock_guard lock(_mutex);
        _live_workers.insert(worker_id);
    }
    node_logger().debug("Started worker " + worker_id);
    return {.client = std::make_shared<WebSocketClient>(worker_id, node), .worker_id = worker_id, .op_result = OPResult::ok()};
}

std::shared_ptr<RpcResponse> LocalTestNodeAPIManager::get_response(const RpcRequest& request,
                                                                   std::shared_ptr<WebSocketClient> socket_link)
{
    // Built before any check so that every return path, the catch blocks too, hands back a reply
    // of the request's type.
    std::shared_ptr<RpcResponse> reply = make_reply(request);
    const QString name = request_name(request);
    try {
        if (!socket_link) {
            reply->op_result = OPResult::failed(QStringLiteral("No worker connection was given for %1").arg(name));
            return reply;
        }
        const auto node = std::dynamic_pointer_cast<LocalTestCloudNode>(socket_link->node);
        if (!node) {
            reply->op_result = OPResult::failed(
                QStringLiteral("The local test node cannot answer %1: the worker's node is not a local test node").arg(name));
            return reply;
        }
        if (!node->ready) {
            reply->op_result = OPResult::failed(QStringLiteral("The node %1 is not ready").arg(node->name));
            return reply;
        }
        // Checked after the node checks, so a node that is not ready reports that instead of the
        // stop.
        if (stopped()) {
            reply->op_result = OPResult::failed(QStringLiteral("The local test node has stopped; %1 was not run").arg(name));
            return reply;
        }
        // A killed or never created worker id fails here, even when its node is ready.
        if (!is_worker_live(socket_link->worker_id)) {
            reply->op_result = OPResult::failed(
                QStringLiteral("The worker %1 is not running on the local test node").arg(socket_link->worker_id));
            return reply;
        }
        const NodePathResolver resolver(node->root_dir);
        // The context refers to node and resolver by reference; both outlive the answer call. The
        // seed lambda draws a seed only when a service asks for one.
        const NodeRequestContext context{.node = *node, .resolver = resolver, .random_seed = [this] { return _next_seed(); }};
        const auto service = std::find_if(_services.begin(), _services.end(),
                                          [&](const auto& s) { return s->serves(request); });
        if (service != _services.end()) {
            (*service)->answer(request, *reply, context);
        } else {
            // Not served: the message names the configuration kind when the request has a
            // configuration member.
            const auto conf = request_conf(request);
            reply->op_result = conf ? not_served(name, conf_kind(*conf)) : not_served(name);
        }
    } catch (const std::exception& e) {
        node_logger().error("The local test node failed on " + name, true);
        // No memory, or none for a thread the answer needed (the system refused to start it).
        const auto* refused = dynamic_cast<const std::system_error*>(&e);
        if (dynamic_cast<const std::bad_alloc*>(&e) ||
            (refused && refused->code() == std::errc::resource_unavailable_try_again))
            reply->op_result = std::holds_alternative<PreviewRequest>(request)
                                   ? OPResult::failed(out_of_memory::text(QStringLiteral("the rows of this preview")))
                                   : OPResult::failed(QStringLiteral("There is not enough memory to answer %1").arg(name));
        else
            reply->op_result = OPResult::failed(
                QStringLiteral("The local test node could not answer %1: %2").arg(name, QString::fromUtf8(e.what())));
    } catch (...) {
        node_logger().error("The local test node failed on " + name, true);
        reply->op_result = OPResult::failed(QStringLiteral("The local test node could not answer %1").arg(name));
    }
    // Each failed reply is logged at debug level; a missing message logs as empty.
    if (reply->op_result.error())
        node_logger().debug(name + " failed: " + FilePathUtil::printable(reply->op_result.msg.value_or(QString())));
    return reply;
}

OPResult LocalTestNodeAPIManager::get_op_result(const RpcRequest& request, std::shared_ptr<WebSocketClient> socket_link)
{
    // Only the op_result of the full reply is kept.
    return get_response(request, std::move(socket_link))->op_result;
}

// The node is not used; removing an unknown id leaves the set as it was.
void LocalTestNodeAPIManager::kill_worker(std::shared_ptr<CloudNode>, const QString& worker_id)
{
    std::lock_guard lock(_mutex);
    _live_workers.remove(worker_id);
}

void LocalTestNodeAPIManager::stop_all()
{
    {
        // The flag is set under the lock, then the services are stopped outside it; requests
        // already past the stopped() check are ended only by their service's own stop.
        std::lock_guard lock(_mutex);
        _stopped = true;
    }
    for (const auto& service : _services)
        service->stop_all();
}

void LocalTestNodeAPIManager::cancel_request(const QString& request_id)
{
    // No lock: _services does not change after construction.
    for (const auto& service : _services)
        service->cancel(request_id);
}

bool LocalTestNodeAPIManager::stopped() const
{
    std::lock_guard lock(_mutex);
    return _stopped;
}

int LocalTestNodeAPIManager::live_worker_count() const
{
    std::lock_guard lock(_mutex);
    return _live_workers.size();
}

bool LocalTestNodeAPIManager::is_worker_live(const QString& worker_id) const
{
    std::lock_guard lock(_mutex);
    return _live_workers.contains(worker_id);
}

void LocalTestNodeAPIManager::set_random_seed(std::optional<quint64> seed)
{
    std::lock_guard lock(_mutex);
    _random_seed = seed;
}

void LocalTestNodeAPIManager::set_statement_time_limit_seconds(int seconds)
{
    _database_service->set_statement_time_limit_seconds(seconds);
}

int LocalTestNodeAPIManager::statement_time_limit_seconds() const
{
    return _database_service->statement_time_limit_seconds();
}

// A fixed seed is read under the lock and returned as is; otherwise the lock is released before
// reading random_device.
quint64 LocalTestNodeAPIManager::_next_seed()
{
    {
        std::lock_guard lock(_mutex);
        if (_random_seed)
            return *_random_seed;
    }
    std::random_device device;
    // Two draws combined: the first shifted 32 bits up, then xored with the second.
    return (static_cast<quint64>(device()) << 32) ^ device();
}

}  // namespace local_node
