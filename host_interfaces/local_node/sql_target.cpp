#include "host_interfaces/local_node/sql_target.h"

namespace local_node {

QString qt_driver_name(SqlFlavour flavour)
{
    switch (flavour) {
    case SqlFlavour::SQLITE: return QStringLiteral("QSQLITE");
    case SqlFlavour::POSTGRESQL: return QStringLiteral("QPSQL");
    case SqlFlavour::MYSQL: return QStringLiteral("QMYSQL");
    }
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
    if (flavour == SqlFlavour::SQLITE)
        return QStringLiteral("SQLite database %1").arg(database);
    QString text = QStringLiteral("%1 database %2 on %3").arg(flavour_name(flavour), database,
                                                               host.isEmpty() ? QStringLiteral("localhost") : host);
    if (port > 0)
        text += ':' + QString::number(port);
    if (!user.isEmpty())
        text += " as " + user;
    return text;
}

}  // namespace local_node
