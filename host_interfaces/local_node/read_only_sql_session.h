#pragma once
// One read-only connection to a database for one node request.

#include "host_interfaces/local_node/sql_target.h"
#include "host_interfaces/local_node/statement_watchdog.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

class QSqlError;
class QSqlRecord;

namespace local_node {

struct MariaDbLink;
struct PgLink;
class SqliteGuard;
struct SqliteLink;
class SqliteMemoryCharge;
class SqliteTempFiles;

// The layers that make a session read-only, each on by default. Only tests turn some off, to see
// that each layer alone refuses a write.
struct ReadOnlyLayers {
    bool sqlite_read_only_open = true;  // the file opened read-only
    bool sqlite_query_only = true;      // PRAGMA query_only
    bool sqlite_authorizer = true;      // SqliteGuard
    bool session_default = true;        // PostgreSQL, MariaDB: the session's transactions default to read-only
    bool transaction_read_only = true;  // PostgreSQL, MariaDB: the session's transaction says READ ONLY
};

// A failure of the database or its driver; what() is the database's own text, without the
// connection's password.
class SqlError : public std::runtime_error {
public:
    explicit SqlError(const std::string& text, QString code = {}) : std::runtime_error(text), _code(std::move(code)) {}

    // The database's code of the error: PostgreSQL's SQLSTATE, MariaDB's error number, SQLite's
    // result code; empty when there is none.
    const QString& code() const { return _code; }

private:
    QString _code;
};

// The text of a connection error with the connection's own password removed where it stands as
// a value: after "password=" (or passwd, pwd) in key=value pairs and connection strings, quoted
// or after a colon following "password", and between "user:" and "@" in a URI. Elsewhere the text
// stays as the database wrote it, so a password that is also a user name or a word does not
// garble it; an empty password masks nothing. Statement errors are not masked: they echo the
// user's own SQL, which stays as typed, caret and all.
QString masked_error_text(QString text, const QString& password);

// A statement the session's own guard refused before the database compiled it (SQLite: a
// PRAGMA with an argument, ATTACH, DETACH, load_extension); what() names what was refused.
class SqlRefused : public SqlError {
public:
    explicit SqlRefused(const QString& text) : SqlError(text.toStdString()) {}
};

// Moves `query` to its next row: false at the end of its rows; throws SqlError when reading
// them failed (a row that could not be computed, a statement cancelled while its rows arrived,
// on SQLite one past the session's memory bound), and on SQLite std::length_error with the cap's
// text for a value or row past the answer's cap.
bool next_row(QSqlQuery& query);

// A statement the session ended itself: past its time limit, or after cancel().
class SqlInterrupted : public SqlError {
public:
    SqlInterrupted(StatementWatchdog::Reason reason, int limit_seconds);
    const StatementWatchdog::Reason reason;
    const int limit_seconds;
};

// Opens a Qt SQL connection of its own (a unique name per session) with the target's connect
// time-out, and makes it read-only before any statement of the caller runs:
// - SQLite: the file is opened read-only (a missing file is not created), query_only is on, and
//   an authorizer (SqliteGuard) makes SQLite refuse, as it compiles, every write, ATTACH, DETACH,
//   load_extension, fts3_tokenizer and every PRAGMA with an argument (some act on the whole
//   process as soon as they are prepared), so a refused text takes no effect; before that,
//   SQLite's own switches are set (set_sqlite_switches: no two-argument fts3_tokenizer,
//   defensive, an untrusted schema), the file is opened through a VFS that bounds the
//   connection's temporary files (SqliteTempFiles), and its statements are read by SqliteResult.
//   Everything SQLite allocates on the session's thread while it lives is counted as a whole
//   against DEFAULT_SQLITE_MEMORY_BYTES (SqliteMemoryCharge; limit_memory()): a statement past it
//   fails with SqlError (query_memory_text, code 7). A file whose hot journal (a transaction
//   another program left unfinished) a read-only connection cannot roll back fails to open with
//   a sentence saying so;
// - PostgreSQL: the session's transactions default to read-only, and one read-only
//   REPEATABLE READ transaction is open;
// - MariaDB/MySQL: likewise, with a consistent snapshot; the session's character set is utf8mb4,
//   so 4-byte characters reach the database and come back intact, and it keeps the most warnings
//   a statement may (MARIADB_KEPT_WARNINGS), so a cut value is seen among them.
// The server runs one statement per round trip, whatever the text: SQLite's driver prepares one
// statement; PostgreSQL gets every text through libpq's extended protocol (PgExtendedResult),
// which refuses a text of several commands; MariaDB/MySQL has multi-statements switched off as
// soon as the connection opens. So no text can end the read-only transaction and go on to write.
// Each statement of a session therefore sees the same data. The servers' rows are read one at a
// time as they arrive (PgExtendedResult, MariaDbResult), never a whole result at once.
//
// What read-only covers on PostgreSQL and MariaDB/MySQL: rows, schema and sequences cannot
// change, nor PostgreSQL's settings; the server refuses them in a read-only transaction. What a
// function does outside any transaction is not covered: server files written or read (lo_export,
// pg_read_file, LOAD_FILE), replication slots, other sessions signalled or ended, links to other
// databases (dblink_exec), statistics reset, and on MariaDB/MySQL the server's global variables
// set by a function or procedure (SET GLOBAL max_connections = ...). A function or procedure runs
// with its definer's rights where it was so defined (MariaDB/MySQL: SQL SECURITY DEFINER, their
// default; PostgreSQL: SECURITY DEFINER), whatever the preview's account holds. Only privileges
// govern those: the account's own, its roles', and those of the definers of the functions a
// preview calls. So previews should use an account without superuser, file or signal
// privileges, on a database whose functions such accounts defined. When a session opens, the
// node reads which of these privileges the account holds, its roles' counted (MariaDB: the roles
// enabled, such as its default role), and says so in the debug log with the definers' rights:
// once per account and server in the process, and again only when what it says changes.
//
// Every statement, the set-up ones included, has a time limit (StatementWatchdog: from its run()
// to the next run() or the end of the session); one past it is cancelled on the server. The
// transaction is rolled back and the connection closed and removed when the session ends.
//
// Thread contract: a session is made, used and destroyed on one thread (Qt SQL connections
// belong to the thread that opened them), except cancel() and interruption(), which any thread
// may call while the session lives; sessions on different threads are independent. (SQLite: what
// SQLite allocates on that thread while the session lives counts against it, whichever
// connection it is for.)
class ReadOnlySqlSession {
public:
    static constexpr int DEFAULT_STATEMENT_TIME_LIMIT_SECONDS = 120;
    // SQLite: the memory SQLite may allocate for the session, as a whole (as for a sample of
    // the answer's cap, SqlSampler::query_memory_for).
    static constexpr qint64 DEFAULT_SQLITE_MEMORY_BYTES = 896LL * 1024 * 1024;

    // Throws SqlError when the driver is missing or the database refuses the connection.
    explicit ReadOnlySqlSession(const SqlTarget& target,
                                int statement_time_limit_seconds = DEFAULT_STATEMENT_TIME_LIMIT_SECONDS,
                                ReadOnlyLayers layers = {});
    ~ReadOnlySqlSession();

    ReadOnlySqlSession(const ReadOnlySqlSession&) = delete;
    ReadOnlySqlSession& operator=(const ReadOnlySqlSession&) = delete;

    SqlFlavour flavour() const { return _target.flavour; }
    const SqlTarget& target() const { return _target; }

    // Runs one statement with a forward-only cursor, ready for next_row(); throws SqlError, and
    // SqlInterrupted once the session has ended a statement (a cursor it ended stops early, so
    // a caller checks interruption() after its last row); on SQLite std::length_error, as
    // next_row() does, for a value or row past the answer's cap (SqliteResult).
    QSqlQuery run(const QString& sql);
    // The columns of the result of one statement, learnt by preparing it, which runs nothing
    // (SQLite: names only); empty for a statement that returns no rows. A statement of its own
    // for the time limit; throws as run() does, with the database's text for a statement it
    // cannot prepare.
    QSqlRecord describe(const QString& sql);

    // Any thread: ends the running statement on the server and refuses later ones; `reason` is
    // what interruption() then tells (the first one given stays).
    void cancel(StatementWatchdog::Reason reason = StatementWatchdog::Reason::STOPPED);
    // Any thread: why the session ended a statement; absent while it has not.
    std::optional<StatementWatchdog::Reason> interruption() const;
    int statement_time_limit_seconds() const { return _statement_time_limit_seconds; }

    // The rows a statement of the session gives are refused, as they arrive, when one is larger
    // than `bytes` plus the protocol's own bytes, before it is read whole, where the client
    // library can tell (MariaDB/MySQL: the connection's packet limit; such a row fails with
    // SqlError code MARIADB_ROW_TOO_LARGE and the connection is lost; SQLite: a row or value
    // whose CSV text would be longer than `bytes`, refused before it is copied, SqliteResult).
    // Nothing elsewhere.
    void limit_row_bytes(qint64 bytes);
    // SQLite: the memory SQLite may allocate for the session from now on, as a whole; the
    // memory held already counts. Nothing elsewhere.
    void limit_memory(qint64 bytes);

    // The name of the Qt SQL connection (unique per session).
    const QString& connection_name() const { return _name; }

    // Tests: the privilege lines said so far are forgotten, so the next session says its own.
    static void forget_logged_privileges();

    // SQLite: the guard on the connection; null on the other flavours or with its layer off.
    const SqliteGuard* sqlite_guard() const { return _sqlite_guard.get(); }
    // SQLite: the connection below Qt's driver and its bounds; null on the other flavours.
    SqliteLink* sqlite_link() const { return _sqlite.get(); }

private:
    void _make_read_only();
    // Says in the debug log which privileges of the account reach past a read-only transaction.
    void _log_privileges();
    // A query on the connection, through the node's own result of each engine (PostgreSQL's
    // extended protocol, MariaDB's rows one at a time, SQLite's sized rows).
    QSqlQuery _query() const;
    // Cuts the results that may outlive the session off its connection (before it closes).
    void _release_links();
    // Counts a new statement for the time limit; throws SqlInterrupted once the session has
    // ended one.
    void _begin_statement();
    [[noreturn]] void _fail(const QSqlError& error) const;
    // The text of a database error.
    QString _error_text(const QSqlError& error) const;

    // Starts the watchdog of the open connection (no time limit where the driver gives no
    // handle to cancel through).
    void _start_watchdog();

    SqlTarget _target;
    std::unique_ptr<SqliteMemoryCharge> _sqlite_memory;  // SQLite: in force from before the connection opens
    QString _name;
    QSqlDatabase _db;
    int _statement_time_limit_seconds;
    std::unique_ptr<StatementWatchdog> _watchdog;  // stopped before the connection closes
    std::shared_ptr<PgLink> _pg;                   // PostgreSQL: the driver's libpq connection
    std::shared_ptr<MariaDbLink> _maria;           // MariaDB/MySQL: the driver's connection
    ReadOnlyLayers _layers;
    std::unique_ptr<SqliteGuard> _sqlite_guard;    // removed before the session's own ROLLBACK
    std::unique_ptr<SqliteTempFiles> _sqlite_temp_files;  // SQLite: outlives the connection
    std::shared_ptr<SqliteLink> _sqlite;                  // SQLite: the connection below QSQLITE
};

}  // namespace local_node
