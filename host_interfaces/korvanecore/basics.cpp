/*
 * Chooses the application's temporary folder and maps the connection and engine enums to code
 * names, display names and icon paths. It also formats OPResult and optional values as text,
 * writing "None" for an absent value. TEMP_FOLDER returns an override when one is set. Otherwise
 * it tries Qt's temporary path, falls back to the system folder only if that folder passes the
 * sticky, root-owned check, and then makes a "korvane" subfolder in whichever base it chose. The
 * two folder overrides and their setters share one mutex.
 */
#include "host_interfaces/korvanecore/basics.h"

#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/toolbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

namespace korvanecore {

namespace {

// Guards both overrides; an absent value means none was set.
std::mutex g_temp_mutex;
std::optional<QString> g_temp_folder;
std::optional<QString> g_system_temp_folder;

// Why the temporary path Qt gives is no folder to work in; absent when it is one. Qt gives an
// empty path for a TMPDIR that names no existing folder.
std::optional<QString> not_a_temp_folder(const QString& path)
{
    const QFileInfo info(path);
    // An empty or relative path is also reported as not existing.
    if (path.isEmpty() || !info.isAbsolute() || !info.exists())
        return QStringLiteral("does not exist");
    if (!info.isDir())
        return QStringLiteral("is not a folder");
    if (QDir(path).isRoot())
        return QStringLiteral("is the root of the file system");
    return std::nullopt;
}

// Why `path` is not the system's own temporary folder, a real folder of root's with the sticky
// bit (no one removes another's entries in it); absent when it is.
std::optional<QString> not_the_systems(const QString& path)
{
    struct stat status {};
    // lstat, not stat, so a link is seen as the link itself and refused below, even if it points
    // to a proper folder.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? QStringLiteral("does not exist")
                               : QString::fromStdString(std::error_code(errno, std::generic_category()).message());
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("is a link");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("is not a folder");
    if (!(status.st_mode & S_ISVTX))
        return QStringLiteral("is not sticky (mode %1)").arg(status.st_mode & 07777, 4, 8, QChar('0'));
    // A uid of 0 is root.
    if (status.st_uid != 0)
        return QStringLiteral("belongs to user %1, not to root").arg(status.st_uid);
    return std::nullopt;
}

}  // namespace

// The lock is held only to read the override; the file-system checks and mkdir run without it.
// refusal is written only when the result is absent and a pointer is given.
std::optional<QString> CoreDef::TEMP_FOLDER(QString* refusal)
{
    {
        std::lock_guard lock(g_temp_mutex);
        // An override is returned as it is, unchecked and with no subfolder made.
        if (g_temp_folder)
            return *g_temp_folder;
    }
    QString base = QDir::tempPath();
    if (const auto unusable = not_a_temp_folder(base)) {
        // Never the root nor a folder no one named: the system's own, or none.
        const QString named = qEnvironmentVariable("TMPDIR");
        const QString named_part = named.isEmpty() ? QString()
                                                   : QStringLiteral("TMPDIR names %1, which %2, and ")
                                                         .arg(FilePathUtil::printable(named), *unusable);
        const QString system = system_temp_folder();
        // The fallback is used only if it passes every check in not_the_systems; otherwise there
        // is no temporary folder.
        if (const auto unsound = not_the_systems(system)) {
            if (refusal)
                *refusal = QStringLiteral("No temporary folder to write in: %1the system's temporary folder %2 %3.")
                               .arg(named_part, FilePathUtil::printable(system), *unsound);
            return std::nullopt;
        }
        log_manager_glbl.get_logger().debug(QStringLiteral("The temporary folder %1 %2: the system's temporary "
                                                           "folder %3 is used")
                                                .arg(FilePathUtil::printable(named.isEmpty() ? base : named),
                                                     *unusable, FilePathUtil::printable(system)));
        base = system;
    }
    // For a base of "/tmp", this gives "/tmp/korvane". The result is not stored, so each call
    // without an override checks again and repeats mkdir.
    const QString folder = base + "/korvane";
    // Made private to the user; one that is there already is left as it is (its users check it).
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

void CoreDef::set_temp_folder(const std::optional<QString>& folder)
{
    std::lock_guard lock(g_temp_mutex);
    g_temp_folder = folder;
}

QString CoreDef::system_temp_folder()
{
    std::lock_guard lock(g_temp_mutex);
    // Without an override, "/tmp".
    return g_system_temp_folder.value_or(QStringLiteral("/tmp"));
}

void CoreDef::set_system_temp_folder(const std::optional<QString>& folder)
{
    std::lock_guard lock(g_temp_mutex);
    // Setting nullopt goes back to "/tmp".
    g_system_temp_folder = folder;
}

// Gives the enumerator's own spelling; KRVConnIcons builds icon paths from it.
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
    // Reached only by a value outside the enumerators, such as a cast integer, which gets an empty
    // string.
    return {};
}

const std::vector<KRVConn>& all_krv_conns()
{
    // Built once on the first call; C++ makes that initialisation thread-safe. Callers get the
    // values in the order listed.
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
    // A value outside the enumerators gets an empty string.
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
    // For example, ok("done") gives "OPResult(success=True, msg=done, details=None)".
    return QString("OPResult(success=%1, msg=%2, details=%3)")
        .arg(success ? "True" : "False", text_or_none(msg), text_or_none(details));
}

OPResult OPResult::ok(std::optional<QString> msg)
{
    // details keeps its default.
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
    // The lowercased code name: LOCAL_FILE gives ":/icons/local_file.svg", and a value without a
    // name gives ":/icons/.svg".
    return ":/icons/" + krv_conn_name(conn).toLower() + ".svg";
}

QString text_or_none(const std::optional<QString>& value)
{
    // Each overload prints "None" for an absent value, matching to_text.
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
