#pragma once
// The connection handle below a Qt SQL driver, for what the node asks of a database that Qt SQL
// does not offer.

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

namespace local_node {

// The driver's native handle when it is of the given type name ("sqlite3*", "PGconn*",
// "MYSQL*"); null otherwise, or when the connection is closed.
template <class Handle>
Handle* native_handle(const QSqlDatabase& db, const char* type_name)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), type_name) != 0)
        return nullptr;
    return *static_cast<Handle* const*>(handle.constData());
}

}  // namespace local_node
