/*
 * Turns a load answer's configuration into a DataFrame. read calls _read, which sends a local file
 * to _read_local and any other source to _read_on_node. _read_local checks the path, samples the
 * file with CsvSampler and parses the sample with CsvFrameReader. _read_on_node starts a worker,
 * sends a preview request and kills the worker afterwards. _read turns exceptions into failed
 * results, and read replaces any result with a stopped one once the stop flag is set.
 */
#include "app/load_reader.h"

#include "frame/csv_error.h"
#include "frame/csv_frame_reader.h"
#include "frame/data_frame.h"
#include "frame/out_of_memory.h"
#include "host_interfaces/korvanecore/preview_frame.h"
#include "host_interfaces/korvanecore/rpc_base_relational.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/csv_sampler.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <new>
#include <random>
#include <stdexcept>

using namespace korvanecore;
using local_node::CsvSampler;
using local_node::SamplingMethod;

namespace {

LoadReadResult failed(const QString& text)
{
    // A failed result has a null frame, the given sentence, and stopped left false.
    return {.df = nullptr, .error = text};
}

// The technique of the answer; absent when its name is unknown.
std::optional<SamplingMethod> sampling_method(const ConnConf& conn_conf)
{
    // An absent technique means top. A named but unrecognised one gives nullopt, which callers
    // report through unknown_technique.
    if (!conn_conf.sampling_method)
        return SamplingMethod::TOP;
    return local_node::parse_sampling_method(*conn_conf.sampling_method);
}

QString unknown_technique(const ConnConf& conn_conf)
{
    return QStringLiteral("unknown sampling technique \"%1\"").arg(conn_conf.sampling_method.value_or(QString()));
}

}  // namespace

LoadReader::LoadReader(std::shared_ptr<APIManager> rpc_hub) : _rpc_hub(std::move(rpc_hub)) {}

std::optional<qint64> LoadReader::rows_to_read(const ConnConf& conn_conf)
{
    // ALL has no row limit. Otherwise sample_size_app wins when it tests true, then sample_size,
    // then DEFAULT_ROWS: with neither given, 1000 rows are read.
    if (sampling_method(conn_conf) == SamplingMethod::ALL)
        return std::nullopt;
    return conn_conf.sample_size_app ? conn_conf.sample_size_app : conn_conf.sample_size.value_or(DEFAULT_ROWS);
}

QString LoadReader::source_text(const ConnConf& conn_conf)
{
    if (const auto* local = dynamic_cast<const LocalFileConnConf*>(&conn_conf))
        return FilePathUtil::printable(local->file_path.value_or(QString()));
    if (const auto* node = dynamic_cast<const NodeFileConnConf*>(&conn_conf))
        return FilePathUtil::printable(node->file_path.value_or(QString()));
    if (const auto* s3 = dynamic_cast<const S3ConnConf*>(&conn_conf)) {
        QString text = "s3://" + s3->s3_bucket.value_or(QString());
        if (s3->s3_keys && !s3->s3_keys->isEmpty())
            text += "/" + s3->s3_keys->join(", ");
        return FilePathUtil::printable(text);
    }
    // A database's text, its query among it: one line, line breaks read as spaces.
    return FilePathUtil::printable(conn_conf.to_text().replace(QRegularExpression("\r\n|\r|\n"), " "));
}

bool LoadReader::names_a_file(const ConnConf& conn_conf)
{
    // These are the same three kinds that source_text names by their path.
    return dynamic_cast<const LocalFileConnConf*>(&conn_conf) || dynamic_cast<const NodeFileConnConf*>(&conn_conf) ||
           dynamic_cast<const S3ConnConf*>(&conn_conf);
}

QString LoadReader::worksheet_name(const ConnConf& conn_conf)
{
    QString path;
    if (const auto* local = dynamic_cast<const LocalFileConnConf*>(&conn_conf))
        path = local->file_path.value_or(QString());
    else if (const auto* node = dynamic_cast<const NodeFileConnConf*>(&conn_conf))
        path = node->file_path.value_or(QString());
    else if (const auto* s3 = dynamic_cast<const S3ConnConf*>(&conn_conf))
        path = s3->s3_keys && !s3->s3_keys->isEmpty() ? s3->s3_keys->front() : s3->s3_bucket.value_or(QString());
    // For example, "dir/sub/" becomes "dir/sub", so the folder's own name "sub" is used below.
    while (path.endsWith('/'))
        path.chop(1);  // a folder, named by its own name
    // completeBaseName drops only the last suffix: "a.b.csv" gives "a.b". An empty path gives an
    // empty name.
    const QString name = QFileInfo(path).completeBaseName();
    if (!name.isEmpty())
        return FilePathUtil::printable(name);
    // Reached when no file name came out, as for a database, whose kind then names the tab.
    if (const auto* database = dynamic_cast<const RelationalConnConf*>(&conn_conf); database && database->kind())
        return KRVConnNames::get_name(*database->kind()) + " query";
    // For example, a class named "FooConnConf" gives "Foo". A name without that ending is used
    // whole.
    QString kind = conn_conf.class_name();
    if (kind.endsWith("ConnConf"))
        kind.chop(QStringLiteral("ConnConf").size());
    return kind;
}

LoadReadResult LoadReader::read(const std::shared_ptr<ConnConf>& conn_conf, const std::shared_ptr<CloudNode>& node,
                                const ReadStopFlag* stop) const
{
    // The stop is checked after the read returns, so even a complete result is dropped once stop
    // is set.
    LoadReadResult result = _read(conn_conf, node, stop);
    // Whatever the read got before the stop reached it, nobody waits for it any more.
    if (stop_requested(stop))
        return {.df = nullptr, .error = QString::fromUtf8(ReadStopped().what()), .stopped = true};
    return result;
}

LoadReadResult LoadReader::_read(const std::shared_ptr<ConnConf>& conn_conf, const std::shared_ptr<CloudNode>& node,
                                 const ReadStopFlag* stop) const
{
    if (!conn_conf)
        return failed("the answer names no source");
    try {
        // Only a local read receives the stop flag. A node read looks at it just once, before it
        // starts.
        if (const auto local = std::dynamic_pointer_cast<LocalFileConnConf>(conn_conf))
            return _read_local(*local, stop);
        if (stop_requested(stop))
            return failed("the read was not started");  // a node's read cannot be stopped from here
        return _read_on_node(*conn_conf, node);
    } catch (const std::bad_alloc&) {
        return failed(out_of_memory::text(source_text(*conn_conf)));
    } catch (const std::exception& e) {
        return failed(QString::fromUtf8(e.what()));
    } catch (...) {
        return failed("the source could not be read");
    }
}

LoadReadResult LoadReader::_read_local(const LocalFileConnConf& conn_conf, const ReadStopFlag* stop) const
{
    const QString path = conn_conf.file_path.value_or(QString());
    if (path.isEmpty())
        return failed("no file was chosen");
    const QFileInfo info(path);
    // A dangling link counts as missing here, because QFileInfo follows links.
    if (!info.exists())
        return failed("the file does not exist");
    if (info.isDir())
        return failed("it is a folder, not a file");
    const QString name = info.fileName().toLower();
    // The suffix test is case-insensitive, so "DATA.CSV" is accepted.
    if (!name.endsWith(".csv") && !name.endsWith(".krv"))
        return failed("only CSV files (.csv, .krv) can be opened as worksheets");
    const auto method = sampling_method(conn_conf);
    if (!method)
        return failed(unknown_technique(conn_conf));
    // With ALL, rows_to_read is absent and 0 is passed along with the ALL technique.
    const qint64 rows = rows_to_read(conn_conf).value_or(0);
    if (rows < 0)
        return failed(QStringLiteral("the row count must not be negative (it is %1)").arg(rows));
    try {
        const local_node::CsvSample sample =
            CsvSampler(stop, CsvSampler::Sources::REGULAR_FILES).sample(path, *method, rows, std::random_device()());
        // The sample's records are those of the file, each within the record limit there; written
        // out (quotes doubled) one may be larger, and it still reads.
        return {.df = CsvFrameReader::read(sample.csv.constData(), static_cast<size_t>(sample.csv.size()),
                                           QStringLiteral("CSV text"), std::nullopt,
                                           {.stop = stop, .max_record_bytes = sample.csv.size()})};
    } catch (const CsvOpenError& e) {
        // The sampler's refusal of what it found at the path (a FIFO, a device, a link to one:
        // never opened for reading), the path being named by the caller.
        return failed(e.reason);
    } catch (const CsvError& e) {
        return failed(QString::fromUtf8(e.what()));
    }
}

LoadReadResult LoadReader::_read_on_node(const ConnConf& conn_conf, const std::shared_ptr<CloudNode>& node) const
{
    if (!node)
        return failed("no cloud node is ready to read it");
    if (!_rpc_hub)
        return failed("there is no connection to the cloud node");
    if (!sampling_method(conn_conf))
        return failed(unknown_technique(conn_conf));
    // The request carries its own copy, sampled for the application's rows.
    std::shared_ptr<ConnConf> request_conf = conn_conf.clone();
    request_conf->sample_size = rows_to_read(conn_conf);

    const CreateWorkerResult worker = _rpc_hub->create_worker(node);
    if (worker.op_result.error() || !worker.client)
        return failed(worker.op_result.msg.value_or("the worker on the cloud node could not be started"));
    std::shared_ptr<RpcResponse> response;
    try {
        response = _rpc_hub->get_response(PreviewRequest{.conn_conf = request_conf}, worker.client);
    } catch (...) {
        // The worker is killed on the throwing path too, and the exception is rethrown for _read's
        // handlers. Either way it is killed once.
        _rpc_hub->kill_worker(node, worker.worker_id);
        throw;
    }
    _rpc_hub->kill_worker(node, worker.worker_id);

    const auto preview = std::dynamic_pointer_cast<PreviewResponse>(response);
    // Any other response type, or a null response, is a failure.
    if (!preview)
        return failed("the cloud node gave no preview answer");
    if (preview->op_result.error())
        return failed(preview->op_result.msg.value_or("the cloud node could not read it"));
    return {.df = preview_frame(*preview)};
}
