/*
 * Turns a relational connection configuration into a SqlTarget (flavour, database and connection
 * fields) or an error text, exactly one of the two. sql_target_for chooses by the configuration's
 * kind: SQLite kinds go through sqlite_file, which resolves the path with the NodePathResolver and
 * keeps the request's own path for messages, while server kinds copy host, port, database, user
 * and password. CUSTOM_DB takes its flavour from the Qt driver name it holds. qt_driver_name,
 * flavour_name and SqlTarget::describe turn a flavour or target back into text.
 */
#include "host_interfaces/local_node/sql_target.h"

namespace local_node {

using namespace korvanecore;

namespace {

SqlTargetResult sqlite_file(const QString& path, const NodePathResolver& resolver)
{
    // A blank or whitespace-only path is refused here, before the resolver sees it.
    if (path.trimmed().isEmpty())
        return {std::nullopt, QStringLiteral("No database file was given")};
    const auto [local, error] = resolver.resolve(path);
    if (error)
        return {std::nullopt, error};
    return {SqlTarget{.flavour = SqlFlavour::SQLITE, .database = *local, .node_path = path}, std::nullopt};
}

SqlTarget server(SqlFlavour flavour, const RelationalConnConf& conf)
{
    bool ok = false;
    // A port that does not parse, or is 0 or negative, becomes -1 (the driver's default): " 5432 "
    // gives 5432 after trimming, while "abc" or "0" gives -1.
    const int port = conf.value("port").trimmed().toInt(&ok);
    return SqlTarget{.flavour = flavour,
                     .database = conf.value("database"),
                     .host = conf.value("host").trimmed(),
                     .port = ok && port > 0 ? port : -1,
                     .user = conf.value("user"),
                     .password = conf.value("password")};
}

std::optional<SqlFlavour> flavour_of_driver(const QString& driver)
{
    if (driver == "QSQLITE")
        return SqlFlavour::SQLITE;
    if (driver == "QPSQL")
        return SqlFlavour::POSTGRESQL;
    // Both driver names map to MYSQL; qt_driver_name maps MYSQL back only to QMYSQL.
    if (driver == "QMYSQL" || driver == "QMARIADB")
        return SqlFlavour::MYSQL;
    return std::nullopt;
}

}  // namespace

SqlTargetResult sql_target_for(const RelationalConnConf& conf, const NodePathResolver& resolver)
{
    const std::optional<KRVConn> kind = conf.kind();
    // A configuration with no kind is taken as LOCAL_FILE, which falls to default and gets the
    // error naming conf.class_name().
    switch (kind.value_or(KRVConn::LOCAL_FILE)) {
    case KRVConn::SQLITE:
        return sqlite_file(conf.value("db_file_path"), resolver);
    case KRVConn::POSTGRESQL:
    case KRVConn::REDSHIFT:
        return {server(SqlFlavour::POSTGRESQL, conf), std::nullopt};
    case KRVConn::MYSQL:
        return {server(SqlFlavour::MYSQL, conf), std::nullopt};
    case KRVConn::CUSTOM_DB: {
        const QString driver = conf.value("driver").trimmed();
        const auto flavour = flavour_of_driver(driver);
        if (!flavour)
            return {std::nullopt, QStringLiteral("The local test node has no Qt SQL driver %1; it connects through QSQLITE, "
                                                 "QPSQL and QMYSQL")
                                      .arg(driver)};
        // A CUSTOM_DB on QSQLITE names its file in "database", not in "db_file_path".
        if (*flavour == SqlFlavour::SQLITE)
            return sqlite_file(conf.value("database"), resolver);
        return {server(*flavour, conf), std::nullopt};
    }
    default:
        break;
    }
    return {std::nullopt, QStringLiteral("The local test node has no %1 server")
                              .arg(kind ? KRVConnNames::get_name(*kind) : conf.class_name())};
}

QString qt_driver_name(SqlFlavour flavour)
{
    switch (flavour) {
    case SqlFlavour::SQLITE: return QStringLiteral("QSQLITE");
    case SqlFlavour::POSTGRESQL: return QStringLiteral("QPSQL");
    case SqlFlavour::MYSQL: return QStringLiteral("QMYSQL");
    }
    // Reached only for a value outside the three enumerators; the caller gets an empty name.
    return {};
}

QString flavour_name(SqlFlavour flavour)
{
    switch (flavour) {
    case SqlFlavour::SQLITE: return QStringLiteral("SQLite");
    case SqlFlavour::POSTGRESQL: return QStringLiteral("PostgreSQL");
    case SqlFlavour::MYSQL: return QStringLiteral("MariaDB/MySQL");
    }
    return {};
}

QString SqlTarget::describe() const
{
    // The path as the request named it is preferred; the resolved local file is used only when
    // node_path is empty.
    if (flavour == SqlFlavour::SQLITE)
        return QStringLiteral("SQLite database %1").arg(node_path.isEmpty() ? database : node_path);
    QString text = QStringLiteral("%1 database %2 on %3").arg(flavour_name(flavour), database,
                                                               host.isEmpty() ? QStringLiteral("localhost") : host);
    // The port is added only when set, and an empty host reads as localhost, e.g. "PostgreSQL
    // database sales on localhost:5432".
    if (port > 0)
        text += ':' + QString::number(port);
    if (!user.isEmpty())
        text += " as " + user;
    return text;
}

}  // namespace local_node
