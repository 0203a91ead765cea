#pragma once
// Row samples of a query's result with their size figures, for the node's database previews.

#include "frame/row_bits.h"
#include "host_interfaces/local_node/csv_sampler.h"
#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_statement.h"

#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

namespace local_node {

// A statement a preview cannot run. what() is the plain message; details() the database's own
// text where the database refused it and what() does not give it.
class NotPreviewableError : public std::runtime_error {
public:
    // A statement that writes or returns no rows.
    static constexpr const char* MESSAGE =
        "The preview runs read-only and needs a statement that returns rows, such as SELECT";

    explicit NotPreviewableError(QString details = {}) : NotPreviewableError(MESSAGE, std::move(details)) {}

    // A statement that returns rows, refused by the database in the read-only transaction
    // (nextval(), a function that writes): what() says that the preview runs read-only and gives
    // the database's own reason, `reason`.
    static NotPreviewableError refused(const QString& reason);
    // A statement that returns rows, of a kind the preview does not sample (MariaDB's SET
    // STATEMENT ... FOR SELECT ...): what() names what it samples and the statement's first word.
    static NotPreviewableError not_sampled(const QString& first_keyword, SqlFlavour flavour);

    const QString& details() const { return _details; }

private:
    NotPreviewableError(const QString& message, QString details)
        : std::runtime_error(message.toStdString()), _details(std::move(details))
    {
    }

    QString _details;
};

// A sample of a query's result: the CSV text and figures, and each column's kind (SqlColumnKinds).
struct SqlSample : CsvSample {
    std::vector<korvanecore::ColumnKind> column_kinds;
    // Per column (none past the last column that has one), the rows of the sample (from 0) whose
    // value is an empty text: in the CSV text it is an empty field, as NULL is.
    std::vector<RowBits> empty_texts;
};

// Samples the result of one query on an open read-only session.
//
// The statement must return rows: SELECT, WITH, VALUES, TABLE (or one in parentheses) are
// sampled by the database, around the statement, so a result is never read whole into memory;
// what the database's own client also shows rows for and the flavour allows read-only (SHOW and
// EXPLAIN; DESCRIBE on MariaDB/MySQL; PRAGMA and EXPLAIN on SQLite) runs as it stands and is
// sampled here, from its first UNWRAPPED_ROWS rows at most. Anything else throws
// NotPreviewableError: MESSAGE for a statement that writes or returns no rows (a write the
// database refuses included), not_sampled() for one of another kind that returns rows, and on
// the servers refused() for a statement that returns rows and that the database refuses in the
// read-only transaction.
//
// Around the statement: first its columns are learnt by preparing it, which runs nothing
// (sql_result_shape), then every query is
// "WITH _scout_q(_scout_c1, ...) AS (statement) ..." under names of its own, so a result with
// repeated column names (a join's two "id"s) is sampled on every flavour; the header keeps the
// database's names.
// - TOP: the first `rows` rows (LIMIT rows + 1, the extra row only telling whether more follow);
// - BOTTOM: the last `rows` rows (a count, then LIMIT with OFFSET);
// - RANDOM: `rows` rows drawn by the database's random order, kept in the query's order
//   (a count, then row numbers, ORDER BY random, LIMIT); seeded where the database can be
//   (PostgreSQL setseed, MariaDB RAND(seed); SQLite's random() cannot be seeded);
//   BOTTOM and RANDOM first read up to rows + 1 rows: a result of at most `rows` rows is then
//   the whole sample and counted as read, so the statement does not run again for a count;
// - ALL: every row, streamed.
// `rows` is clamped to 0..MAX_ROWS first. "In the query's order" is the order in which the
// database returns the query's rows, which only an ORDER BY in the query fixes. MariaDB/MySQL
// drop the ORDER BY of a sub-query that has no LIMIT, so there a query with an ORDER BY of its
// own and no LIMIT of its own gets the largest LIMIT, which keeps its order.
//
// stats.total_rows: BOTTOM, RANDOM and ALL count exactly; TOP counts exactly when the result
// ends within the sample, and otherwise counts the whole result within `count_budget` (SQLite:
// interrupted; PostgreSQL: statement_timeout; MariaDB: max_statement_time). A count that does
// not finish in time leaves the planner's estimate (PostgreSQL and MariaDB EXPLAIN; rows_exact
// false) where it is not below the rows already seen, and otherwise (and on SQLite, which has no
// planner's estimate) the lower bound rows + 1 (rows_exact false, rows_at_least true); so does a
// statement run as it stands that has rows past UNWRAPPED_ROWS. The sizes are those of the CSV
// text: the sampled rows' bytes, their mean per row, and that mean times total_rows for the whole
// result.
//
// A statement that is none of the kinds above is prepared first: a text the database cannot
// parse gets its syntax error, one it can gets NotPreviewableError.
//
// No value takes the answer past max_sample_bytes: each row's values are counted, at the size the
// database sent (SQLite: holds) them, before they are copied or converted, and on MariaDB/MySQL a
// row larger than that is refused before it is read (limit_row_bytes); the answer's CSV text, its
// empty-text marks and its column kinds count together. A server's rows count at the bytes it
// sent (its hex text may hold twice as many: a 200 MB BLOB is within 256 MB), SQLite's at their
// text. Past the limit std::length_error says what was too large: a value alone, a row alone
// (value_past_cap_text, row_past_cap_text), or the rows together ("ask for fewer rows",
// sample_past_cap_text). On SQLite everything SQLite allocates for the session counts against
// max_query_memory (the session's limit_memory), and a query past it fails with SqlError
// (query_memory_text), however few rows were asked for. A MariaDB value that the server cut or
// sent as NULL at one of its limits (its warning at the end of the rows, which are therefore read
// to their end) fails with the server's SqlError.
//
// Errors are the database's, told about the user's statement (WrappedSql): its own line numbers,
// no text of the node's. The answer is CSV text in UTF-8: the header of the query's column
// names, then the rows, each value as the database's own client writes it: text as text (binary
// collations and JSON too), numbers, BIT as a number, dates and times in the database's ISO
// form (PostgreSQL timestamptz with its offset; infinity and MariaDB's zero dates as the
// database writes them); true binary values (BLOB, BINARY, VARBINARY, bytea) in hex
// ("\x0a1b"); booleans true and false; NULL an empty field. An empty text is an empty field too,
// and marked in empty_texts, so that the two stay apart.
//
// Stateless; the session belongs to the calling thread.
class SqlSampler {
public:
    static constexpr qint64 MAX_ROWS = 1'000'000'000'000;
    static constexpr qint64 UNWRAPPED_ROWS = 100'000;
    static constexpr std::chrono::milliseconds DEFAULT_COUNT_BUDGET{1000};
    // The memory SQLite may allocate for a sample whose cap is `max_sample_bytes`: three and a
    // half caps (896 MB for 256 MB), room for a value at the cap and the copies SQLite makes of
    // it, and below the largest value SQLite makes (1,000,000,000 bytes), which is refused
    // before it is allocated.
    static constexpr qint64 query_memory_for(qint64 max_sample_bytes) { return max_sample_bytes / 2 * 7; }

    // `max_query_memory` absent: query_memory_for(max_sample_bytes).
    explicit SqlSampler(qint64 max_sample_bytes = CsvSampler::MAX_SAMPLE_BYTES,
                        std::chrono::milliseconds count_budget = DEFAULT_COUNT_BUDGET,
                        std::optional<qint64> max_query_memory = std::nullopt)
        : _max_sample_bytes(max_sample_bytes),
          _count_budget(count_budget),
          _max_query_memory(max_query_memory.value_or(query_memory_for(max_sample_bytes)))
    {
    }

    // Statements that return rows only as they stand (not inside another statement), where the
    // flavour runs them read-only: sampled from their first UNWRAPPED_ROWS rows.
    static bool runs_as_it_stands(const QString& first_keyword, SqlFlavour flavour);

    // Throws NotPreviewableError (above), SqlError with the database's text for a query the
    // database refuses, and std::length_error when the sample would exceed the size limit.
    SqlSample sample(ReadOnlySqlSession& session, const SqlStatement& statement, SamplingMethod method, qint64 rows,
                     quint64 random_seed = 0) const;

private:
    qint64 _max_sample_bytes;
    std::chrono::milliseconds _count_budget;
    qint64 _max_query_memory;
};

}  // namespace local_node
