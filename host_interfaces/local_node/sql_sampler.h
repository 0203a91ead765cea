#pragma once
// Row samples of a query's result with their size figures, for the node's database previews.

#include "host_interfaces/local_node/csv_sampler.h"
#include "host_interfaces/local_node/read_only_sql_session.h"
#include "host_interfaces/local_node/sql_statement.h"

#include <QString>

#include <algorithm>

namespace local_node {

// Samples the result of one query on an open read-only session. The sampling is done by the
// database, around the query as a sub-query, so a result is never read whole into memory:
// - TOP: the first `rows` rows (LIMIT rows + 1, the extra row only telling whether more follow);
// - BOTTOM: the last `rows` rows (a count, then LIMIT with OFFSET);
// - RANDOM: `rows` rows drawn by the database's random order, kept in the query's order
//   (a count, then row numbers, ORDER BY random, LIMIT); seeded where the database can be
//   (PostgreSQL setseed, MariaDB RAND(seed); SQLite's random() cannot be seeded);
// - ALL: every row, streamed.
// "In the query's order" is the order in which the database returns the query's rows, which
// only an ORDER BY in the query fixes. MariaDB/MySQL drop the ORDER BY of a sub-query that has
// no LIMIT, so there a query with an ORDER BY of its own and no LIMIT of its own gets the
// largest LIMIT, which keeps its order.
//
// stats.total_rows: BOTTOM, RANDOM and ALL count exactly; TOP counts exactly when the result
// ends within the sample, and otherwise asks the planner for an estimate (PostgreSQL EXPLAIN,
// MariaDB EXPLAIN), or, on SQLite, which has none, counts on, but no further than
// sqlite_count_limit(rows) rows, so that a TOP preview costs about the same on any size of
// table; a larger result then reports that many (rows_exact false: a lower bound). The sizes
// are those of the CSV text: the sampled rows' bytes, their mean per row, and that mean times
// total_rows for the whole result.
//
// The answer is CSV text in UTF-8: the header of the query's column names, then the rows. NULL
// is an empty field, binary values are hex ("\x0a1b"), dates and times ISO 8601, reals in their
// shortest exact form.
//
// Stateless; the session belongs to the calling thread.
class SqlSampler {
public:
    // How far a TOP sample of `rows` rows counts on SQLite: ten times the sample, at least 10,000.
    static qint64 sqlite_count_limit(qint64 rows) { return std::max<qint64>(10'000, 10 * (rows + 1)); }

    explicit SqlSampler(qint64 max_sample_bytes = CsvSampler::MAX_SAMPLE_BYTES) : _max_sample_bytes(max_sample_bytes) {}

    // Throws SqlError with the database's text for a query the database refuses, and
    // std::length_error when the sample exceeds the size limit.
    CsvSample sample(ReadOnlySqlSession& session, const SqlStatement& statement, SamplingMethod method, qint64 rows,
                     quint64 random_seed = 0) const;

private:
    qint64 _max_sample_bytes;
};

}  // namespace local_node
