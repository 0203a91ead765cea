/*
 * Builds, for each SQL flavour, a callable that cancels the statement an open Qt connection is
 * running, meant to be run from another thread. server_cancel picks the builder by the target's
 * flavour. The SQLite and PostgreSQL builders capture a native driver handle. The MySQL one
 * captures the connection's id and the target's settings, so that a second connection can be
 * opened later. An empty function comes back when no handle or id can be had, or when the flavour
 * matches no case.
 */
#include "host_interfaces/local_node/server_cancel.h"

#include "host_interfaces/local_node/native_handle.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <array>
#include <memory>

namespace local_node {

namespace {

std::function<void()> sqlite_cancel(const QSqlDatabase& db)
{
    sqlite3* handle = native_handle<sqlite3>(db, "sqlite3*");
    // A null handle gives an empty function, which callers can test for before calling it.
    if (!handle)
        return {};
    return [handle] { sqlite3_interrupt(handle); };
}

std::function<void()> postgresql_cancel(const QSqlDatabase& db)
{
    PGconn* connection = native_handle<PGconn>(db, "PGconn*");
    if (!connection)
        return {};
    // The cancel object holds what it needs to reach the server; it outlives the connection.
    std::shared_ptr<PGcancel> cancel(PQgetCancel(connection), [](PGcancel* c) {
        if (c)
            PQfreeCancel(c);
    });
    if (!cancel)
        return {};
    return [cancel] {
        // PQcancel writes any error text here, and that text is dropped, so a failed cancel goes
        // unnoticed.
        std::array<char, 256> error{};
        PQcancel(cancel.get(), error.data(), static_cast<int>(error.size()));
    };
}

std::function<void()> mysql_cancel(const SqlTarget& target, const QSqlDatabase& db)
{
    QSqlQuery query(db);
    // The id is asked for at creation, on the thread that owns db; if that query fails, no cancel
    // is given.
    if (!query.exec("SELECT CONNECTION_ID()") || !query.next())
        return {};
    const qulonglong id = query.value(0).toULongLong();
    return [target, id] {
        // A fresh unique name keeps cancels running at the same time from reusing or replacing
        // each other's registered connection.
        const QString name = "scout-node-cancel-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QSqlDatabase killer = QSqlDatabase::addDatabase(qt_driver_name(target.flavour), name);
            killer.setDatabaseName(target.database);
            if (!target.host.isEmpty())
                killer.setHostName(target.host);
            if (target.port > 0)
                killer.setPort(target.port);
            if (!target.user.isEmpty())
                killer.setUserName(target.user);
            if (!target.password.isEmpty())
                killer.setPassword(target.password);
            // Bounds the connect attempt to two seconds, so a cancel against an unreachable server
            // does not hang.
            killer.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1").arg(2));
            if (killer.open())
                QSqlQuery(killer).exec(QStringLiteral("KILL QUERY %1").arg(id));
            killer.close();
        }
        // Called after the inner scope has ended, so no QSqlDatabase object still refers to the
        // connection when it is removed.
        QSqlDatabase::removeDatabase(name);
    };
}

}  // namespace

std::function<void()> server_cancel(const SqlTarget& target, const QSqlDatabase& db)
{
    switch (target.flavour) {
    case SqlFlavour::SQLITE: return sqlite_cancel(db);
    case SqlFlavour::POSTGRESQL: return postgresql_cancel(db);
    case SqlFlavour::MYSQL: return mysql_cancel(target, db);
    }
    return {};
}

}  // namespace local_node
