/*
 * Runs one SQLite statement per query for Qt's SQL layer over a raw sqlite3 connection shared
 * through SqliteLink, and turns SQLite's failures into QSqlError values. reset() prepares the
 * text, refuses anything after the first statement, names the record's fields and steps to the
 * first row, which fetchFirst() hands out without stepping again; fetchNext() steps on. Each step
 * records the row's storage classes and checks the row's least CSV size against the link's
 * max_row_bytes before data() copies any value; data() caches each value until the next step. A
 * result is in the link's results set from a successful prepare until finalize(), so
 * SqliteLink::close() can reach it.
 */
#include "host_interfaces/local_node/sqlite_result.h"

#include "host_interfaces/local_node/sql_refusal_texts.h"
#include "host_interfaces/local_node/sqlite_memory_charge.h"
#include "host_interfaces/local_node/sqlite_native.h"
#include "host_interfaces/local_node/sqlite_temp_files.h"

#include <QSqlError>
#include <QSqlField>
#include <QVariant>

#include <sqlite3.h>

#include <algorithm>

namespace local_node {

namespace {

const char* const NO_STATEMENT = "Unable to execute statement";
const char* const NO_ROW = "Unable to fetch row";

// Given for SQLITE_READONLY_ROLLBACK in place of SQLite's own message.
const char* const HOT_JOURNAL =
    "Another program left a transaction unfinished in this database (its journal is still beside the file), and a "
    "read-only preview cannot roll it back; open the database once in a program that may write to it, which rolls "
    "the transaction back";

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
        // `more` counts the continuation bytes; low and high narrow only the first of them: after
        // 0xE0 it must be 0xA0..0xBF (no overlong form), after 0xED 0x80..0x9F (no surrogate),
        // after 0xF0 0x90..0xBF, after 0xF4 0x80..0x8F (nothing past U+10FFFF).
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
            // 0x80..0xC1 (a continuation byte or an overlong two-byte lead) and 0xF5..0xFF start
            // no sequence.
            return false;
        }
        // The sequence needs bytes i+1..i+more, so i+more must be below n; e.g. a lead 0xC3 as the
        // last byte (i = n-1, more = 1) fails.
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

// The fewest bytes of CSV text the current row's values take, all of them and the largest one:
// "\x" and two hex digits per byte of a BLOB, at least the bytes of a text; a number's few are
// left out.
struct LeastCsvBytes {
    qint64 row = 0;
    qint64 largest_value = 0;
};

// Reads only sqlite3_column_bytes, so no value is copied; e.g. a 10-byte BLOB counts 2 + 20 = 22
// and a 5-byte text 5, giving row 27 and largest_value 22. `types` must be the current row's.
LeastCsvBytes least_csv_bytes(sqlite3_stmt* statement, const std::vector<int>& types)
{
    LeastCsvBytes bytes;
    for (int i = 0; i < static_cast<int>(types.size()); ++i) {
        qint64 value = 0;
        if (types[i] == SQLITE_BLOB)
            value = 2 + 2 * static_cast<qint64>(sqlite3_column_bytes(statement, i));
        else if (types[i] == SQLITE_TEXT)
            value = sqlite3_column_bytes(statement, i);
        bytes.row += value;
        bytes.largest_value = std::max(bytes.largest_value, value);
    }
    return bytes;
}

}  // namespace

void SqliteLink::close()
{
    // Iterates a copy because each finalize() erases its result from `results`, which would break
    // a loop over the set itself.
    const std::set<SqliteResult*> open = results;
    for (SqliteResult* result : open)
        result->finalize();
    results.clear();
    // Later reset() calls see the null db and fail with a ConnectionError instead of using the
    // connection.
    db = nullptr;
}

// Checks in order: a NOMEM the memory charge reports past its bound, a FULL the temp-file VFS
// refused (take_refusal() clears its flag, so that text is given once per refusal), a hot journal,
// then SQLite's own message.
QString sqlite_error_text(SqliteLink& link, int code)
{
    if (code == SQLITE_NOMEM && link.memory && link.memory->take_exceeded())
        return query_memory_text(link.memory->bound());
    if (code == SQLITE_FULL && link.temp_files && link.temp_files->take_refusal())
        return link.temp_files->refusal_text();
    if (sqlite_error_code(link, code) == SQLITE_READONLY_ROLLBACK)
        return HOT_JOURNAL;
    return explained_sqlite_error(QString::fromUtf8(sqlite3_errmsg(link.db)));
}

int sqlite_error_code(const SqliteLink& link, int code)
{
    // code & 0xff strips extended bits, so only a primary SQLITE_READONLY whose extended code on
    // the connection is SQLITE_READONLY_ROLLBACK is replaced.
    return (code & 0xff) == SQLITE_READONLY && sqlite3_extended_errcode(link.db) == SQLITE_READONLY_ROLLBACK
               ? SQLITE_READONLY_ROLLBACK
               : code;
}

bool is_past_the_cap(const QSqlError& error)
{
    // Matches the decimal code _fail stores, so both the cap refusals and SQLite's own
    // SQLITE_TOOBIG are caught.
    return error.nativeErrorCode() == QString::number(SQLITE_TOOBIG);
}

SqliteResult::SqliteResult(const QSqlDriver* driver, std::shared_ptr<SqliteLink> link)
    : ForwardOnlySqlResult(driver), _link(std::move(link))
{
}

SqliteResult::~SqliteResult()
{
    // finalize() also removes this result from the link's set, so close() never reaches a
    // destroyed result.
    finalize();
}

void SqliteResult::finalize()
{
    // Can run more than once: a null statement is skipped and erasing an absent pointer from the
    // set does nothing.
    if (_statement)
        sqlite3_finalize(_statement);
    _statement = nullptr;
    _first_waiting = false;
    _types.clear();
    _values.clear();
    _read.clear();
    _link->results.erase(this);
}

void SqliteResult::detachFromResultSet()
{
    // Keeps the statement prepared and in the link's set; with _types empty, isNull() is true and
    // value_length() 0 for every column.
    if (_statement)
        sqlite3_reset(_statement);
    _first_waiting = false;
    _types.clear();
}

void SqliteResult::_fail(int code, const QString& what)
{
    // Reads the connection's current error state, which is why _step fails before it resets the
    // statement.
    _fail(sqlite_error_code(*_link, code), what, sqlite_error_text(*_link, code));
}

void SqliteResult::_fail(int code, const QString& what, const QString& text)
{
    // The code is stored as a decimal string in nativeErrorCode, the form is_past_the_cap()
    // compares.
    setLastError(QSqlError(what, text, QSqlError::StatementError, QString::number(code)));
}

bool SqliteResult::reset(const QString& query)
{
    // Drops any previous statement and row first, so one result can be reused for a new query.
    finalize();
    _record = QSqlRecord();
    // Stays -1 unless a statement without columns runs to its end.
    _affected = -1;
    if (!_link->db) {
        setLastError(QSqlError("The SQLite connection is closed", {}, QSqlError::ConnectionError));
        return false;
    }
    const QByteArray text = query.toUtf8();
    const char* tail = nullptr;
    const int prepared = sqlite3_prepare_v2(_link->db, text.constData(), text.size(), &_statement, &tail);
    if (prepared != SQLITE_OK) {
        _fail(prepared, NO_STATEMENT);
        finalize();
        return false;
    }
    // From here the statement is in the link's set, so close() can finalize it.
    _link->results.insert(this);
    // Any non-whitespace after the first statement, e.g. "SELECT 1; SELECT 2", is refused with
    // SQLITE_MISUSE as its code; a trailing ";" followed by spaces passes.
    if (tail && !QByteArray(tail, static_cast<int>(text.constData() + text.size() - tail)).trimmed().isEmpty()) {
        const QString refused = QStringLiteral("Unable to execute multiple statements at a time");
        setLastError(QSqlError(refused, refused, QSqlError::StatementError, QString::number(SQLITE_MISUSE)));
        finalize();
        return false;
    }
    // SQLite returns OK with a null statement for such a text; the result stays inactive.
    if (!_statement) {  // a text of only comments
        setLastError(QSqlError(NO_ROW, "No query", QSqlError::ConnectionError));
        return false;
    }
    for (int i = 0; i < sqlite3_column_count(_statement); ++i)
        _record.append(QSqlField(QString::fromUtf8(sqlite3_column_name(_statement, i))));
    // Run to the first row, as Qt's driver does: a statement that fails as it starts fails here.
    _first_waiting = _step();
    // _step() returns false both at an empty end and on failure, so only lastError() tells them
    // apart.
    if (lastError().isValid())
        return false;
    // A statement with columns counts as a SELECT even when it returns no rows.
    setSelect(!_record.isEmpty());
    setActive(true);
    return true;
}

bool SqliteResult::_step()
{
    // Cleared first so a finished or failed step leaves no row visible to data().
    _types.clear();
    if (!_statement)
        return false;
    const int rc = sqlite3_step(_statement);
    if (rc == SQLITE_ROW) {
        const int columns = sqlite3_column_count(_statement);
        _types.resize(columns);
        for (int i = 0; i < columns; ++i)
            _types[i] = sqlite3_column_type(_statement, i);
        // A text counts its bytes, known without reading it; one that is not well-formed UTF-8 is
        // then read as the bytes it holds (SQLite would hand it on with its bad bytes replaced by
        // U+FFFD), and counts them as hex.
        if (_refused_past_the_cap())
            return false;
        bool read_as_bytes = false;
        for (int i = 0; i < columns; ++i) {
            if (_types[i] == SQLITE_TEXT &&
                !is_utf8(sqlite3_column_text(_statement, i), sqlite3_column_bytes(_statement, i))) {
                _types[i] = SQLITE_BLOB;
                read_as_bytes = true;
            }
        }
        // The second check runs only when a text became a BLOB, whose count 2 + 2n can only be
        // larger; e.g. with a cap of 60, a 40-byte malformed text passes at 40 and is refused at
        // 82.
        if (read_as_bytes && _refused_past_the_cap())
            return false;
        // Values start unread; data() fills _values and _read column by column.
        _values.assign(columns, QVariant());
        _read.assign(columns, false);
        return true;
    }
    if (rc == SQLITE_DONE) {
        // Only a statement without columns records its change count, e.g. an INSERT; a SELECT
        // keeps _affected at -1.
        if (_record.isEmpty())
            _affected = sqlite3_changes(_link->db);
        sqlite3_reset(_statement);
        return false;
    }
    _fail(rc, NO_ROW);
    sqlite3_reset(_statement);
    return false;
}

bool SqliteResult::_refused_past_the_cap()
{
    // E.g. with a cap of 100, values of 60 and 50 bytes give the row text (110 in all, neither
    // alone past 100), values of 120 and 0 the value text.
    const LeastCsvBytes bytes = least_csv_bytes(_statement, _types);
    if (bytes.row <= _link->max_row_bytes)
        return false;
    // Clearing _types and resetting the statement leave no row to read after a refusal.
    _types.clear();
    _fail(SQLITE_TOOBIG, NO_ROW,
          bytes.largest_value > _link->max_row_bytes ? value_past_cap_text(_link->max_row_bytes)
                                                     : row_past_cap_text(_link->max_row_bytes));
    sqlite3_reset(_statement);
    return true;
}

bool SqliteResult::fetchFirst()
{
    // Hands out the row reset() already stepped to, once; any later call returns false, since the
    // statement cannot go back.
    if (at() != QSql::BeforeFirstRow || !_first_waiting)
        return false;
    _first_waiting = false;
    setAt(0);
    return true;
}

bool SqliteResult::fetchNext()
{
    // The first call goes through fetchFirst() so the row reset() read is not skipped.
    if (at() == QSql::BeforeFirstRow)
        return fetchFirst();
    if (!_step())
        return false;
    setAt(at() + 1);
    return true;
}

qint64 SqliteResult::value_length(int column) const
{
    // 0 for columns out of range, numbers, NULL, or once the row is gone; otherwise SQLite's byte
    // count, read without copying the value.
    if (column < 0 || column >= static_cast<int>(_types.size()) ||
        (_types[column] != SQLITE_TEXT && _types[column] != SQLITE_BLOB))
        return 0;
    return sqlite3_column_bytes(_statement, column);
}

bool SqliteResult::isNull(int i)
{
    return i < 0 || i >= static_cast<int>(_types.size()) || _types[i] == SQLITE_NULL;
}

QVariant SqliteResult::data(int i)
{
    // NULL is a null QVariant of type String.
    if (isNull(i))
        return QVariant(QVariant::String);
    if (_read[i])
        return _values[i];
    QVariant value;
    switch (_types[i]) {
    case SQLITE_INTEGER: value = static_cast<qlonglong>(sqlite3_column_int64(_statement, i)); break;
    case SQLITE_FLOAT:
        switch (numericalPrecisionPolicy()) {
        case QSql::LowPrecisionInt32: value = static_cast<int>(sqlite3_column_int64(_statement, i)); break;
        case QSql::LowPrecisionInt64: value = static_cast<qlonglong>(sqlite3_column_int64(_statement, i)); break;
        default: value = sqlite3_column_double(_statement, i); break;
        }
        break;
    case SQLITE_BLOB: {
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(_statement, i));
        // An empty BLOB has no pointer; it stays an empty value, not a null one.
        value = bytes ? QByteArray(bytes, sqlite3_column_bytes(_statement, i)) : QByteArray("");
        break;
    }
    default: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(_statement, i));
        const QString s = QString::fromUtf8(text ? text : "", sqlite3_column_bytes(_statement, i));
        // Guards against a null QString so an empty text is never taken for NULL.
        value = s.isNull() ? QStringLiteral("") : s;
        break;
    }
    }
    _values[i] = value;
    _read[i] = true;
    return value;
}

}  // namespace local_node
