#include "host_interfaces/local_node/bucket_service.h"

#include "host_interfaces/local_node/node_file_service.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <type_traits>
#include <variant>

namespace local_node {

using namespace korvanecore;

namespace {

const S3ConnConf* s3_conf(const std::shared_ptr<ConnConf>& conf)
{
    return dynamic_cast<const S3ConnConf*>(conf.get());
}

NodePathResult refused(const QString& text)
{
    return {std::nullopt, text};
}

bool has_control_character(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The node's buckets folder, confined like every node path.
NodePathResult buckets_folder(const NodePathResolver& resolver)
{
    return resolver.resolve(BucketService::BUCKETS_FOLDER);
}

// An error text when the configuration's key pair is not one the node accepts.
std::optional<QString> refuse_key_pair(const NodePathResolver& resolver, const S3ConnConf& conf)
{
    const auto [folder, error] = buckets_folder(resolver);
    if (error)
        return "Access denied: " + *error;
    const QString file = *folder + '/' + BucketService::CREDENTIALS_FILE;
    if (!QFileInfo(file).isFile())
        return QStringLiteral("Access denied: the local test node accepts no key pair (%1 is missing)").arg(file);
    const QString id = conf.aws_access_key_id.value_or(QString());
    const QString secret = conf.aws_secret_access_key.value_or(QString());
    if (id.isEmpty() || secret.isEmpty())
        return QStringLiteral("Access denied: no key pair was given");
    QSettings pairs(file, QSettings::IniFormat);
    if (pairs.status() != QSettings::NoError)
        return QStringLiteral("Access denied: %1 cannot be read").arg(file);
    for (const QString& group : pairs.childGroups()) {
        pairs.beginGroup(group);
        const bool accepted = pairs.value("aws_access_key_id").toString() == id &&
                              pairs.value("aws_secret_access_key").toString() == secret;
        pairs.endGroup();
        if (accepted)
            return std::nullopt;
    }
    return QStringLiteral("Access denied: the local test node does not accept the key pair of %1").arg(id);
}

// The folder of the configuration's bucket, which must exist.
NodePathResult bucket_folder(const NodePathResolver& resolver, const std::optional<QString>& bucket)
{
    const QString name = bucket.value_or(QString());
    if (name.isEmpty())
        return refused("No bucket was given");
    if (name.contains('/') || name.contains('\\') || name == "." || name == ".." || has_control_character(name))
        return refused(QStringLiteral("Refused the bucket name \"%1\": it is not a name of a bucket folder").arg(name));
    const auto [path, error] = resolver.resolve(BucketService::BUCKETS_FOLDER + '/' + name);
    if (error)
        return {std::nullopt, error};
    if (!QFileInfo(*path).isDir())
        return refused(QStringLiteral("The bucket %1 does not exist on the local test node").arg(name));
    return {path, std::nullopt};
}

// The local path of a key of the bucket in `bucket_dir` (empty key: the bucket's root).
NodePathResult key_path(const QString& bucket_dir, const QString& key)
{
    if (key.startsWith('/') || key.startsWith('\\') || QDir::isAbsolutePath(key))
        return refused(QStringLiteral("Refused the key %1: a key is a path relative to its bucket").arg(key));
    if (has_control_character(key))
        return refused(QStringLiteral("Refused the key \"%1\": it holds a control character").arg(key));
    return NodePathResolver(bucket_dir).resolve(key);
}

// A folder key: empty, or ending with "/".
QString folder_key(const std::optional<QString>& key)
{
    QString text = key.value_or(QString());
    if (!text.isEmpty() && !text.endsWith('/'))
        text += '/';
    return text;
}

void list_buckets(const NodeRequestContext& context, ListBucketsResponse& reply)
{
    const auto [folder, error] = buckets_folder(context.resolver);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    QStringList names;
    for (const QString& name : QDir(*folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // A bucket that is a link out of the node is not offered (and could not be opened).
        if (!context.resolver.resolve(BucketService::BUCKETS_FOLDER + '/' + name).second)
            names << name;
    }
    reply.buckets = names;
    reply.op_result = OPResult::ok();
}

void list_level(const NodeRequestContext& context, const GetObjectStorageMetaRequest& request, const S3ConnConf& conf,
                GetObjectStorageMetaResponse& reply)
{
    const auto [bucket, bucket_error] = bucket_folder(context.resolver, conf.s3_bucket);
    if (bucket_error) {
        reply.op_result = OPResult::failed(*bucket_error);
        return;
    }
    const QString prefix = folder_key(request.prefix);
    const auto [folder, error] = key_path(*bucket, prefix);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    list_local_folder(*folder, request, reply);
    if (!reply.meta_list)
        return;
    for (auto& meta : *reply.meta_list) {
        meta.key = prefix + meta.name + (meta.is_folder ? "/" : "");
        meta.prefix = prefix;
    }
}

// The local CSV files a key list stands for: a file key itself, a folder key the CSV files
// directly in the folder (by name). Empty with `error` set on a refused key.
QStringList files_of_keys(const QString& bucket_dir, const QStringList& keys, std::optional<QString>& error)
{
    QStringList files;
    for (const QString& key : keys) {
        const auto [path, refusal] = key_path(bucket_dir, key);
        if (refusal) {
            error = refusal;
            return {};
        }
        if (!QFileInfo(*path).isDir()) {
            files << *path;
            continue;
        }
        for (const QString& name : QDir(*path).entryList(QDir::Files, QDir::Name)) {
            if (!name.toLower().endsWith(".csv"))
                continue;
            // Each file on its own, so a link out of the bucket is refused too.
            const auto [file, file_refusal] = key_path(bucket_dir, folder_key(key) + name);
            if (file_refusal) {
                error = file_refusal;
                return {};
            }
            files << *file;
        }
    }
    return files;
}

void preview(const NodeRequestContext& context, const S3ConnConf& conf, PreviewResponse& reply)
{
    const auto [bucket, bucket_error] = bucket_folder(context.resolver, conf.s3_bucket);
    if (bucket_error) {
        reply.op_result = OPResult::failed(*bucket_error);
        return;
    }
    if (!conf.s3_keys || conf.s3_keys->isEmpty()) {
        reply.op_result = OPResult::failed("No key was given to preview");
        return;
    }
    std::optional<QString> error;
    const QStringList files = files_of_keys(*bucket, *conf.s3_keys, error);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    if (files.isEmpty()) {
        reply.op_result = OPResult::failed("No CSV file to preview in " + conf.s3_keys->join(", "));
        return;
    }
    const quint64 seed = context.random_seed();
    preview_file(files.front(), conf, reply, seed);
    if (reply.op_result.error() || files.size() == 1 || !reply.selection_stats)
        return;

    // The figures of the whole selection: the other files are only measured.
    SelectionStats stats = *reply.selection_stats;
    S3ConnConf measure;
    measure.sampling_method = "TOP";
    measure.sample_size = 0;
    for (qsizetype i = 1; i < files.size(); ++i) {
        PreviewResponse other;
        preview_file(files[i], measure, other, seed);
        if (other.op_result.error() || !other.selection_stats) {
            reply.csv_str.clear();
            reply.selection_stats.reset();
            reply.op_result = other.op_result.error() ? other.op_result : OPResult::failed("Cannot measure " + files[i]);
            return;
        }
        stats.total_size_in_bytes += other.selection_stats->total_size_in_bytes;
        stats.total_rows += other.selection_stats->total_rows;
    }
    stats.size_per_row = stats.total_rows > 0 ? double(stats.total_size_in_bytes) / double(stats.total_rows) : 0;
    reply.selection_stats = stats;
}

void create_folder(const NodeRequestContext& context, const CreateFolderRequest& request, const S3ConnConf& conf,
                   CreateFolderResponse& reply)
{
    const auto [bucket, bucket_error] = bucket_folder(context.resolver, conf.s3_bucket);
    if (bucket_error) {
        reply.op_result = OPResult::failed(*bucket_error);
        return;
    }
    if (request.full_path.isEmpty()) {
        reply.op_result = OPResult::failed("No folder key was given");
        return;
    }
    const auto [path, error] = key_path(*bucket, request.full_path);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    reply.op_result = create_local_folder(*path);
}

// The S3 configuration of a request this service answers, else null.
const S3ConnConf* served_conf(const RpcRequest& request)
{
    return std::visit(
        [](const auto& r) -> const S3ConnConf* {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, ListBucketsRequest> || std::is_same_v<T, GetObjectStorageMetaRequest> ||
                          std::is_same_v<T, PreviewRequest> || std::is_same_v<T, CreateFolderRequest>)
                return s3_conf(r.conn_conf);
            else
                return nullptr;
        },
        request);
}

}  // namespace

NodePathResult locate_bucket_key(const NodePathResolver& resolver, const S3ConnConf& conf, const QString& key)
{
    if (const auto denied = refuse_key_pair(resolver, conf))
        return refused(*denied);
    const auto [bucket, error] = bucket_folder(resolver, conf.s3_bucket);
    if (error)
        return {std::nullopt, error};
    return key_path(*bucket, key);
}

bool BucketService::serves(const RpcRequest& request) const
{
    return served_conf(request) != nullptr;
}

void BucketService::answer(const RpcRequest& request, RpcResponse& reply, const NodeRequestContext& context)
{
    const S3ConnConf& conf = *served_conf(request);
    if (const auto denied = refuse_key_pair(context.resolver, conf)) {
        reply.op_result = OPResult::failed(*denied);
        return;
    }
    if (std::holds_alternative<ListBucketsRequest>(request))
        list_buckets(context, static_cast<ListBucketsResponse&>(reply));
    else if (const auto* r = std::get_if<GetObjectStorageMetaRequest>(&request))
        list_level(context, *r, conf, static_cast<GetObjectStorageMetaResponse&>(reply));
    else if (std::holds_alternative<PreviewRequest>(request))
        preview(context, conf, static_cast<PreviewResponse&>(reply));
    else if (const auto* r = std::get_if<CreateFolderRequest>(&request))
        create_folder(context, *r, conf, static_cast<CreateFolderResponse&>(reply));
}

}  // namespace local_node
