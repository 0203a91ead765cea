/*
 * Serves file requests for node-file configurations: listing a folder, previewing a CSV file and
 * creating a folder. Each path is first resolved by the request context's resolver, and any
 * refusal there becomes the failed OPResult. preview_file() checks the path in order (exists, not
 * a folder, not parquet, a .csv name, opens as a regular file, not blank, valid sampling) before
 * CsvSampler reads it. _stop is shared with every running sampler by pointer; stop_all() sets it,
 * and a sampler that sees it throws ReadStopped.
 */
#include "host_interfaces/local_node/node_file_service.h"

#include "frame/csv_error.h"
#include "frame/out_of_memory.h"
#include "frame/regular_file.h"
#include "frame/utf8_text.h"
#include "host_interfaces/korvanecore/disk_access.h"
#include "host_interfaces/korvanecore/disk_index.h"
#include "host_interfaces/local_node/csv_sampler.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <new>
#include <variant>

namespace local_node {

using namespace korvanecore;

namespace {

// Folders first, then by name regardless of case (then by name, for a stable order).
void sort_listing(std::vector<ObjectStorageMeta>& list)
{
    // Folders sort before files. Among equal kinds, names compare case-insensitively, and names
    // equal that way compare case-sensitively, so "Data" comes before "data".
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
    // An empty or absent prefix is passed to the resolver as is; it decides what that names.
    const auto [folder, error] = resolver.resolve(request.prefix);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    list_local_folder(*folder, request, reply);
}

void preview(const NodePathResolver& resolver, const NodeFileConnConf& conf, PreviewResponse& reply,
             quint64 random_seed, const ReadStopFlag* stop)
{
    // An absent or empty path is refused here with its own message, before the resolver sees it.
    if (!conf.file_path || conf.file_path->isEmpty()) {
        reply.op_result = OPResult::failed("No file was given to preview");
        return;
    }
    const auto [path, error] = resolver.resolve(conf.file_path);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    preview_file(*path, conf, reply, random_seed, stop);
}

void create_folder(const NodePathResolver& resolver, const CreateFolderRequest& request, CreateFolderResponse& reply)
{
    if (request.full_path.isEmpty()) {
        reply.op_result = OPResult::failed("No folder path was given");
        return;
    }
    const auto [path, error] = resolver.resolve(request.full_path);
    if (error) {
        reply.op_result = OPResult::failed(*error);
        return;
    }
    reply.op_result = create_local_folder(*path);
}

// True when the file holds nothing but white space (after a UTF-8 byte order mark); read only
// as far as its first other byte.
bool is_blank_file(QFile& file)
{
    // The file is read in 64 KiB chunks. The byte order mark is stripped only at the start of the
    // first chunk, and a read that returns nothing before the end counts as not blank.
    bool first = true;
    while (!file.atEnd()) {
        QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty())
            return false;
        if (first && chunk.startsWith("\xEF\xBB\xBF"))
            chunk.remove(0, 3);
        first = false;
        for (const char c : chunk)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')
                return false;
    }
    return true;
}

bool is_node_file(const std::shared_ptr<ConnConf>& conf)
{
    return std::dynamic_pointer_cast<NodeFileConnConf>(conf) != nullptr;
}

}  // namespace

void list_local_folder(const QString& folder, const GetObjectStorageMetaRequest& request,
                       GetObjectStorageMetaResponse& reply)
{
    // Paging is not supported, so any starting token is refused rather than ignored.
    if (request.starting_token) {
        reply.op_result = OPResult::failed("The local test node does not page listings: starting_token must be absent");
        return;
    }
    // A negative max_size is refused. Zero is allowed and gives an empty list, with the note when
    // entries exist.
    if (request.max_size < 0) {
        reply.op_result =
            OPResult::failed(QStringLiteral("max_size must not be negative (it is %1)").arg(request.max_size));
        return;
    }
    std::vector<ObjectStorageMeta> list;
    try {
        // A link shows its own size and time: its target may lie outside what the node shows.
        list = LocalFileMetaTree(1, LocalFileMetaTree::LinkFigures::OWN).get_tree(folder);
    } catch (const DiskIndexError& e) {
        reply.op_result = OPResult::failed(QString::fromUtf8(e.what()));
        return;
    }
    sort_listing(list);
    const size_t total = list.size();
    // With max_size 100 and 250 entries, 100 are kept after sorting and the note reads "Showing
    // the first 100 of 250 entries".
    const size_t keep = static_cast<size_t>(request.max_size);
    if (total > keep) {
        list.resize(keep);
        // A note for the user: the listing is cut.
        const QLocale numbers(QLocale::English, QLocale::UnitedStates);
        reply.op_result = OPResult::ok(QStringLiteral("Showing the first %1 of %2 entries")
                                           .arg(numbers.toString(qulonglong(keep)), numbers.toString(qulonglong(total))));
    } else {
        reply.op_result = OPResult::ok();
    }
    reply.meta_list = std::move(list);
}

OPResult create_local_folder(const QString& path)
{
    try {
        // A DiskAccessError's text becomes the failure message; other exceptions pass through.
        LocalFile().create_folder(path);
        return OPResult::ok();
    } catch (const DiskAccessError& e) {
        return OPResult::failed(QString::fromUtf8(e.what()));
    }
}

OPResult preview_stopped(const QString& what)
{
    return OPResult::failed(QStringLiteral("The preview of %1 was stopped: the local test node is stopping").arg(what));
}

// `conf` is used here only for its sampling settings.
void preview_file(const QString& path, const ConnConf& conf, PreviewResponse& reply, quint64 random_seed,
                  const ReadStopFlag* stop)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        reply.op_result = OPResult::failed(QStringLiteral("Cannot preview %1: the file does not exist").arg(path));
        return;
    }
    if (info.isDir()) {
        reply.op_result = OPResult::failed(QStringLiteral("Cannot preview %1: it is a folder").arg(path));
        return;
    }
    // The name is lowercased so the extension test ignores case: "DATA.CSV" is previewed.
    const QString name = info.fileName().toLower();
    if (name.endsWith(".parquet")) {
        reply.op_result = OPResult::failed("parquet is not supported by the local test node");
        return;
    }
    if (!name.endsWith(".csv")) {
        reply.op_result =
            OPResult::failed(QStringLiteral("Cannot preview %1: the local test node previews CSV files only").arg(path));
        return;
    }
    QString refusal;
    const std::unique_ptr<QFile> file = RegularFile::open(path, refusal);
    if (!file) {
        reply.op_result = OPResult::failed(QStringLiteral("Cannot preview %1: %2").arg(path, refusal));
        return;
    }
    // The blank check reads through `file`; the sampler below opens the file by its path.
    if (is_blank_file(*file)) {
        reply.op_result = OPResult::failed(QStringLiteral("Cannot preview %1: the file is empty").arg(path));
        return;
    }
    const auto [sampling, sampling_error] = requested_sampling(conf, NodeFileService::DEFAULT_SAMPLE_ROWS);
    if (sampling_error) {
        reply.op_result = OPResult::failed(*sampling_error);
        return;
    }
    // Stopping, bad CSV, a sample past its size limit and running out of memory each become a
    // failed reply.
    try {
        const CsvSample sample = CsvSampler(stop, CsvSampler::Sources::REGULAR_FILES)
                                     .sample(path, sampling->method, sampling->rows, random_seed);
        reply.csv_str = utf8_text::to_qstring(sample.csv);
        reply.selection_stats = sample.stats;
        reply.op_result = OPResult::ok();
    } catch (const ReadStopped&) {
        reply.op_result = preview_stopped(path);
    } catch (const CsvError& e) {
        reply.op_result = OPResult::failed(QStringLiteral("Cannot preview %1: %2").arg(path, QString::fromUtf8(e.what())));
    } catch (const std::length_error& e) {
        reply.op_result = OPResult::failed(QString::fromUtf8(e.what()));
    } catch (const std::bad_alloc&) {
        reply.op_result = OPResult::failed(out_of_memory::text(path));
    }
}

// A folder can be created with no connection configuration at all; listings and previews need a
// node-file one.
bool NodeFileService::serves(const RpcRequest& request) const
{
    if (const auto* r = std::get_if<GetObjectStorageMetaRequest>(&request))
        return is_node_file(r->conn_conf);
    if (const auto* r = std::get_if<PreviewRequest>(&request))
        return is_node_file(r->conn_conf);
    if (const auto* r = std::get_if<CreateFolderRequest>(&request))
        return !r->conn_conf || is_node_file(r->conn_conf);
    return false;
}

// The static_cast on conn_conf relies on serves() having accepted the request.
void NodeFileService::answer(const RpcRequest& request, RpcResponse& reply, const NodeRequestContext& context)
{
    if (const auto* r = std::get_if<GetObjectStorageMetaRequest>(&request))
        list_folder(context.resolver, *r, static_cast<GetObjectStorageMetaResponse&>(reply));
    else if (const auto* r = std::get_if<PreviewRequest>(&request))
        preview(context.resolver, static_cast<const NodeFileConnConf&>(*r->conn_conf),
                static_cast<PreviewResponse&>(reply), context.random_seed(), &_stop);
    else if (const auto* r = std::get_if<CreateFolderRequest>(&request))
        create_folder(context.resolver, *r, static_cast<CreateFolderResponse&>(reply));
}

void NodeFileService::stop_all()
{
    // The flag is read by every sampler running with &_stop, including ones started later.
    _stop = true;
}

}  // namespace local_node
