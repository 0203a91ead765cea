#include "host_interfaces/local_node/local_test_node_api_manager.h"

#include "frame/csv_error.h"
#include "host_interfaces/korvanecore/disk_access.h"
#include "host_interfaces/korvanecore/disk_index.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/local_node/csv_sampler.h"
#include "host_interfaces/local_node/node_path_resolver.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <random>
#include <variant>

namespace local_node {

using namespace korvanecore;

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Logger node_logger()
{
    return log_manager_glbl.get_logger("local_test_node");
}

// An empty reply of the type that answers the request.
std::shared_ptr<RpcResponse> make_reply(const RpcRequest& request)
{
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

QString conf_kind(const std::shared_ptr<ConnConf>& conf)
{
    return conf ? conf->class_name() : QStringLiteral("no connection configuration");
}

OPResult not_served(const QString& request, const std::optional<QString>& kind = std::nullopt)
{
    if (kind)
        return OPResult::failed(QStringLiteral("The local test node does not serve %1 for %2 yet").arg(request, *kind));
    return OPResult::failed(QStringLiteral("The local test node does not serve %1 yet").arg(request));
}

// Folders first, then by name regardless of case (then by name, for a stable order).
void sort_listing(std::vector<ObjectStorageMeta>& list)
{
    std::sort(list.begin(), list.end(), [](const ObjectStorageMeta& a, const ObjectStorageMeta& b) {
        if (a.is_folder != b.is_folder)
            return a.is_folder;
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
}

void list_folder(const NodePathResolver& resolver, const GetObjectStorageMetaRequest& request,
                 GetObjectStorageMetaResponse& reply)
{
    if (!std::dynamic_pointer_cast<NodeFileConnConf>(request.conn_conf)) {
        reply.op_result = not_served("GetObjectStorageMetaRequest", conf_kind(request.conn_conf));
        return;
    }
    if (request.starting_token) {
        reply.op_result = OPResult::failed("The local test node does not page listings: starting_token must be absent");
        return;
    }
    if (request.max_size < 0) {
        reply.op_result =
            OPResult::failed(QStringLiteral("max_size must not be negative (it is %1)").arg(request.max_size));
        return;
    }
    const auto [folder, error] = resolver.resolve(request.prefix);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    std::vector<ObjectStorageMeta> list;
    try {
        list = LocalFileMetaTree(1).get_tree(*folder);
    } catch (const DiskIndexError& e) {
        reply.op_result = OPResult::failed(QString::fromUtf8(e.what()));
        return;
    }
    sort_listing(list);
    const size_t total = list.size();
    const size_t keep = static_cast<size_t>(request.max_size);
    if (total > keep) {
        list.resize(keep);
        reply.op_result = OPResult::ok(
            QStringLiteral("Listed the first %1 of %2 entries of %3").arg(keep).arg(total).arg(*folder));
    } else {
        reply.op_result = OPResult::ok();
    }
    reply.meta_list = std::move(list);
}

void preview(const NodePathResolver& resolver, const PreviewRequest& request, PreviewResponse& reply,
             quint64 random_seed)
{
    const auto conf = std::dynamic_pointer_cast<NodeFileConnConf>(request.conn_conf);
    if (!conf) {
        reply.op_result = not_served("PreviewRequest", conf_kind(request.conn_conf));
        return;
    }
    if (!conf->file_path || conf->file_path->isEmpty()) {
        reply.op_result = OPResult::failed("No file was given to preview");
        return;
    }
    const auto [path, error] = resolver.resolve(conf->file_path);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    const QFileInfo info(*path);
    if (!info.exists()) {
        reply.op_result = OPResult::failed(QStringLiteral("Cannot preview %1: the file does not exist").arg(*path));
        return;
    }
    if (info.isDir()) {
        reply.op_result = OPResult::failed(QStringLiteral("Cannot preview %1: it is a folder").arg(*path));
        return;
    }
    const QString name = info.fileName().toLower();
    if (name.endsWith(".parquet")) {
        reply.op_result = OPResult::failed("parquet is not supported by the local test node");
        return;
    }
    if (!name.endsWith(".csv")) {
        reply.op_result =
            OPResult::failed(QStringLiteral("Cannot preview %1: the local test node previews CSV files only").arg(*path));
        return;
    }
    SamplingMethod method = SamplingMethod::TOP;
    if (conf->sampling_method) {
        const auto parsed = parse_sampling_method(*conf->sampling_method);
        if (!parsed) {
            reply.op_result = OPResult::failed(
                QStringLiteral("Unknown sampling method \"%1\" (use TOP, BOTTOM, RANDOM or ALL)").arg(*conf->sampling_method));
            return;
        }
        method = *parsed;
    }
    const qint64 rows = conf->sample_size.value_or(LocalTestNodeAPIManager::DEFAULT_SAMPLE_ROWS);
    if (rows < 0) {
        reply.op_result = OPResult::failed(QStringLiteral("sample_size must not be negative (it is %1)").arg(rows));
        return;
    }
    try {
        const CsvSample sample = CsvSampler().sample(*path, method, rows, random_seed);
        reply.csv_str = QString::fromUtf8(sample.csv);
        reply.selection_stats = sample.stats;
        reply.op_result = OPResult::ok();
    } catch (const CsvError& e) {
        reply.op_result = OPResult::failed(QStringLiteral("Cannot preview %1: %2").arg(*path, QString::fromUtf8(e.what())));
    } catch (const std::length_error& e) {
        reply.op_result = OPResult::failed(QString::fromUtf8(e.what()));
    }
}

void create_folder(const NodePathResolver& resolver, const CreateFolderRequest& request, CreateFolderResponse& reply)
{
    if (request.conn_conf && !std::dynamic_pointer_cast<NodeFileConnConf>(request.conn_conf)) {
        reply.op_result = not_served("CreateFolderRequest", conf_kind(request.conn_conf));
        return;
    }
    if (request.full_path.isEmpty()) {
        reply.op_result = OPResult::failed("No folder path was given");
        return;
    }
    const auto [path, error] = resolver.resolve(request.full_path);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    try {
        LocalFile().create_folder(*path);
        reply.op_result = OPResult::ok();
    } catch (const DiskAccessError& e) {
        reply.op_result = OPResult::failed(QString::fromUtf8(e.what()));
    }
}

}  // namespace

LocalTestNodeAPIManager::LocalTestNodeAPIManager() = default;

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
        if (!is_worker_live(socket_link->worker_id)) {
            reply->op_result = OPResult::failed(
                QStringLiteral("The worker %1 is not running on the local test node").arg(socket_link->worker_id));
            return reply;
        }
        const NodePathResolver resolver(node->root_dir);
        std::visit(Overloaded{
                       [&](const GetObjectStorageMetaRequest& r) {
                           list_folder(resolver, r, static_cast<GetObjectStorageMetaResponse&>(*reply));
                       },
                       [&](const PreviewRequest& r) {
                           preview(resolver, r, static_cast<PreviewResponse&>(*reply), _next_seed());
                       },
                       [&](const CreateFolderRequest& r) {
                           create_folder(resolver, r, static_cast<CreateFolderResponse&>(*reply));
                       },
                       [&](const ListBucketsRequest& r) { reply->op_result = not_served(name, conf_kind(r.conn_conf)); },
                       [&](const TestRelationalConnRequest& r) {
                           reply->op_result = not_served(name, conf_kind(r.conn_conf));
                       },
                       [&](const RunScriptRequest&) { reply->op_result = not_served(name); },
                   },
                   request);
    } catch (const std::exception& e) {
        node_logger().error("The local test node failed on " + name, true);
        reply->op_result =
            OPResult::failed(QStringLiteral("The local test node could not answer %1: %2").arg(name, QString::fromUtf8(e.what())));
    } catch (...) {
        node_logger().error("The local test node failed on " + name, true);
        reply->op_result = OPResult::failed(QStringLiteral("The local test node could not answer %1").arg(name));
    }
    if (reply->op_result.error())
        node_logger().debug(name + " failed: " + reply->op_result.msg.value_or(QString()));
    return reply;
}

OPResult LocalTestNodeAPIManager::get_op_result(const RpcRequest& request, std::shared_ptr<WebSocketClient> socket_link)
{
    return get_response(request, std::move(socket_link))->op_result;
}

void LocalTestNodeAPIManager::kill_worker(std::shared_ptr<CloudNode>, const QString& worker_id)
{
    std::lock_guard lock(_mutex);
    _live_workers.remove(worker_id);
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

quint64 LocalTestNodeAPIManager::_next_seed()
{
    {
        std::lock_guard lock(_mutex);
        if (_random_seed)
            return *_random_seed;
    }
    std::random_device device;
    return (static_cast<quint64>(device()) << 32) ^ device();
}

}  // namespace local_node
