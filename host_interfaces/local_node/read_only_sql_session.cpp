#include "host_interfaces/local_node/read_only_sql_session.h"

#include "host_interfaces/local_node/server_cancel.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QStringList>
#include <QUuid>

namespace local_node {

namespace {

const char* const PASSWORD_MASK = "*****";

// The Qt SQL connect options: a connect time-out, and read-only opening for SQLite.
QString connect_options(const SqlTarget& target)
{
    const int seconds = std::max(1, target.connect_timeout_seconds);
    switch (target.flavour) {
    case SqlFlavour::SQLITE:
        return QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(seconds * 1000);
    case SqlFlavour::POSTGRESQL:
        return QStringLiteral("connect_timeout=%1;application_name=scout-local-test-node").arg(seconds);
    case SqlFlavour::MYSQL:
        return QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1").arg(seconds);
    }
    return {};
}

// The statements that make a fresh connection read-only, in order.
QStringList read_only_statements(SqlFlavour flavour)
{
    switch (flavour) {
    case SqlFlavour::SQLITE:
        // sqlite_master is read so that a file that is not a database fails here.
        return {"PRAGMA query_only = ON", "BEGIN", "SELECT count(*) FROM sqlite_master"};
    case SqlFlavour::POSTGRESQL:
        return {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY",
                "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"};
    case SqlFlavour::MYSQL:
        return {"SET NAMES utf8mb4", "SET SESSION TRANSACTION READ ONLY",
                "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY"};
    }
    return {};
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

ReadOnlySqlSession::ReadOnlySqlSession(const SqlTarget& target, int statement_time_limit_seconds)
    : _target(target),
      _name("scout-node-" + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      _statement_time_limit_seconds(std::max(1, statement_time_limit_seconds))
{
    const QString driver = qt_driver_name(target.flavour);
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw SqlError(QStringLiteral("The Qt SQL driver %1 for %2 is not installed on the local test node")
                           .arg(driver, flavour_name(target.flavour))
                           .toStdString());
    try {
        _db = QSqlDatabase::addDatabase(driver, _name);
        _db.setDatabaseName(target.database);
        if (!target.host.isEmpty())
            _db.setHostName(target.host);
        if (target.port > 0)
            _db.setPort(target.port);
        if (!target.user.isEmpty())
            _db.setUserName(target.user);
        if (!target.password.isEmpty())
            _db.setPassword(target.password);
        _db.setConnectOptions(connect_options(target));
        if (!_db.open())
            _fail(_db.lastError());
        _start_watchdog();
        _make_read_only();
    } catch (...) {
        _watchdog.reset();
        _db.close();
        _db = QSqlDatabase();
        QSqlDatabase::removeDatabase(_name);
        throw;
    }
}

ReadOnlySqlSession::~ReadOnlySqlSession()
{
    _watchdog.reset();
    if (_db.isOpen()) {
        QSqlQuery(_db).exec("ROLLBACK");
        _db.close();
    }
    _db = QSqlDatabase();
    QSqlDatabase::removeDatabase(_name);
}

QSqlQuery ReadOnlySqlSession::run(const QString& sql)
{
    QSqlQuery query(_db);
    query.setForwardOnly(true);
    query.setNumericalPrecisionPolicy(QSql::HighPrecision);  // decimals as exact texts
    if (_watchdog) {
        if (const auto reason = _watchdog->reason())
            throw SqlInterrupted(*reason, _statement_time_limit_seconds);
        _watchdog->start_statement();
    }
    if (!query.exec(sql)) {
        if (const auto reason = interruption())
            throw SqlInterrupted(*reason, _statement_time_limit_seconds);
        _fail(query.lastError());
    }
    return query;
}

void ReadOnlySqlSession::cancel()
{
    if (_watchdog)
        _watchdog->stop();
}

std::optional<StatementWatchdog::Reason> ReadOnlySqlSession::interruption() const
{
    return _watchdog ? _watchdog->reason() : std::nullopt;
}

void ReadOnlySqlSession::_start_watchdog()
{
    if (auto cancel = server_cancel(_target, _db))
        _watchdog = std::make_unique<StatementWatchdog>(std::chrono::seconds(_statement_time_limit_seconds),
                                                        std::move(cancel));
}

void ReadOnlySqlSession::_make_read_only()
{
    for (const QString& statement : read_only_statements(_target.flavour))
        run(statement);
}

void ReadOnlySqlSession::_fail(const QSqlError& error) const
{
    throw SqlError(_error_text(error).toStdString(), error.nativeErrorCode());
}

QString ReadOnlySqlSession::_error_text(const QSqlError& error) const
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("The %1 driver reported an error without a text").arg(qt_driver_name(_target.flavour));
    return masked_error_text(text, _target.password);
}

QString masked_error_text(QString text, const QString& password)
{
    static const QRegularExpression key_value(
        QStringLiteral(R"((\b(?:password|passwd|pwd)\s*=\s*)('[^']*'|"[^"]*"|[^\s;,'"]+))"),
        QRegularExpression::CaseInsensitiveOption);
    text.replace(key_value, QStringLiteral("\\1") + PASSWORD_MASK);
    if (password.isEmpty())
        return text;
    // A value that is the password: after a colon following "password", quoted after it, or
    // in a URI.
    static const QRegularExpression named(
        QStringLiteral(R"re(\b(?:password|passwd|pwd)(?:\s*:\s*|\s+(?=['"]))(?:'([^']*)'|"([^"]*)"|([^\s;,'"]+)))re"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression uri(QStringLiteral(R"(://[^:/@\s]*:([^@\s]*)@)"));
    for (const QRegularExpression* pattern : {&named, &uri}) {
        QString out;
        int from = 0;
        for (auto it = pattern->globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            for (int group = 1; group <= m.lastCapturedIndex(); ++group) {
                if (m.capturedStart(group) < 0 || m.captured(group) != password)
                    continue;
                out += text.mid(from, m.capturedStart(group) - from) + PASSWORD_MASK;
                from = m.capturedEnd(group);
            }
        }
        text = out + text.mid(from);
    }
    return text;
}

}  // namespace local_node
