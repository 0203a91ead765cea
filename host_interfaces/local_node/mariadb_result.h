#pragma once
// Statements on a MariaDB/MySQL connection of Qt's QMYSQL driver whose rows are read from the
// server one at a time (mysql_use_result). Qt's driver stores every result whole in memory before
// its first row can be read, so a large result or value would be held whole before any limit of
// the reader could act.

#include "host_interfaces/local_node/forward_only_sql_result.h"
#include "host_interfaces/local_node/sql_value_lengths.h"

#include <QString>

#include <memory>
#include <vector>

class QTextCodec;
struct st_mysql;
struct st_mysql_res;

namespace local_node {

class MariaDbResult;

// The error number (as SqlError::code()) of a row larger than the connection's packet limit:
// the client library's CR_NET_PACKET_TOO_LARGE.
inline constexpr const char* MARIADB_ROW_TOO_LARGE = "2020";

// The MariaDB/MySQL connection below one open QMYSQL connection, shared by the results that run
// on it. Its owner sets `conn` to null before the connection closes; results then fail rather
// than touch it.
struct MariaDbLink {
    st_mysql* conn = nullptr;
    // The result whose rows are still arriving; a new statement first reads them to their end.
    MariaDbResult* streaming = nullptr;
};

// The most warnings of a statement a MariaDB/MySQL server keeps (max_error_count), and the most
// its protocol counts.
constexpr unsigned MARIADB_KEPT_WARNINGS = 65535;

// A Qt SQL result (for QSqlQuery(QSqlResult*)) whose exec() runs the text with mysql_real_query
// and reads its rows one at a time. Forward only.
//
// Values are read as the server sends them in its text result, with no expression of the node
// around them: the record's fields and the values' kinds are mariadb_field()'s (integers as
// QMYSQL reads them, BIT as a number, FLOAT, DOUBLE and DECIMAL as their text (HighPrecision) or
// a double, true binary strings as their bytes, and every other value as the text the server
// wrote, dates, times and ZEROFILL integers included), text decoded from the character set the
// server sent it in (the field's). value_length() is a value's size as the server sent it.
// Errors carry the server's (or the client library's) message and error number, as the native
// code; a row larger than the connection's packet limit fails with the client's
// CR_NET_PACKET_TOO_LARGE without being read, and the connection is lost. A failure while rows
// arrive ends the rows; lastError() then tells it. So does a warning at the end of the rows that
// the server cut a value or sent NULL in its place at one of its limits (max_allowed_packet,
// group_concat_max_len), sent another because a regular expression or JSON could not be read
// within its limits (its match limit, 32 levels of JSON), or left rows out (a recursion past max_recursive_iterations): the error's code is
// the warning's number, its text says so and quotes the server. So do more warnings than the server keeps (MARIADB_KEPT_WARNINGS where the session set
// its max_error_count so), among which such a warning could hide.
//
// Thread contract: the thread that owns the QMYSQL connection.
class MariaDbResult : public ForwardOnlySqlResult, public SqlValueLengths {
public:
    MariaDbResult(const QSqlDriver* driver, std::shared_ptr<MariaDbLink> link);
    ~MariaDbResult() override;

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
    struct Column {
        QVariant::Type value_type = QVariant::String;
        QTextCodec* codec = nullptr;  // text in a character set other than UTF-8
        bool bit = false;             // BIT: its bytes are the number
    };

    void _fail_from_connection(const QString& fallback);
    // After the last row: fails when the server warned that it cut a value or left it out.
    void _fail_on_cut_values();
    bool _has_row() const { return _row != nullptr; }

    std::shared_ptr<MariaDbLink> _link;
    st_mysql_res* _result = nullptr;
    char** _row = nullptr;              // the current row (MYSQL_ROW), null before and after the rows
    unsigned long* _lengths = nullptr;  // its values' lengths
    std::vector<Column> _columns;
};

}  // namespace local_node
