/*
 * Opens one Qt SQL connection to a SQLite, PostgreSQL or MariaDB/MySQL target under a unique
 * connection name. It takes the driver's native handle into a per-flavour link, so that statements
 * run through this code's own result classes. Setup runs in a fixed order: it starts a watchdog
 * that can cancel statements on the server, logs the account's privileges that reach past
 * read-only, then runs the statements that make the session read-only inside one transaction.
 * run() and describe() turn failures into SqlError, length_error or, when the watchdog has fired,
 * SqlInterrupted. Teardown rolls back, detaches the links from the connection, closes it and
 * removes its registration.
 */
#include "host_interfaces/local_node/read_only_sql_session.h"

#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/csv_sampler.h"
#include "host_interfaces/local_node/mariadb_native.h"
#include "host_interfaces/local_node/mariadb_result.h"
#include "host_interfaces/local_node/native_handle.h"
#include "host_interfaces/local_node/pg_extended_result.h"
#include "host_interfaces/local_node/server_cancel.h"
#include "host_interfaces/local_node/sqlite_guard.h"
#include "host_interfaces/local_node/sqlite_memory_charge.h"
#include "host_interfaces/local_node/sqlite_native.h"
#include "host_interfaces/local_node/sqlite_result.h"
#include "host_interfaces/local_node/sqlite_temp_files.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QStringList>
#include <QUuid>

#include <libpq-fe.h>
#include <mysql.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace local_node {

namespace {

// Only the password value is replaced by this; the key before it stays.
const char* const PASSWORD_MASK = "*****";

// The Qt SQL connect options: a connect time-out, and read-only opening for SQLite.
QString connect_options(const SqlTarget& target, const ReadOnlyLayers& layers)
{
    // The time-out is at least 1 s; SQLite takes it in milliseconds as its busy time-out, so 0
    // becomes 1 and then 1000.
    const int seconds = std::max(1, target.connect_timeout_seconds);
    switch (target.flavour) {
    case SqlFlavour::SQLITE:
        // URI opening is needed because the database name is the URI built by SqliteTempFiles.
        return QStringLiteral("QSQLITE_OPEN_URI;%1QSQLITE_BUSY_TIMEOUT=%2")
            .arg(layers.sqlite_read_only_open ? "QSQLITE_OPEN_READONLY;" : "")
            .arg(seconds * 1000);
    case SqlFlavour::POSTGRESQL:
        return QStringLiteral("connect_timeout=%1;application_name=scout-local-test-node").arg(seconds);
    case SqlFlavour::MYSQL:
        return QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1").arg(seconds);
    }
    return {};
}

// The statements that make a fresh connection read-only, in order, with the settings its values
// are read in.
QStringList read_only_statements(SqlFlavour flavour, const ReadOnlyLayers& layers)
{
    // The order matters: session defaults come before the transaction begins, so it picks them up.
    // Each statement runs through run(), so any failure aborts the constructor.
    QStringList out;
    switch (flavour) {
    case SqlFlavour::SQLITE:
        // query_only is set before BEGIN, so it is in force for the whole transaction.
        if (layers.sqlite_query_only)
            out << "PRAGMA query_only = ON";
        // sqlite_master is read so that a file that is not a database fails here.
        return out << "BEGIN" << "SELECT count(*) FROM sqlite_master";
    case SqlFlavour::POSTGRESQL:
        // bytea inside arrays and rows as psql shows it (Qt's driver asks for the escape form)
        out << "SET bytea_output = hex";
        if (layers.session_default)
            out << "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
        // REPEATABLE READ gives every later statement the same snapshot.
        return out << QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ%1")
                          .arg(layers.transaction_read_only ? " READ ONLY" : "");
    case SqlFlavour::MYSQL:
        // every warning a statement gives may be read (MariaDbResult looks for a value cut among them)
        out << "SET NAMES utf8mb4" << QStringLiteral("SET SESSION max_error_count = %1").arg(MARIADB_KEPT_WARNINGS);
        if (layers.session_default)
            out << "SET SESSION TRANSACTION READ ONLY";
        // WITH CONSISTENT SNAPSHOT takes the snapshot at once rather than at the first read.
        return out << QStringLiteral("START TRANSACTION WITH CONSISTENT SNAPSHOT%1")
                          .arg(layers.transaction_read_only ? ", READ ONLY" : "");
    }
    return out;
}

// PostgreSQL: the privileges of the session's account that reach past a read-only transaction,
// one per row of the query's first column; membership of a role counts, inherited or not.
const char* const POSTGRESQL_PRIVILEGES =
    "SELECT 'superuser' FROM pg_roles WHERE rolname = current_user AND rolsuper "
    "UNION ALL SELECT 'replication' FROM pg_roles WHERE rolname = current_user AND rolreplication "
    "UNION ALL SELECT rolname::text FROM pg_roles WHERE rolname IN ('pg_read_server_files', "
    "'pg_write_server_files', 'pg_execute_server_program', 'pg_signal_backend') "
    "AND pg_has_role(current_user, oid, 'MEMBER')";

// The privilege line last logged per account (SqlTarget::describe()) in this process.
std::mutex& logged_privileges_mutex()
{
    // Function-local statics are initialised once, even when first reached from several threads.
    static std::mutex mutex;
    return mutex;
}

std::map<QString, QString>& logged_privileges()
{
    // Keyed by the target's describe() text, so each account is logged apart.
    static std::map<QString, QString> lines;
    return lines;
}

// MariaDB/MySQL: the global privileges that reach past a read-only transaction, in the lines of
// SHOW GRANTS, which lists the account's own grants and those of its enabled roles (its default
// role, and the roles granted to that one): "GRANT FILE, SUPER ON *.* TO `r`", "GRANT ALL
// PRIVILEGES ON *.* TO ...". MySQL names some with underscores (CONNECTION_ADMIN).
QStringList mariadb_privileges(const QStringList& grants)
{
    // This list is also the order of the output, and the set that ALL stands for.
    static const QStringList reaching = {"SUPER", "FILE", "CONNECTION ADMIN", "SHUTDOWN"};
    // Only grants on *.* count; the lazy group ends at the first " ON *.* TO ".
    static const QRegularExpression global(QStringLiteral(R"(^GRANT (.+?) ON \*\.\* TO )"));
    QStringList named;
    for (const QString& grant : grants) {
        const QRegularExpressionMatch m = global.match(grant);
        if (!m.hasMatch())
            continue;
        for (const QString& privilege : m.captured(1).split(',')) {
            // Names are normalised so spellings meet: "connection_admin" becomes "CONNECTION
            // ADMIN".
            const QString name = privilege.trimmed().toUpper().replace('_', ' ');
            named << (name == "ALL PRIVILEGES" || name == "ALL" ? reaching : QStringList{name});
        }
    }
    // Each reaching privilege is listed once, in the list's order. For example, "GRANT SELECT,
    // FILE ON *.* TO `u`@`%`" yields just FILE.
    QStringList held;
    for (const QString& privilege : reaching)
        if (named.contains(privilege))
            held << privilege;
    return held;
}

}  // namespace

SqlInterrupted::SqlInterrupted(StatementWatchdog::Reason reason, int limit_seconds)
    : SqlError(reason == StatementWatchdog::Reason::TIME_LIMIT
                   ? QStringLiteral("The statement did not finish within %1 s").arg(limit_seconds).toStdString()
                   : std::string("The statement was cancelled")),
      reason(reason),
      limit_seconds(limit_seconds)
{
}

ReadOnlySqlSession::ReadOnlySqlSession(const SqlTarget& target, int statement_time_limit_seconds,
                                       ReadOnlyLayers layers)
    : _target(target),
      _name("scout-node-" + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      _statement_time_limit_seconds(std::max(1, statement_time_limit_seconds)),
      _layers(layers)
{
    const QString driver = qt_driver_name(target.flavour);
    // Checked before anything is registered, so this failure leaves nothing to undo.
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw SqlError(QStringLiteral("The Qt SQL driver %1 for %2 is not installed on the local test node")
                           .arg(driver, flavour_name(target.flavour))
                           .toStdString());
    if (target.flavour == SqlFlavour::SQLITE) {
        // The memory charge can bound SQLite only if counting was in place before SQLite started,
        // so the session refuses to open otherwise.
        if (!SqliteMemoryCharge::counting())
            throw SqlError("SQLite started before the local test node could count its memory, so a preview's memory "
                           "cannot be bounded");
        _sqlite_memory = std::make_unique<SqliteMemoryCharge>(DEFAULT_SQLITE_MEMORY_BYTES);
    }
    try {
        _db = QSqlDatabase::addDatabase(driver, _name);
        if (target.flavour == SqlFlavour::SQLITE) {
            _sqlite_temp_files = std::make_unique<SqliteTempFiles>();
            _db.setDatabaseName(_sqlite_temp_files->uri(target.database));
        } else {
            _db.setDatabaseName(target.database);
        }
        if (!target.host.isEmpty())
            _db.setHostName(target.host);
        if (target.port > 0)
            _db.setPort(target.port);
        if (!target.user.isEmpty())
            _db.setUserName(target.user);
        if (!target.password.isEmpty())
            _db.setPassword(target.password);
        _db.setConnectOptions(connect_options(target, _layers));
        // The open error is masked because a driver's message may echo the connection settings,
        // password included.
        if (!_db.open())
            throw SqlError(masked_error_text(_error_text(_db.lastError()), target.password).toStdString(),
                           _db.lastError().nativeErrorCode());
        if (target.flavour == SqlFlavour::POSTGRESQL) {
            _pg = std::make_shared<PgLink>(PgLink{.conn = native_handle<PGconn>(_db, "PGconn*")});
            if (!_pg->conn)
                throw SqlError("The Qt SQL driver QPSQL gave no PostgreSQL connection");
        } else if (target.flavour == SqlFlavour::MYSQL) {
            MYSQL* mysql = native_handle<MYSQL>(_db, "MYSQL*");
            if (!mysql)
                throw SqlError("The Qt SQL driver QMYSQL gave no MariaDB/MySQL connection");
            // Turned off so that a text of several statements cannot run them one after another.
            switch_off_multi_statements(mysql);
            _maria = std::make_shared<MariaDbLink>(MariaDbLink{.conn = mysql});
        } else if (target.flavour == SqlFlavour::SQLITE) {
            sqlite3* sqlite = native_handle<sqlite3>(_db, "sqlite3*");
            if (!sqlite)
                throw SqlError("The Qt SQL driver QSQLITE gave no open SQLite connection");
            set_sqlite_switches(sqlite);
            _sqlite_temp_files->measure_free_space(sqlite);
            _sqlite = std::make_shared<SqliteLink>(SqliteLink{.db = sqlite,
                                                              .temp_files = _sqlite_temp_files.get(),
                                                              .memory = _sqlite_memory.get(),
                                                              .max_row_bytes = CsvSampler::MAX_SAMPLE_BYTES});
        }
        // Starts the watchdog first, so the privilege query and the read-only statements are
        // time-limited too. Privileges are read before the transaction begins, and the read-only
        // statements run last.
        _start_watchdog();
        _log_privileges();
        _make_read_only();
        // The guard is installed only after the read-only statements have run.
        if (target.flavour == SqlFlavour::SQLITE && _layers.sqlite_authorizer) {
            sqlite3* sqlite = native_handle<sqlite3>(_db, "sqlite3*");
            if (!sqlite)
                throw SqlError("The Qt SQL driver QSQLITE gave no open SQLite connection");
            _sqlite_guard = std::make_unique<SqliteGuard>(sqlite);
        }
    } catch (...) {
        _sqlite_guard.reset();
        _watchdog.reset();
        _release_links();
        _db.close();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_name);
        throw;
    }
}

ReadOnlySqlSession::~ReadOnlySqlSession()
{
    // The watchdog is destroyed before the teardown statements run.
    _watchdog.reset();
    _sqlite_guard.reset();  // the guard refuses the session's own ROLLBACK
    if (_db.isOpen()) {
        _query().exec("ROLLBACK");  // first reads the rows of a statement still streaming
        // Detaching comes after the ROLLBACK, which still needs the links.
        _release_links();
        _db.close();
    }
    // The handle is dropped before removeDatabase, so Qt does not find the connection still in
    // use.
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_name);
}

// For MariaDB, a statement still streaming is drained while the connection exists, then the
// pointer is cleared.
void ReadOnlySqlSession::_release_links()
{
    // Results that outlive the session no longer reach its connection.
    if (_pg)
        _pg->conn = nullptr;
    if (_maria) {
        if (_maria->streaming)
            _maria->streaming->finish();
        _maria->conn = nullptr;
    }
    if (_sqlite)
        _sqlite->close();
}

QSqlQuery ReadOnlySqlSession::_query() const
{
    // Each query gets a fresh result object sharing the session's link; a plain Qt query is used
    // only when no link exists.
    QSqlQuery query = _pg       ? QSqlQuery(new PgExtendedResult(_db.driver(), _pg))
                      : _maria  ? QSqlQuery(new MariaDbResult(_db.driver(), _maria))
                      : _sqlite ? QSqlQuery(new SqliteResult(_db.driver(), _sqlite))
                                : QSqlQuery(_db);
    query.setForwardOnly(true);
    query.setNumericalPrecisionPolicy(QSql::HighPrecision);  // decimals as exact texts
    return query;
}

// Once the watchdog has a reason, which is cancelled or out of time, every further statement is
// refused before its timer starts.
void ReadOnlySqlSession::_begin_statement()
{
    if (!_watchdog)
        return;
    if (const auto reason = _watchdog->reason())
        throw SqlInterrupted(*reason, _statement_time_limit_seconds);
    _watchdog->start_statement();
}

QSqlQuery ReadOnlySqlSession::run(const QString& sql)
{
    QSqlQuery query = _query();
    _begin_statement();
    if (!query.exec(sql)) {
        // A failure while the watchdog has fired is reported as the interruption, not as the
        // driver's error.
        if (const auto reason = interruption())
            throw SqlInterrupted(*reason, _statement_time_limit_seconds);
        _fail(query.lastError());
    }
    return query;
}

QSqlRecord ReadOnlySqlSession::describe(const QString& sql)
{
    _begin_statement();
    try {
        switch (_target.flavour) {
        case SqlFlavour::POSTGRESQL: return describe_pg_statement(*_pg, sql);
        case SqlFlavour::MYSQL:
            // MariaDB needs any rows still streaming to be drained before the statement can be
            // prepared.
            if (_maria->streaming)
                _maria->streaming->finish();
            return describe_mariadb_statement(_maria->conn, sql);
        case SqlFlavour::SQLITE: {
            QSqlRecord record;
            // SQLite gives only the column names; the fields carry no type.
            for (const QString& column : sqlite_statement_shape(*this, sql).columns)
                record.append(QSqlField(column));
            return record;
        }
        }
    } catch (const SqlError&) {
        if (const auto reason = interruption())
            throw SqlInterrupted(*reason, _statement_time_limit_seconds);
        throw;
    }
    return {};
}

// QSqlQuery::next() returns false both at the end and on a failure, so lastError() tells them
// apart. An SQLite row past the byte cap becomes length_error, and any other error becomes
// SqlError, with the database text preferred.
bool next_row(QSqlQuery& query)
{
    if (query.next())
        return true;
    const QSqlError error = query.lastError();
    if (error.isValid() && query.driver() && query.driver()->dbmsType() == QSqlDriver::SQLite && is_past_the_cap(error))
        throw std::length_error(error.databaseText().toStdString());
    if (error.isValid())
        throw SqlError(error.databaseText().trimmed().isEmpty() ? error.text().toStdString()
                                                                : error.databaseText().trimmed().toStdString(),
                       error.nativeErrorCode());
    return false;
}

void ReadOnlySqlSession::cancel(StatementWatchdog::Reason reason)
{
    // Records the reason; from then on _begin_statement() and interruption() report it.
    if (_watchdog)
        _watchdog->stop(reason);
}

std::optional<StatementWatchdog::Reason> ReadOnlySqlSession::interruption() const
{
    return _watchdog ? _watchdog->reason() : std::nullopt;
}

void ReadOnlySqlSession::_start_watchdog()
{
    // No canceller means no watchdog: there is then no time limit, and interruption() is always
    // empty.
    if (auto cancel = server_cancel(_target, _db))
        _watchdog = std::make_unique<StatementWatchdog>(std::chrono::seconds(_statement_time_limit_seconds),
                                                        std::move(cancel));
}

void ReadOnlySqlSession::_make_read_only()
{
    for (const QString& statement : read_only_statements(_target.flavour, _layers))
        run(statement);
}

void ReadOnlySqlSession::_log_privileges()
{
    // SQLite has no accounts to inspect.
    if (_target.flavour == SqlFlavour::SQLITE)
        return;
    const korvanecore::Logger logger = korvanecore::log_manager_glbl.get_logger("local_test_node");
    const QString account = "of the " + korvanecore::FilePathUtil::printable(_target.describe());
    // Before the transaction begins: a failure here leaves the session as it was.
    QStringList held;
    try {
        QStringList rows;
        // PostgreSQL's rows are already privilege names; MariaDB's are raw SHOW GRANTS lines,
        // which are filtered next.
        QSqlQuery q = run(_target.flavour == SqlFlavour::POSTGRESQL ? POSTGRESQL_PRIVILEGES : "SHOW GRANTS");
        while (next_row(q))
            rows << q.value(0).toString();
        held = _target.flavour == SqlFlavour::POSTGRESQL ? rows : mariadb_privileges(rows);
    } catch (const SqlInterrupted&) {
        throw;
    } catch (const SqlError& e) {
        logger.debug("Could not read the privileges of the account " + account + ": " +
                     korvanecore::FilePathUtil::printable(QString::fromUtf8(e.what())));
        return;
    }
    const QString definers = "a function or procedure defined by another account runs with that account's rights";
    const QString line =
        held.isEmpty()
            ? "The account " + account + " holds no superuser, file or signal privilege, its roles included; " + definers +
                  ", which may act outside the read-only transaction"
            : "The account " + account + " holds " + held.join(", ") +
                  ", its roles included: a function a preview calls can act outside its read-only transaction; " + definers;
    {
        std::lock_guard lock(logged_privileges_mutex());
        // The lock covers only the map, and logging happens outside it. A line is logged again
        // only when it differs from the last one for that account.
        QString& last = logged_privileges()[_target.describe()];
        if (last == line)
            return;  // said already for this account
        last = line;
    }
    logger.debug(line);
}

void ReadOnlySqlSession::forget_logged_privileges()
{
    std::lock_guard lock(logged_privileges_mutex());
    // The next session of each account then logs its line again.
    logged_privileges().clear();
}

void ReadOnlySqlSession::limit_row_bytes(qint64 bytes)
{
    // MariaDB's rows come in packets of the row's size (past 16 MB several, joined); the client
    // refuses to read one past max_packet_size. The slack covers each value's length prefix.
    constexpr qint64 SLACK = 1024 * 1024;
    if (_maria && _maria->conn)
        _maria->conn->net.max_packet_size =
            static_cast<unsigned long>(std::clamp<qint64>(bytes, 0, qint64(1) << 40) + SLACK);
    if (_sqlite)
        _sqlite->max_row_bytes = bytes;
}

void ReadOnlySqlSession::limit_memory(qint64 bytes)
{
    if (_sqlite_memory)
        _sqlite_memory->set_bound(bytes);
}

void ReadOnlySqlSession::_fail(const QSqlError& error) const
{
    // SQLite rows past the byte cap become length_error, not SqlError.
    if (_sqlite && is_past_the_cap(error))
        throw std::length_error(error.databaseText().toStdString());
    if (_sqlite_guard)
        _sqlite_guard->fail(_error_text(error), error.nativeErrorCode().toInt());
    throw SqlError(_error_text(error).toStdString(), error.nativeErrorCode());
}

QString ReadOnlySqlSession::_error_text(const QSqlError& error) const
{
    // Prefers the database's text, then the driver's, then a fixed text naming the driver.
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("The %1 driver reported an error without a text").arg(qt_driver_name(_target.flavour));
    return text;
}

QString masked_error_text(QString text, const QString& password)
{
    if (password.isEmpty())
        return text;
    // A value that is the password: after "password=" (the whole value goes, quotes included),
    // after a colon following "password" or quoted after it, or in a URI.
    static const QRegularExpression key_value(
        QStringLiteral(R"re(\b(?:password|passwd|pwd)\s*=\s*('([^']*)'|"([^"]*)"|([^\s;,'"]+)))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression named(
        QStringLiteral(R"re(\b(?:password|passwd|pwd)(?:\s*:\s*|\s+(?=['"]))(?:'([^']*)'|"([^"]*)"|([^\s;,'"]+)))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression uri(QStringLiteral(R"(://[^:/@\s]*:([^@\s]*)@)"));
    for (const QRegularExpression* pattern : {&key_value, &named, &uri}) {
        QString out;
        int from = 0;
        for (auto it = pattern->globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // key_value: group 1 is the whole value, the others its unquoted text
            const int first = pattern == &key_value ? 2 : 1;
            for (int group = first; group <= m.lastCapturedIndex(); ++group) {
                // Skips groups that did not take part in this match and values that are not the
                // password.
                if (m.capturedStart(group) < 0 || m.captured(group) != password)
                    continue;
                // For key_value the whole value, quotes included, is masked: password='pw' becomes
                // password=*****.
                const int masked = pattern == &key_value ? 1 : group;
                out += text.mid(from, m.capturedStart(masked) - from) + PASSWORD_MASK;
                from = m.capturedEnd(masked);
                // At most one mask per match.
                break;
            }
        }
        // The text after the last mask is kept as it is; with no match, the text is unchanged.
        text = out + text.mid(from);
    }
    return text;
}

}  // namespace local_node
