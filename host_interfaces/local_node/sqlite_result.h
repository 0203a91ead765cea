#pragma once
// Statements on the SQLite connection of Qt's QSQLITE driver, read by the node itself: each value
// as SQLite holds it (an empty BLOB stays an empty BLOB, where the driver makes it NULL), never
// copied before its size is checked against the answer's cap, and SQLite's refusals at the
// node's bounds told in the node's words.

#include "host_interfaces/local_node/forward_only_sql_result.h"
#include "host_interfaces/local_node/sql_value_lengths.h"

#include <QString>

#include <memory>
#include <set>
#include <vector>

class QSqlError;
struct sqlite3;
struct sqlite3_stmt;

namespace local_node {

class SqliteResult;
class SqliteTempFiles;

// The SQLite connection below one open QSQLITE connection, shared by the results that run on it.
// Its owner calls close() before the connection closes (Qt's driver cannot close a connection
// with statements it does not know of); the results then fail rather than touch it.
struct SqliteLink {
    sqlite3* db = nullptr;
    SqliteTempFiles* temp_files = nullptr;  // the bound on its temporary files; null: none
    std::set<SqliteResult*> results;        // the results that may hold a statement

    // Finalizes every result's statement and forgets the connection.
    void close();
};

// A Qt SQL result (for QSqlQuery(QSqlResult*)) whose exec() prepares one statement (a text with
// more after it is refused, as Qt's driver refuses it) and runs it to its first row, as the
// driver does; forward only, one row read at a time.
//
// Values, as Qt's driver gives them: INTEGER a qlonglong, REAL a double (or an integer at the
// low-precision policies), TEXT a QString, BLOB a QByteArray (an empty one not null), NULL a
// null QString; each read from the statement when asked and kept for the row. The record gives
// the column names.
//
// Bounds: a row whose values could not be written within the connection's SQLITE_LIMIT_LENGTH
// (the answer's cap: a BLOB takes "\x" and two hex digits per byte, a text at least its bytes)
// is refused before any of its values is copied, as SQLite refuses a value past the limit
// (SQLITE_TOOBIG, "string or blob too big"). Either fails with the cap's text (sqlite_cap_text)
// and the code 18: is_past_the_cap(). value_length() is a text's or BLOB's bytes as SQLite holds
// them, known before the value is copied. A statement that SQLite ended at the bound on temporary
// files (SqliteTempFiles) fails with that bound's text. Other errors carry SQLite's message and
// result code, as the driver's do.
//
// Thread contract: the thread that owns the QSQLITE connection.
class SqliteResult : public ForwardOnlySqlResult, public SqlValueLengths {
public:
    SqliteResult(const QSqlDriver* driver, std::shared_ptr<SqliteLink> link);
    ~SqliteResult() override;

    // Ends the statement; the result then has no rows.
    void finalize();

    qint64 value_length(int column) const override;

protected:
    bool reset(const QString& query) override;
    QVariant data(int i) override;
    bool isNull(int i) override;
    bool fetchNext() override;
    bool fetchFirst() override;
    void detachFromResultSet() override;

private:
    // Runs the statement to its next row: true with a row, false at the end or on an error
    // (lastError() then tells it).
    bool _step();
    void _fail(int code, const QString& what);

    std::shared_ptr<SqliteLink> _link;
    sqlite3_stmt* _statement = nullptr;
    bool _first_waiting = false;   // reset() ran to the first row, which fetchFirst() gives
    std::vector<int> _types;       // the current row's storage classes
    std::vector<QVariant> _values; // the current row's values read so far
    std::vector<bool> _read;
};

// The refusal of an answer past `max_bytes`: the SQL sampler's words for its cap.
QString sqlite_cap_text(qint64 max_bytes);

// Whether `error` is a SqliteResult's refusal of a value or row past the cap.
bool is_past_the_cap(const QSqlError& error);

}  // namespace local_node
