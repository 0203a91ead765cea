/*
 * Builds the status-bar summary of an explore result from three helpers. kind_of names the
 * connection kind, path_of picks the file, the bucket and key, or the table, and sampling_of words
 * the rows asked. `of` joins the parts that are present with commas, after handling the cancelled
 * and no-configuration cases.
 */
#include "app/result_summary.h"

#include "app/load_reader.h"
#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/csv_sampler.h"
#include "host_interfaces/misc_kit.h"
#include "scout_base/explore_result.h"

#include <QStringList>

using namespace korvanecore;

namespace {

QString kind_of(const ConnConf& conf)
{
    if (dynamic_cast<const LocalFileConnConf*>(&conf))
        return KRVConnNames::get_name(KRVConn::LOCAL_FILE);
    if (dynamic_cast<const NodeFileConnConf*>(&conf))
        return KRVConnNames::get_name(KRVConn::NODE_FILE);
    if (dynamic_cast<const S3ConnConf*>(&conf))
        return KRVConnNames::get_name(KRVConn::S3);
    // A relational configuration with no kind falls through to the class name with its "ConnConf"
    // ending chopped.
    if (const auto* database = dynamic_cast<const RelationalConnConf*>(&conf); database && database->kind())
        return KRVConnNames::get_name(*database->kind());
    QString name = conf.class_name();
    if (name.endsWith("ConnConf"))
        name.chop(QStringLiteral("ConnConf").size());
    return name;
}

QString path_of(const ConnConf& conf)
{
    if (const auto* local = dynamic_cast<const LocalFileConnConf*>(&conf))
        return local->file_path.value_or(QString());
    if (const auto* node = dynamic_cast<const NodeFileConnConf*>(&conf))
        return node->file_path.value_or(QString());
    if (const auto* s3 = dynamic_cast<const S3ConnConf*>(&conf)) {
        const QString bucket = s3->s3_bucket.value_or(QString());
        const QString key = s3->s3_keys && !s3->s3_keys->isEmpty() ? s3->s3_keys->front() : QString();
        // Bucket "b" and key "k" give "b/k"; when only one of them is present, it stands alone.
        // Only the first key is named.
        return key.isEmpty() ? bucket : bucket.isEmpty() ? key : bucket + "/" + key;
    }
    if (const auto* database = dynamic_cast<const RelationalConnConf*>(&conf)) {
        if (database->target_table_name && !database->target_table_name->isEmpty())
            return *database->target_table_name;
        if (database->sql_query && !database->sql_query->trimmed().isEmpty())
            return QStringLiteral("query");
    }
    return {};
}

// Control characters written as "\uXXXX" (they would split the line or act on a terminal).
QString shortened(const QString& path)
{
    if (path.size() <= ResultSummary::MAX_PATH_CHARACTERS)
        return FilePathUtil::printable(path);
    // With 60 characters, the tail is 40 and the head 19, leaving one for the ellipsis. Each piece
    // is made printable on its own, so escapes can make the result longer than 60.
    const int tail = ResultSummary::MAX_PATH_CHARACTERS * 2 / 3;
    const int head = ResultSummary::MAX_PATH_CHARACTERS - tail - 1;
    return FilePathUtil::printable(path.left(head)) + QChar(0x2026) + FilePathUtil::printable(path.right(tail));
}

// The sampling as asked: "Top 1,000 rows", "Random 1 row", "all rows". A load that carries none
// (a source never previewed) reads the default, which is named; a save answer has none.
std::optional<QString> sampling_of(const ConnConf& conf, bool load)
{
    // A save answer with no sampling field set gets no sampling part; a load always gets one.
    if (!load && !conf.sampling_method && !conf.sample_size_app && !conf.sample_size)
        return std::nullopt;
    // When LoadReader gives no row limit, the part reads "all rows", whatever the method.
    const std::optional<qint64> rows = LoadReader::rows_to_read(conf);
    if (!rows)
        return QStringLiteral("all rows");
    QString technique = conf.sampling_method.value_or(QStringLiteral("Top"));
    // Known methods get their canonical spelling; ALL and an unrecognised method keep the text as
    // given.
    if (const auto method = local_node::parse_sampling_method(technique)) {
        switch (*method) {
        case local_node::SamplingMethod::TOP:
            technique = QStringLiteral("Top");
            break;
        case local_node::SamplingMethod::BOTTOM:
            technique = QStringLiteral("Bottom");
            break;
        case local_node::SamplingMethod::RANDOM:
            technique = QStringLiteral("Random");
            break;
        case local_node::SamplingMethod::ALL:
            break;
        }
    }
    // Exactly one row takes the singular, as in "Random 1 row".
    return FilePathUtil::printable(technique) + " " + NumberFormatUtil().format_int(*rows) +
           (*rows == 1 ? " row" : " rows");
}

}  // namespace

QString ResultSummary::of(const ExploreResult& result)
{
    if (result.cancelled)
        return QStringLiteral("Explore result: cancelled");
    // A result with no configuration reports None rather than an empty kind.
    if (!result.conn_conf)
        return QStringLiteral("Explore result: None");
    const ConnConf& conf = *result.conn_conf;
    QStringList parts{kind_of(conf)};
    if (const QString path = path_of(conf); !path.isEmpty())
        parts << shortened(path);
    // Only a load answer carries an engine.
    if (const auto sampling = sampling_of(conf, result.eng_conf != nullptr))
        parts << *sampling;
    return "Explore result: " + parts.join(", ");
}
