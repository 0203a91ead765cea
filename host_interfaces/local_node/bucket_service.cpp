#include "host_interfaces/local_node/bucket_service.h"

#include "frame/csv_error.h"
#include "frame/out_of_memory.h"
#include "frame/regular_file.h"
#include "frame/utf8_text.h"
#include "host_interfaces/ini_text_reader.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/csv_sampler.h"
#include "host_interfaces/local_node/node_file_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <new>
#include <map>
#include <type_traits>
#include <variant>

namespace local_node {

using namespace korvanecore;

namespace {

const QString CREDENTIALS_KEY = BucketService::BUCKETS_FOLDER + '/' + BucketService::CREDENTIALS_FILE;
const QString ACCESS_KEY_ID = QStringLiteral("aws_access_key_id");
const QString SECRET_ACCESS_KEY = QStringLiteral("aws_secret_access_key");

const S3ConnConf* s3_conf(const std::shared_ptr<ConnConf>& conf)
{
    return dynamic_cast<const S3ConnConf*>(conf.get());
}

NodePathResult refused(const QString& text)
{
    return {std::nullopt, text};
}

// A text for a message: control characters written as "\uXXXX".
QString shown(const QString& text)
{
    return FilePathUtil::printable(text);
}

bool has_control_character(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The node's buckets folder, confined like every node path.
NodePathResult buckets_folder(const NodePathResolver& resolver)
{
    NodePathResult folder = resolver.resolve(BucketService::BUCKETS_FOLDER);
    if (folder.second)
        return refused("The local test node has no usable buckets folder");
    return folder;
}

// One section of buckets.ini: the line of its first header and the last value of each key.
struct KeyPairSection {
    int line = 0;
    std::optional<QString> id;
    std::optional<QString> secret;
};

// An error text when the configuration's key pair is not one the node accepts. buckets.ini is
// read by the application's INI reader and its one rule: a section given again is the same
// section, and a key given again takes the later value (a secret is rotated by appending the
// section with the new one). Each section is one pair and must give both keys; one that does
// not makes the file malformed. The offered pair is compared as the values are read: without
// surrounding blanks, otherwise character for character.
std::optional<QString> refuse_key_pair(const NodePathResolver& resolver, const S3ConnConf& conf)
{
    const auto [folder, error] = buckets_folder(resolver);
    if (error)
        return "Access denied: " + *error;
    const QString path = *folder + '/' + BucketService::CREDENTIALS_FILE;
    if (!QFileInfo(path).isFile())
        return QStringLiteral("Access denied: the local test node accepts no key pair (%1 is missing)").arg(CREDENTIALS_KEY);
    const QString id = IniTextReader::trim_blanks(conf.aws_access_key_id.value_or(QString()));
    const QString secret = IniTextReader::trim_blanks(conf.aws_secret_access_key.value_or(QString()));
    if (id.isEmpty() || secret.isEmpty())
        return QStringLiteral("Access denied: no key pair was given");
    QString refusal;
    const std::unique_ptr<QFile> file = RegularFile::open(path, refusal);  // what was looked at may be another file now
    if (!file)
        return QStringLiteral("Access denied: %1 cannot be read (%2)").arg(CREDENTIALS_KEY, refusal);
    std::vector<IniSectionHeader> headers;
    std::vector<IniEntry> entries;
    try {
        entries = IniTextReader::read_utf8(file->readAll(), CREDENTIALS_KEY, &headers);
    } catch (const IniParseError& e) {
        return "Access denied: " + shown(QString::fromUtf8(e.what()));
    }
    std::map<QString, KeyPairSection> sections;
    std::vector<QString> order;  // section names by their first header
    for (const IniSectionHeader& header : headers) {
        if (sections.try_emplace(header.name, KeyPairSection{.line = header.line}).second)
            order.push_back(header.name);
    }
    for (const IniEntry& entry : entries) {
        if (entry.name == ACCESS_KEY_ID)
            sections[entry.section].id = entry.value;
        else if (entry.name == SECRET_ACCESS_KEY)
            sections[entry.section].secret = entry.value;
    }
    for (const QString& name : order) {
        const KeyPairSection& section = sections[name];
        if (section.id && section.secret)
            continue;
        return QStringLiteral("Access denied: Line %1 of %2 is malformed: the section [%3] gives no %4")
            .arg(section.line)
            .arg(CREDENTIALS_KEY, shown(name), section.id ? SECRET_ACCESS_KEY : ACCESS_KEY_ID);
    }
    for (const auto& [name, section] : sections) {
        if (!section.id->isEmpty() && !section.secret->isEmpty() && *section.id == id && *section.secret == secret)
            return std::nullopt;
    }
    return QStringLiteral("Access denied: the local test node does not accept the key pair of %1").arg(shown(id));
}

// A bucket is a direct child folder of the buckets folder once links are resolved: a link to
// the node's folder, to the buckets folder or into a bucket is none.
bool is_bucket(const QString& buckets_dir, const QString& path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return false;
    const QString canonical = info.canonicalFilePath();
    return !canonical.isEmpty() && QFileInfo(canonical).path() == QFileInfo(buckets_dir).canonicalFilePath();
}

// The folder of the configuration's bucket, which must exist.
NodePathResult bucket_folder(const NodePathResolver& resolver, const std::optional<QString>& bucket)
{
    const QString name = bucket.value_or(QString());
    if (name.isEmpty())
        return refused("No bucket was given");
    if (name.contains('/') || name.contains('\\') || name == "." || name == ".." || has_control_character(name))
        return refused(
            QStringLiteral("Refused the bucket name \"%1\": it is not a name of a bucket folder").arg(shown(name)));
    const auto [folder, error] = buckets_folder(resolver);
    if (error)
        return {std::nullopt, error};
    const QString path = *folder + '/' + name;
    if (!is_bucket(*folder, path))
        return refused(QStringLiteral("The bucket %1 does not exist on the local test node").arg(shown(name)));
    return {path, std::nullopt};
}

// The local path of a key of `bucket`, whose folder is `bucket_dir` (empty key: the bucket's
// root). Refusals name the key, never the local path.
NodePathResult key_path(const QString& bucket_dir, const QString& bucket, const QString& key)
{
    if (has_control_character(key))
        return refused(QStringLiteral("Refused the key \"%1\": it holds a control character").arg(shown(key)));
    if (key.startsWith('/') || key.startsWith('\\') || QDir::isAbsolutePath(key))
        return refused(QStringLiteral("Refused the key %1: a key is a path relative to its bucket").arg(shown(key)));
    if (QString(key).replace('\\', '/').split('/').contains(QStringLiteral("..")))
        return refused(QStringLiteral("Refused the key %1: \"..\" is not allowed in a key").arg(shown(key)));
    const auto [path, error] = NodePathResolver(bucket_dir).resolve(key);
    if (error)
        return refused(QStringLiteral("Refused the key %1: it leads outside the bucket %2").arg(shown(key), bucket));
    return {path, std::nullopt};
}

// A message of the shared folder helpers, with the bucket's local folder named "s3://<bucket>".
QString naming_the_bucket(const std::optional<QString>& text, const QString& bucket_dir, const QString& bucket)
{
    return shown(text.value_or(QString()).replace(bucket_dir, "s3://" + bucket));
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
        if (is_bucket(*folder, *folder + '/' + name))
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
    const auto [folder, error] = key_path(*bucket, *conf.s3_bucket, prefix);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    list_local_folder(*folder, request, reply);
    if (reply.op_result.msg)
        reply.op_result.msg = naming_the_bucket(reply.op_result.msg, *bucket, *conf.s3_bucket);
    if (!reply.meta_list)
        return;
    for (auto& meta : *reply.meta_list) {
        meta.key = prefix + meta.name + (meta.is_folder ? "/" : "");
        meta.prefix = prefix;
    }
}

// Folders' files in the order of the node's listings: by name regardless of case, then by name.
bool listing_order(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

// The files a key list stands for, named by their keys: a file key itself, a folder key the
// CSV files directly in the folder. Empty with `error` set on a refused key.
std::vector<CsvSource> files_of_keys(const QString& bucket_dir, const QString& bucket, const QStringList& keys,
                                     std::optional<QString>& error)
{
    std::vector<CsvSource> files;
    for (const QString& key : keys) {
        const auto [path, refusal] = key_path(bucket_dir, bucket, key);
        if (refusal) {
            error = refusal;
            return {};
        }
        if (!QFileInfo(*path).isDir()) {
            files.push_back({.path = *path, .name = key});
            continue;
        }
        QStringList names = QDir(*path).entryList(QDir::Files);
        std::sort(names.begin(), names.end(), listing_order);
        for (const QString& name : names) {
            if (!name.endsWith(".csv"))  // case-sensitive, as the explorer's suffix rule
                continue;
            // Each file on its own, so a link out of the bucket is refused too.
            const QString file_key = folder_key(key) + name;
            const auto [file, file_refusal] = key_path(bucket_dir, bucket, file_key);
            if (file_refusal) {
                error = file_refusal;
                return {};
            }
            files.push_back({.path = *file, .name = file_key});
        }
    }
    return files;
}

// Why a file of a preview cannot be sampled, if it cannot. A key that is not a regular file
// (a FIFO, a device) is refused here, without a read that waits; the sampler refuses one that
// became such a file since.
std::optional<QString> refuse_file(const CsvSource& file)
{
    if (!QFileInfo::exists(file.path))
        return QStringLiteral("Cannot preview %1: the key does not exist").arg(shown(file.name));
    if (file.name.endsWith(".parquet"))
        return QStringLiteral("parquet is not supported by the local test node");
    if (!file.name.endsWith(".csv"))
        return QStringLiteral("Cannot preview %1: the local test node previews CSV files only").arg(shown(file.name));
    QString refusal;
    if (!RegularFile::open(file.path, refusal))
        return QStringLiteral("Cannot preview %1: %2").arg(shown(file.name), shown(refusal));
    return std::nullopt;
}

void preview(const NodeRequestContext& context, const S3ConnConf& conf, PreviewResponse& reply,
             const ReadStopFlag* stop)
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
    const QString keys = shown(conf.s3_keys->join(", "));
    std::optional<QString> error;
    const std::vector<CsvSource> files = files_of_keys(*bucket, *conf.s3_bucket, *conf.s3_keys, error);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    if (files.empty()) {
        reply.op_result = OPResult::failed("No CSV file to preview in " + keys);
        return;
    }
    for (const CsvSource& file : files) {
        if (const auto refusal = refuse_file(file)) {
            reply.op_result = OPResult::failed(*refusal);
            return;
        }
    }
    const auto [sampling, sampling_error] = requested_sampling(conf, NodeFileService::DEFAULT_SAMPLE_ROWS);
    if (sampling_error) {
        reply.op_result = OPResult::failed(*sampling_error);
        return;
    }
    try {
        const CsvSample sample =
            CsvSampler(stop, CsvSampler::Sources::REGULAR_FILES)
                .sample_files(files, sampling->method, sampling->rows, context.random_seed());
        reply.csv_str = utf8_text::to_qstring(sample.csv);
        reply.selection_stats = sample.stats;
        reply.op_result = OPResult::ok();
    } catch (const ReadStopped&) {
        reply.op_result = preview_stopped(keys);
    } catch (const CsvError& e) {
        reply.op_result = OPResult::failed(QStringLiteral("Cannot preview %1: %2").arg(keys, shown(QString::fromUtf8(e.what()))));
    } catch (const std::length_error& e) {
        reply.op_result = OPResult::failed(shown(QString::fromUtf8(e.what())));
    } catch (const std::bad_alloc&) {
        reply.op_result = OPResult::failed(out_of_memory::text(keys));
    }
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
    const auto [path, error] = key_path(*bucket, *conf.s3_bucket, request.full_path);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    reply.op_result = create_local_folder(*path);
    if (reply.op_result.msg)
        reply.op_result.msg = naming_the_bucket(reply.op_result.msg, *bucket, *conf.s3_bucket);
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
    return key_path(*bucket, *conf.s3_bucket, key);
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
        preview(context, conf, static_cast<PreviewResponse&>(reply), &_stop);
    else if (const auto* r = std::get_if<CreateFolderRequest>(&request))
        create_folder(context, *r, conf, static_cast<CreateFolderResponse&>(reply));
}

void BucketService::stop_all()
{
    _stop = true;
}

}  // namespace local_node
