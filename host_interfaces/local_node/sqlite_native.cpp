/*
 * Works on the sqlite3 handle beneath a session's QSQLITE connection. It sets the engine's
 * switches and explains SQLite's "unsafe use of" errors. It prepares a statement without stepping
 * it to learn its columns and whether it writes. It also runs a count that a watchdog thread
 * interrupts once a time budget has passed. Prepare failures go through the session's SqliteGuard
 * when there is one, so a refusal is told as a refusal. In the count, a mutex and condition
 * variable shared by the caller and the watchdog decide when interrupting stops, and finish() must
 * run on every path before returning.
 */
#include "host_interfaces/local_node/sqlite_native.h"

#include "frame/thread_start.h"
#include "host_interfaces/local_node/native_handle.h"
#include "host_interfaces/local_node/sqlite_guard.h"
#include "host_interfaces/local_node/sqlite_result.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace local_node {

namespace {

// How often the watchdog repeats sqlite3_interrupt after the budget is spent, until the query
// ends.
constexpr std::chrono::milliseconds INTERRUPT_INTERVAL{5};

sqlite3* handle_of(ReadOnlySqlSession& session)
{
    // The false argument asks for the connection without opening it.
    sqlite3* db = native_handle<sqlite3>(QSqlDatabase::database(session.connection_name(), false), "sqlite3*");
    if (!db)
        throw SqlError("The Qt SQL driver QSQLITE gave no open SQLite connection");
    return db;
}

}  // namespace

void set_sqlite_switches(sqlite3* db)
{
    struct Switch {
        int option;
        int on;
        const char* name;
    };
    const Switch switches[] = {
        {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, "SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER"},
        {SQLITE_DBCONFIG_DEFENSIVE, 1, "SQLITE_DBCONFIG_DEFENSIVE"},
        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "SQLITE_DBCONFIG_TRUSTED_SCHEMA"},
    };
    for (const Switch& s : switches) {
        int now = -1;
        // `now` receives the setting in force after the call, so an option SQLite accepts but
        // leaves otherwise still throws.
        if (sqlite3_db_config(db, s.option, s.on, &now) != SQLITE_OK || now != s.on)
            throw SqlError(QStringLiteral("SQLite refused to set %1 on the local test node's connection")
                               .arg(QLatin1String(s.name))
                               .toStdString());
    }
}

QString explained_sqlite_error(const QString& message)
{
    // Only a message starting "unsafe use of " gets the explanation appended after a colon; any
    // other message is returned unchanged.
    if (!message.startsWith(QLatin1String("unsafe use of ")))
        return message;
    return message + QStringLiteral(": the local test node does not trust the views and triggers of a database file, "
                                    "which may use only the functions and virtual tables SQLite marks innocuous; "
                                    "use it in the query itself");
}

SqliteStatementShape sqlite_statement_shape(ReadOnlySqlSession& session, const QString& sql)
{
    sqlite3* db = handle_of(session);
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (const int prepared = sqlite3_prepare_v2(db, text.constData(), text.size(), &statement, nullptr);
        prepared != SQLITE_OK) {
        SqliteLink& link = *session.sqlite_link();
        const int code = sqlite_error_code(link, prepared);
        const QString message = sqlite_error_text(link, prepared);
        // SQLite treats finalizing a null statement as a no-op, so this runs whatever the prepare
        // left.
        sqlite3_finalize(statement);
        // fail() never returns; without a guard, SQLite's own text and code are thrown.
        if (const SqliteGuard* guard = session.sqlite_guard())
            guard->fail(message, code);
        throw SqlError(message.toStdString(), QString::number(code));
    }
    SqliteStatementShape shape;
    // With no statement the shape stays empty and read_only keeps its default true.
    if (statement) {  // null for a text of only comments
        for (int i = 0; i < sqlite3_column_count(statement); ++i)
            shape.columns << QString::fromUtf8(sqlite3_column_name(statement, i));
        shape.read_only = sqlite3_stmt_readonly(statement) != 0;
    }
    sqlite3_finalize(statement);
    return shape;
}

std::optional<qint64> sqlite_count_within(ReadOnlySqlSession& session, const QString& sql,
                                          std::chrono::milliseconds budget)
{
    sqlite3* db = handle_of(session);
    // done is set only by finish(); interrupted is set only by the watchdog and read only after
    // finish() has joined it.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool interrupted = false;
    // Waits out the budget and returns at once if the query ends first.
    std::thread watchdog = ThreadStart::start([&] {
        std::unique_lock lock(mutex);
        if (ended.wait_for(lock, budget, [&] { return done; }))
            return;
        interrupted = true;
        // Under the lock: the query has not ended yet. SQLite forgets an interrupt that comes
        // before a statement has started to run, so it comes again until the query ends.
        do
            sqlite3_interrupt(db);
        while (!ended.wait_for(lock, INTERRUPT_INTERVAL, [&] { return done; }));
    });
    // Runs on both the normal and the error path, so the watchdog stops interrupting the
    // connection and the std::thread is joined before destruction.
    const auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_one();
        watchdog.join();
    };
    std::optional<qint64> count;
    try {
        QSqlQuery query = session.run(sql);
        // Only the first column of the first row is read; with no row the count stays absent.
        if (next_row(query))
            count = query.value(0).toLongLong();
    } catch (const SqlError& e) {
        finish();
        // Codes arrive as decimal strings, so SQLITE_NOMEM (7) is compared as "7" and SQLITE_FULL
        // (13) as "13"; once interrupted, any error gives an absent count.
        if (interrupted || e.code() == QString::number(SQLITE_FULL) || e.code() == QString::number(SQLITE_NOMEM))
            return std::nullopt;
        throw;
    }
    finish();
    // An interrupt that came as the last row was read leaves the count whole.
    return count;
}

}  // namespace local_node
