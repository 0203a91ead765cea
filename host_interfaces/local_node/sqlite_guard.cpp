#include "host_interfaces/local_node/sqlite_guard.h"

#include "host_interfaces/local_node/read_only_sql_session.h"

#include <QSet>

#include <sqlite3.h>

namespace local_node {

namespace {

// Pragmas that take an argument only to name what they read or check.
bool reads_with_argument(const QString& pragma)
{
    // The names are lowercase and the lookup lowers its argument, so "Table_Info" matches as well.
    static const QSet<QString> reading = {
        "table_info", "table_xinfo", "table_list", "index_info", "index_xinfo", "index_list",
        "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check",
    };
    return reading.contains(pragma.toLower());
}

// A null name is no schema table; qstricmp compares without regard to case.
bool is_schema_table(const char* table)
{
    return table && (qstricmp(table, "sqlite_master") == 0 || qstricmp(table, "sqlite_schema") == 0 ||
                     qstricmp(table, "sqlite_temp_master") == 0 || qstricmp(table, "sqlite_temp_schema") == 0);
}

}  // namespace

SqliteGuard::SqliteGuard(sqlite3* db) : _db(db)
{
    // The guard's own address is SQLite's user data, so the guard must stay alive while the
    // authorizer is installed; copying is deleted for that reason.
    if (sqlite3_set_authorizer(_db, &SqliteGuard::authorize, this) != SQLITE_OK)
        throw SqlError("SQLite refused the local test node's authorizer");
}

SqliteGuard::~SqliteGuard()
{
    // Removing the authorizer first means SQLite never calls back into a destroyed guard.
    sqlite3_set_authorizer(_db, nullptr, nullptr);
}

int SqliteGuard::authorize(void* guard, int action, const char* first, const char* second, const char*, const char*)
{
    return static_cast<SqliteGuard*>(guard)->_authorize(action, first, second);
}

int SqliteGuard::_authorize(int action, const char* first, const char* second)
{
    QString refused;
    switch (action) {
    case SQLITE_READ:
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_UPDATE:
        // Asked while a pragma's table-valued function is set up; SQLite itself refuses to
        // modify its schema table.
        if (is_schema_table(first))
            return SQLITE_OK;
        break;
    case SQLITE_FUNCTION:
        // fts3_tokenizer() gives a tokenizer's address (one argument) and makes SQLite call the
        // address it is given (two).
        if (qstricmp(second, "load_extension") != 0 && qstricmp(second, "fts3_tokenizer") != 0)
            return SQLITE_OK;
        refused = QStringLiteral("the function %1").arg(QString::fromUtf8(second).toLower());
        break;
    case SQLITE_PRAGMA:
        if (!second || reads_with_argument(QString::fromUtf8(first)))
            return SQLITE_OK;
        refused = QStringLiteral("PRAGMA %1 with an argument").arg(QString::fromUtf8(first));
        break;
    case SQLITE_ATTACH: refused = QStringLiteral("ATTACH"); break;
    case SQLITE_DETACH: refused = QStringLiteral("DETACH"); break;
    default: break;  // a write, or a transaction statement
    }
    // Each denial overwrites the record, and a write clears it, so fail() then throws SQLite's own
    // text and code.
    std::lock_guard lock(_mutex);
    _refused = refused.isEmpty() ? std::nullopt : std::optional(refused);
    return SQLITE_DENY;
}

void SqliteGuard::fail(const QString& text, int code) const
{
    std::optional<QString> refused;
    {
        std::lock_guard lock(_mutex);
        // Swapping empties the record, so a refusal is told by only one fail().
        refused.swap(_refused);
    }
    if (refused)
        throw SqlRefused(QStringLiteral("The local test node refused %1: a preview of SQLite only reads the one "
                                        "database it opened, and changes no setting")
                             .arg(*refused));
    throw SqlError(text.toStdString(), QString::number(code));
}

}  // namespace local_node
