#pragma once
// Statements on a PostgreSQL connection of Qt's QPSQL driver, sent through libpq's extended query
// protocol: the server parses the text as one statement, and refuses a text of several commands
// without running any of them. (Qt's driver sends texts with the simple protocol, which runs every
// command of a text, one after another.)

#include "host_interfaces/local_node/forward_only_sql_result.h"
#include "host_interfaces/local_node/sql_value_lengths.h"

#include <QString>

#include <memory>

struct pg_conn;
struct pg_result;

namespace local_node {

class PgExtendedResult;

// The libpq connection below one open QPSQL connection, shared by the results that run on it.
// Its owner sets `conn` to null before the connection closes; results then fail rather than
// touch it.
struct PgLink {
    pg_conn* conn = nullptr;
    // The result whose rows are still arriving; a new statement first reads them to their end.
    PgExtendedResult* streaming = nullptr;
};

// A Qt SQL result (for QSqlQuery(QSqlResult*)) whose exec() sends the text with
// PQsendQueryParams, no parameters, and reads its rows one at a time (single-row mode), so a
// result is never held whole in memory. Forward only.
//
// Rows arrive in the text result format: each value as its type's output writes it (psql shows
// the same texts). The record gives each column's name and PostgreSQL type OID
// (QSqlField::typeID(), as the QPSQL driver does). Values: bool as bool, int2 and int4 as int,
// int8 as qlonglong, float4, float8 and numeric as their text (HighPrecision: "NaN", "Infinity",
// "1e+300" as written) or a double, bytea as its bytes (std::bad_alloc when there is no memory
// for them); every other type as its text.
// value_length() is a value's size as the server sent it (bytea: its hex text). Errors carry the server's message (its
// "LINE n:" excerpt included) followed by "(SQLSTATE)", and the SQLSTATE as the native code.
// A failure while rows arrive ends the rows; lastError() then tells it. So does a statement that
// changed the client encoding, which text is read in: at the end of its rows, lastError() says so.
// Other settings a statement changes (DateStyle, TimeZone, extra_float_digits ...) change the
// values' text as psql would show it; bytea is read as bytes in either of its output formats.
//
// Thread contract: the thread that owns the QPSQL connection.
class PgExtendedResult : public ForwardOnlySqlResult, public SqlValueLengths {
public:
    PgExtendedResult(const QSqlDriver* driver, std::shared_ptr<PgLink> link);
    ~PgExtendedResult() override;

    // Reads the rest of the rows, if any are still arriving, and drops them.
    void finish();

    qint64 value_length(int column) const override;

protected:
    bool reset(const QString& query) override;
    QVariant data(int i) override;
    bool isNull(int i) override;
    bool fetchNext() override;
    bool fetchFirst() override;

private:
    void _clear_rows();
    void _fail(pg_result* result, const QString& fallback);
    // After the rows: fails when the statement left the connection in a client encoding other
    // than UTF-8 (set_config('client_encoding', ...)), in which its text arrived.
    void _fail_on_other_encoding();

    std::shared_ptr<PgLink> _link;
    pg_result* _first = nullptr;  // the first row, read by reset()
    pg_result* _row = nullptr;    // the current row
};

// The columns of the result of `sql`, learnt by preparing it as the unnamed statement and
// describing it, which runs nothing; empty for a statement that returns no rows. Throws SqlError
// with the server's text (a syntax error, an unknown table) and its SQLSTATE.
QSqlRecord describe_pg_statement(PgLink& link, const QString& sql);

}  // namespace local_node
