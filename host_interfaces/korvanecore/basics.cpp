#include "host_interfaces/korvanecore/basics.h"

#include <QDir>
#include <QFile>

#include <mutex>

#include <sys/stat.h>

namespace korvanecore {

namespace {
std::mutex g_temp_mutex;
std::optional<QString> g_temp_folder;
}  // namespace

QString CoreDef::TEMP_FOLDER()
{
    std::lock_guard lock(g_temp_mutex);
    if (g_temp_folder)
        return *g_temp_folder;
    const QString folder = QDir::tempPath() + "/korvane";
    // Made private to the user; one that is there already is left as it is (its users check it).
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

void CoreDef::set_temp_folder(const std::optional<QString>& folder)
{
    std::lock_guard lock(g_temp_mutex);
    g_temp_folder = folder;
}

QString krv_conn_name(KRVConn conn)
{
    switch (conn) {
    case KRVConn::LOCAL_FILE: return "LOCAL_FILE";
    case KRVConn::NODE_FILE: return "NODE_FILE";
    case KRVConn::S3: return "S3";
    case KRVConn::REDSHIFT: return "REDSHIFT";
    case KRVConn::ATHENA: return "ATHENA";
    case KRVConn::SNOWFLAKE: return "SNOWFLAKE";
    case KRVConn::HIVE_HADOOP: return "HIVE_HADOOP";
    case KRVConn::POSTGRESQL: return "POSTGRESQL";
    case KRVConn::MYSQL: return "MYSQL";
    case KRVConn::SQLITE: return "SQLITE";
    case KRVConn::MSSQL: return "MSSQL";
    case KRVConn::ORACLE: return "ORACLE";
    case KRVConn::ELASTIC_SEARCH: return "ELASTIC_SEARCH";
    case KRVConn::AWS_ELASTIC_SEARCH: return "AWS_ELASTIC_SEARCH";
    case KRVConn::CUSTOM_DB: return "CUSTOM_DB";
    }
    return {};
}

const std::vector<KRVConn>& all_krv_conns()
{
    static const std::vector<KRVConn> conns = {
        KRVConn::LOCAL_FILE, KRVConn::NODE_FILE,   KRVConn::S3,     KRVConn::REDSHIFT,
        KRVConn::ATHENA,     KRVConn::SNOWFLAKE,   KRVConn::HIVE_HADOOP, KRVConn::POSTGRESQL,
        KRVConn::MYSQL,      KRVConn::SQLITE,      KRVConn::MSSQL,  KRVConn::ORACLE,
        KRVConn::ELASTIC_SEARCH, KRVConn::AWS_ELASTIC_SEARCH, KRVConn::CUSTOM_DB,
    };
    return conns;
}

QString krv_eng_name(KRVEng eng)
{
    switch (eng) {
    case KRVEng::PANDAS: return "PANDAS";
    case KRVEng::DASK: return "DASK";
    case KRVEng::RAPIDS: return "RAPIDS";
    case KRVEng::RAPIDS_MULTI: return "RAPIDS_MULTI";
    case KRVEng::SPARK: return "SPARK";
    }
    return {};
}

const std::vector<KRVEng>& all_krv_engs()
{
    static const std::vector<KRVEng> engs = {KRVEng::PANDAS, KRVEng::DASK, KRVEng::RAPIDS,
                                             KRVEng::RAPIDS_MULTI, KRVEng::SPARK};
    return engs;
}

QString OPResult::to_text() const
{
    return QString("OPResult(success=%1, msg=%2, details=%3)")
        .arg(success ? "True" : "False", text_or_none(msg), text_or_none(details));
}

OPResult OPResult::ok(std::optional<QString> msg)
{
    return OPResult{.success = true, .msg = std::move(msg)};
}

OPResult OPResult::failed(std::optional<QString> msg, std::optional<QString> details)
{
    return OPResult{.success = false, .msg = std::move(msg), .details = std::move(details)};
}

QString KRVConnNames::get_name(KRVConn conn)
{
    switch (conn) {
    case KRVConn::LOCAL_FILE: return "Local Files";
    case KRVConn::NODE_FILE: return "Cloud Node Files";
    case KRVConn::S3: return "S3";
    case KRVConn::REDSHIFT: return "Redshift";
    case KRVConn::ATHENA: return "Athena";
    case KRVConn::SNOWFLAKE: return "Snowflake";
    case KRVConn::HIVE_HADOOP: return "Hive / Hadoop";
    case KRVConn::POSTGRESQL: return "PostgreSQL";
    case KRVConn::MYSQL: return "MySQL";
    case KRVConn::SQLITE: return "SQLite";
    case KRVConn::MSSQL: return "SQL Server";
    case KRVConn::ORACLE: return "Oracle";
    case KRVConn::ELASTIC_SEARCH: return "Elasticsearch";
    case KRVConn::AWS_ELASTIC_SEARCH: return "AWS Elasticsearch";
    case KRVConn::CUSTOM_DB: return "Custom Database";
    }
    return {};
}

QString KRVConnIcons::get_icon_path(KRVConn conn)
{
    return ":/icons/" + krv_conn_name(conn).toLower() + ".svg";
}

QString text_or_none(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("None");
}

QString text_or_none(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("None");
}

QString text_or_none(const std::optional<int>& value)
{
    return value ? QString::number(*value) : QStringLiteral("None");
}

}  // namespace korvanecore
