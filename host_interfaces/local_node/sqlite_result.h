#pragma once
// Statements on the SQLite connection of Qt's QSQLITE driver, read by the node itself: each value
// as SQLite holds it (an empty BLOB stays an empty BLOB, where the driver makes it NULL), never
// copied before its size is checked against the answer's cap, and SQLite's failures at the
// node's bounds (and at a hot journal) told in the node's words.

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

class SqliteMemoryCharge;
class SqliteResult;
class SqliteTempFiles;

// The SQLite connection below one open QSQLITE connection, shared by the results that run on it.
// Its owner calls close() before the connection closes (Qt's driver cannot close a connection
// with statements it does not know of); the results then fail rather than touch it.
struct SqliteLink {
    sqlite3* db = nullptr;
    SqliteTempFiles* temp_files = nullptr;  // the bound on its temporary files; null: none
    SqliteMemoryCharge* memory = nullptr;   // the bound on the memory SQLite allocates for it; null: none
    qint64 max_row_bytes = 0;               // the answer's cap: a row's or a value's CSV bytes past it are refused
    std::set<SqliteResult*> results;        // the results that may hold a statement

    // Finalizes every result's statement and forgets the connection.
    void close();
};

// SQLite's failure `code` (its primary result code) on the link's connection, in the node's
// words where the node's bounds ended the statement: the memory bound (SQLITE_NOMEM past
// SqliteMemoryCharge's bound), the bound on temporary files (SQLITE_FULL); a hot journal the
// read-only connection cannot roll back gets a sentence of its own; otherwise SQLite's message
// (explained_sqlite_error).
QString sqlite_error_text(SqliteLink& link, int code);
// The code an error on the link's connection carries: the extended one of a hot journal
// (SQLITE_READONLY_ROLLBACK, which is not a refused write), otherwise `code`.
int sqlite_error_code(const SqliteLink& link, int code);

// A Qt SQL result (for QSqlQuery(QSqlResult*)) whose exec() prepares one statement (a text with
// more after it is refused, as Qt's driver refuses it) and runs it to its first row, as the
// driver does; forward only, one row read at a time.
//
// Values, as Qt's driver gives them: INTEGER a qlonglong, REAL a double (or an integer at the
// low-precision policies), TEXT a QString, BLOB a QByteArray (an empty one not null), NULL a
// null QString; each read from the statement when asked and kept for the row. Text that is not
// well-formed UTF-8 is a QByteArray of its bytes, as a BLOB (Qt's driver, and SQLite's own
// conversion, would replace its bad bytes by U+FFFD). The record gives the column names.
//
// Bounds: a row whose values could not be written within the link's max_row_bytes (the answer's
// cap: a BLOB takes "\x" and two hex digits per byte, a text at least its bytes) is refused
// before any of its values is copied, with the text of a value past the cap when one of them
// alone could not, else with that of a row past it. Each fails with the code 18 (SQLITE_TOOBIG):
// is_past_the_cap(), as does a value past SQLite's own length limit (with SQLite's text).
// value_length() is a text's or BLOB's bytes as SQLite holds them, known before the value is
// copied. Other errors carry sqlite_error_text() and sqlite_error_code(), as the driver's carry
// SQLite's message and code.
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
    // Refuses the current row when its values could not be written within max_row_bytes (true).
    bool _refused_past_the_cap();
    void _fail(int code, const QString& what);
    void _fail(int code, const QString& what, const QString& text);

    std::shared_ptr<SqliteLink> _link;
    sqlite3_stmt* _statement = nullptr;
    bool _first_waiting = false;   // reset() ran to the first row, which fetchFirst() gives
    std::vector<int> _types;       // the current row's storage classes
    std::vector<QVariant> _values; // the current row's values read so far
    std::vector<bool> _read;
};

// Whether `error` is a SqliteResult's refusal of a value or row past the cap, or past SQLite's own
// length limit.
bool is_past_the_cap(const QSqlError& error);

}  // namespace local_node
