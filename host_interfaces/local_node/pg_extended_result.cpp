/*
 * Runs statements on a libpq connection shared through PgLink and hands their rows to Qt one at a
 * time. reset() sends the text with PQsendQueryParams, turns on single-row mode and reads the
 * first result to tell a row stream from a command or an error. fetchFirst() then hands over the
 * row reset() kept, and fetchNext() pulls each further PGresult until PGRES_TUPLES_OK ends the
 * stream. PgLink::streaming marks the one result whose rows are still arriving, and every new
 * statement or describe first calls finish() on it so the connection is free again.
 * describe_pg_statement learns a statement's columns by preparing and describing it without
 * running it.
 */
#include "host_interfaces/local_node/pg_extended_result.h"

#include "host_interfaces/local_node/read_only_sql_session.h"

#include <QSqlError>
#include <QSqlField>
#include <QVariant>

#include <libpq-fe.h>

#include <limits>
#include <memory>
#include <new>

namespace local_node {

namespace {

// PostgreSQL type OIDs that get a value of their own kind.
constexpr Oid BOOL_OID = 16;
constexpr Oid BYTEA_OID = 17;
constexpr Oid INT8_OID = 20;
constexpr Oid INT2_OID = 21;
constexpr Oid INT4_OID = 23;
constexpr Oid FLOAT4_OID = 700;
constexpr Oid FLOAT8_OID = 701;
constexpr Oid NUMERIC_OID = 1700;

// Lets unique_ptr release a PGresult with PQclear, so describe_pg_statement frees each result
// whether it returns or throws.
struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultFree>;

// Unlisted OIDs become String, which matches data(), where every other type is returned as its
// text.
QVariant::Type variant_type(Oid type)
{
    switch (type) {
    case BOOL_OID: return QVariant::Bool;
    case BYTEA_OID: return QVariant::ByteArray;
    case INT8_OID: return QVariant::LongLong;
    case INT2_OID:
    case INT4_OID: return QVariant::Int;
    case FLOAT4_OID:
    case FLOAT8_OID:
    case NUMERIC_OID: return QVariant::Double;
    default: return QVariant::String;
    }
}

// The field list is read from any result that carries one: the first single-row result, a zero-row
// PGRES_TUPLES_OK, or a described prepared statement. The raw OID is kept as the SQL type, so
// callers can tell int4 (23) from int2 (21) even though both map to Int.
QSqlRecord record_of(const PGresult* result)
{
    QSqlRecord record;
    for (int i = 0; i < PQnfields(result); ++i) {
        const Oid type = PQftype(result, i);
        QSqlField field(QString::fromUtf8(PQfname(result, i)), variant_type(type));
        field.setSqlType(static_cast<int>(type));
        record.append(field);
    }
    return record;
}

// The server's message and SQLSTATE, as the QPSQL driver words them.
QSqlError error_of(const PGresult* result, PGconn* conn, const QString& fallback)
{
    // The message is taken from the result first, then from the connection, then from the
    // fallback. For example, a syntax error with SQLSTATE 42601 ends as the server's text followed
    // by "(42601)", with the fallback kept as the driver text.
    QString text = QString::fromUtf8(result ? PQresultErrorMessage(result) : "");
    if (text.trimmed().isEmpty() && conn)
        text = QString::fromUtf8(PQerrorMessage(conn));
    if (text.trimmed().isEmpty())
        text = fallback;
    const QString code = result ? QString::fromLatin1(PQresultErrorField(result, PG_DIAG_SQLSTATE)) : QString();
    if (!code.isEmpty())
        text += "(" + code + ")";
    return QSqlError(fallback, text, QSqlError::StatementError, code);
}

bool is_row(const PGresult* result)
{
    // In single-row mode each row arrives as its own result with this status, holding exactly one
    // tuple.
    return PQresultStatus(result) == PGRES_SINGLE_TUPLE;
}

}  // namespace

PgExtendedResult::PgExtendedResult(const QSqlDriver* driver, std::shared_ptr<PgLink> link)
    : ForwardOnlySqlResult(driver), _link(std::move(link))
{
}

PgExtendedResult::~PgExtendedResult()
{
    // Drains the connection before the rows are freed, so a result destroyed mid-stream leaves the
    // link ready for the next statement.
    finish();
    _clear_rows();
}

void PgExtendedResult::finish()
{
    // Only the result that owns the stream may drain it; otherwise it would consume the rows of a
    // newer statement on the same link.
    if (_link->streaming != this)
        return;
    _link->streaming = nullptr;
    if (_link->conn) {
        // libpq accepts no new command until PQgetResult has returned null, so every remaining
        // result is read and dropped.
        while (PGresult* rest = PQgetResult(_link->conn))
            PQclear(rest);
    }
}

void PgExtendedResult::_clear_rows()
{
    PQclear(_first);
    PQclear(_row);
    _first = nullptr;
    _row = nullptr;
}

// Takes ownership of `result`, which may be null, and drains the stream so a failed statement
// leaves nothing pending.
void PgExtendedResult::_fail(PGresult* result, const QString& fallback)
{
    setLastError(error_of(result, _link->conn, fallback));
    PQclear(result);
    finish();
}

bool PgExtendedResult::reset(const QString& query)
{
    finish();
    _clear_rows();
    _record = QSqlRecord();
    _affected = -1;
    // The session sets conn to null when it closes, so a result that outlives it fails here
    // instead of touching a freed connection.
    if (!_link->conn) {
        setLastError(QSqlError("The PostgreSQL connection is closed", {}, QSqlError::ConnectionError));
        return false;
    }
    // Only one command may be in flight per connection, so any result still streaming is read to
    // its end first.
    if (_link->streaming)
        _link->streaming->finish();
    const QByteArray text = query.toUtf8();
    // With the extended protocol and no parameters, a text of several commands is refused before
    // any of them runs.
    if (!PQsendQueryParams(_link->conn, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        _fail(nullptr, "Unable to send the statement");
        return false;
    }
    // Claimed before the first read, so that _fail() and finish() drain this statement's remaining
    // results.
    _link->streaming = this;
    // Must be set between sending and the first PQgetResult, or the rows arrive as one whole
    // result.
    PQsetSingleRowMode(_link->conn);
    PGresult* result = PQgetResult(_link->conn);
    switch (PQresultStatus(result)) {
    case PGRES_SINGLE_TUPLE:
        _record = record_of(result);
        _first = result;
        setSelect(true);
        break;
    // A first result of TUPLES_OK means the statement returned zero rows; it still carries the
    // column list.
    case PGRES_TUPLES_OK:  // no rows
        _record = record_of(result);
        PQclear(result);
        finish();
        _fail_on_other_encoding();
        setSelect(true);
        break;
    case PGRES_COMMAND_OK:
        // PQcmdTuples is an empty string for commands without a count, which toInt() turns into 0.
        _affected = QByteArray(PQcmdTuples(result)).toInt();
        PQclear(result);
        finish();
        setSelect(false);
        break;
    default:
        _fail(result, "Unable to run the statement");
        return false;
    }
    setActive(true);
    return true;
}

// Works only once, from before the first row; ownership of the kept row moves to _row.
bool PgExtendedResult::fetchFirst()
{
    if (at() != QSql::BeforeFirstRow || !_first)
        return false;
    _row = _first;
    _first = nullptr;
    setAt(0);
    return true;
}

bool PgExtendedResult::fetchNext()
{
    if (at() == QSql::BeforeFirstRow)
        return fetchFirst();
    // The previous row is freed before the next is read, so at most one row is held at a time.
    PQclear(_row);
    _row = nullptr;
    // A statement run meanwhile has drained this stream, or the session has closed; either way the
    // rows end here.
    if (_link->streaming != this || !_link->conn)
        return false;
    PGresult* result = PQgetResult(_link->conn);
    if (result && is_row(result)) {
        _row = result;
        setAt(at() + 1);
        return true;
    }
    // After rows, only TUPLES_OK is a normal end; an error result here, for example a division by
    // zero in a later row, ends the rows with lastError() set.
    if (result && PQresultStatus(result) != PGRES_TUPLES_OK) {
        _fail(result, "Unable to read the rows");
        return false;
    }
    PQclear(result);
    finish();
    _fail_on_other_encoding();
    return false;
}

void PgExtendedResult::_fail_on_other_encoding()
{
    // The server reports a changed client_encoding by the end of the statement.
    if (!_link->conn)
        return;
    const QString encoding = QString::fromLatin1(pg_encoding_to_char(PQclientEncoding(_link->conn)));
    if (encoding != "UTF8")
        setLastError(QSqlError("QPSQL: another client encoding",
                               QStringLiteral("The statement changed client_encoding to %1; the preview reads "
                                              "PostgreSQL's text in UTF-8 only")
                                   .arg(encoding),
                               QSqlError::StatementError));
}

bool PgExtendedResult::isNull(int i)
{
    // Each row result holds a single tuple, so the tuple index is always 0; a column out of range
    // counts as null.
    return !_row || i < 0 || i >= PQnfields(_row) || PQgetisnull(_row, 0, i);
}

qint64 PgExtendedResult::value_length(int column) const
{
    // Gives the length of the value's text as sent: a 3-byte bytea in hex form is "\x616263",
    // whose length is 8.
    if (!_row || column < 0 || column >= PQnfields(_row) || PQgetisnull(_row, 0, column))
        return 0;
    return PQgetlength(_row, 0, column);
}

QVariant PgExtendedResult::data(int i)
{
    // A null keeps its column's type; with no current row, OID 0 falls to String.
    if (isNull(i))
        return QVariant(variant_type(_row ? PQftype(_row, i) : 0));
    const char* value = PQgetvalue(_row, 0, i);
    const Oid type = PQftype(_row, i);
    switch (type) {
    // PostgreSQL writes bool in its text form as "t" or "f".
    case BOOL_OID: return QVariant(value[0] == 't');
    case BYTEA_OID: {
        size_t length = 0;
        // PQunescapeBytea reads both the hex and the escape output forms.
        unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(value), &length);
        if (!bytes)  // no memory for them: never an empty value in their place
            throw std::bad_alloc();
        const QByteArray out(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
        PQfreemem(bytes);
        return out;
    }
    case INT8_OID: return QByteArray(value).toLongLong();
    case INT2_OID:
    case INT4_OID: return QByteArray(value).toInt();
    case NUMERIC_OID:
        // HighPrecision keeps the exact text; a numeric with 25 digits would otherwise lose digits
        // as a double.
        if (numericalPrecisionPolicy() == QSql::HighPrecision)
            return QString::fromLatin1(value);
        return QString::fromLatin1(value).toDouble();
    case FLOAT4_OID:
    case FLOAT8_OID: {
        const QString text = QString::fromLatin1(value);
        if (numericalPrecisionPolicy() == QSql::HighPrecision)
            return text;
        // PostgreSQL spells its special float values "NaN", "Infinity" and "-Infinity"; these are
        // mapped to doubles explicitly.
        if (text == "NaN")
            return std::numeric_limits<double>::quiet_NaN();
        if (text == "Infinity" || text == "-Infinity")
            return text.startsWith('-') ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity();
        return text.toDouble();
    }
    default: return QString::fromUtf8(value);
    }
}

QSqlRecord describe_pg_statement(PgLink& link, const QString& sql)
{
    if (!link.conn)
        throw SqlError("The PostgreSQL connection is closed");
    // Prepare and describe also need the connection free of any pending rows.
    if (link.streaming)
        link.streaming->finish();
    const QByteArray text = sql.toUtf8();
    // Each step's result is wrapped at once, so it is freed whether check throws or returns.
    const auto check = [&](PGresult* raw) {
        ResultPtr result(raw);
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            const QSqlError error = error_of(result.get(), link.conn, "Unable to prepare the statement");
            throw SqlError(error.databaseText().trimmed().toStdString(), error.nativeErrorCode());
        }
        return result;
    };
    // The unnamed statement is replaced on each prepare; the prepare result is only checked for
    // errors, and nothing runs.
    check(PQprepare(link.conn, "", text.constData(), 0, nullptr));
    // Describing yields the result's fields with no rows; a statement that returns no rows has
    // zero fields, giving an empty record.
    const ResultPtr described = check(PQdescribePrepared(link.conn, ""));
    return record_of(described.get());
}

}  // namespace local_node
