#include "host_interfaces/local_node/sqlite_native.h"

#include "frame/thread_start.h"
#include "host_interfaces/local_node/native_handle.h"
#include "host_interfaces/local_node/sqlite_guard.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace local_node {

namespace {

constexpr std::chrono::milliseconds INTERRUPT_INTERVAL{5};
constexpr const char* TEXT_CHECK = "_scout_text_or_bytes";

// Whether `n` bytes are well-formed UTF-8: no stray continuation byte, overlong form, surrogate
// or code point past U+10FFFF.
bool is_utf8(const unsigned char* s, int n)
{
    int i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the first
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + more >= n)  // cut short
            return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char b = s[i + k];
            if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
                return false;
        }
        i += more + 1;
    }
    return true;
}

void text_or_bytes(sqlite3_context* context, int, sqlite3_value** values)
{
    sqlite3_value* value = values[0];
    if (sqlite3_value_type(value) == SQLITE_TEXT) {
        const unsigned char* text = sqlite3_value_text(value);
        const int bytes = sqlite3_value_bytes(value);
        if (!is_utf8(text, bytes)) {
            sqlite3_result_blob(context, text, bytes, SQLITE_TRANSIENT);
            return;
        }
    }
    sqlite3_result_value(context, value);
}

sqlite3* handle_of(ReadOnlySqlSession& session)
{
    sqlite3* db = native_handle<sqlite3>(QSqlDatabase::database(session.connection_name(), false), "sqlite3*");
    if (!db)
        throw SqlError("The Qt SQL driver QSQLITE gave no open SQLite connection");
    return db;
}

void lower_length_limit(sqlite3* db, qint64 bytes)
{
    const int limit = static_cast<int>(std::clamp<qint64>(bytes, 0, std::numeric_limits<int>::max()));
    if (limit < sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1))
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limit);
}

}  // namespace

void set_sqlite_switches(sqlite3* db, qint64 max_value_bytes)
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
        if (sqlite3_db_config(db, s.option, s.on, &now) != SQLITE_OK || now != s.on)
            throw SqlError(QStringLiteral("SQLite refused to set %1 on the local test node's connection")
                               .arg(QLatin1String(s.name))
                               .toStdString());
    }
    lower_length_limit(db, max_value_bytes);
}

void limit_sqlite_values(ReadOnlySqlSession& session, qint64 max_value_bytes)
{
    lower_length_limit(handle_of(session), max_value_bytes);
}

QString explained_sqlite_error(const QString& message)
{
    if (!message.startsWith(QLatin1String("unsafe use of ")))
        return message;
    return message + QStringLiteral(": the local test node does not trust the views and triggers of a database file, "
                                    "which may use only the functions and virtual tables SQLite marks innocuous; "
                                    "use it in the query itself");
}

void add_sqlite_text_check(sqlite3* db)
{
    if (sqlite3_create_function_v2(db, TEXT_CHECK, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   &text_or_bytes, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw SqlError(QString::fromUtf8(sqlite3_errmsg(db)).toStdString(), QString::number(sqlite3_errcode(db)));
}

QString sqlite_text_or_bytes(const QString& expression)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(TEXT_CHECK), expression);
}

SqliteStatementShape sqlite_statement_shape(ReadOnlySqlSession& session, const QString& sql)
{
    sqlite3* db = handle_of(session);
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), text.size(), &statement, nullptr) != SQLITE_OK) {
        const int code = sqlite3_errcode(db);
        const QString message = explained_sqlite_error(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_finalize(statement);
        if (const SqliteGuard* guard = session.sqlite_guard())
            guard->fail(message, code);
        throw SqlError(message.toStdString(), QString::number(code));
    }
    SqliteStatementShape shape;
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
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool interrupted = false;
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
        if (next_row(query))
            count = query.value(0).toLongLong();
    } catch (const SqlError& e) {
        finish();
        if (interrupted || e.code() == QString::number(SQLITE_FULL))
            return std::nullopt;
        throw;
    }
    finish();
    // An interrupt that came as the last row was read leaves the count whole.
    return count;
}

}  // namespace local_node
