#include "host_interfaces/local_node/sql_sampler.h"

#include "frame/csv_writer.h"
#include "host_interfaces/local_node/mariadb_result.h"
#include "host_interfaces/local_node/sql_column_kinds.h"
#include "host_interfaces/local_node/sql_refusal_texts.h"
#include "host_interfaces/local_node/sql_result_shape.h"
#include "host_interfaces/local_node/sql_value_lengths.h"
#include "host_interfaces/local_node/sql_wrapping.h"
#include "host_interfaces/local_node/sqlite_native.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

namespace local_node {

namespace {

QString number(qint64 n)
{
    return QString::number(n);
}

// The statements that write and may return rows (RETURNING): refused as writes.
bool writes(const QString& first_keyword)
{
    return QStringList{"INSERT", "UPDATE", "DELETE", "MERGE", "REPLACE"}.contains(first_keyword);
}

}  // namespace

NotPreviewableError NotPreviewableError::refused(const QString& reason)
{
    return NotPreviewableError("The preview runs read-only, and the database refused the statement:\n" + reason.trimmed(),
                               {});
}

NotPreviewableError NotPreviewableError::not_sampled(const QString& first_keyword, SqlFlavour flavour)
{
    const QString as_they_stand = flavour == SqlFlavour::MYSQL        ? "SHOW, EXPLAIN and DESCRIBE"
                                  : flavour == SqlFlavour::POSTGRESQL ? "SHOW and EXPLAIN"
                                                                      : "PRAGMA and EXPLAIN";
    return NotPreviewableError(
        QStringLiteral("The preview runs read-only and samples a statement that begins with SELECT, WITH, VALUES or "
                       "TABLE, or %1 as they stand; this one begins with %2")
            .arg(as_they_stand, first_keyword.isEmpty() ? QStringLiteral("something else") : first_keyword),
        {});
}

bool SqlSampler::runs_as_it_stands(const QString& keyword, SqlFlavour flavour)
{
    switch (flavour) {
    case SqlFlavour::SQLITE: return keyword == "PRAGMA" || keyword == "EXPLAIN";
    case SqlFlavour::POSTGRESQL: return keyword == "SHOW" || keyword == "EXPLAIN";
    case SqlFlavour::MYSQL: return keyword == "SHOW" || keyword == "EXPLAIN" || keyword == "DESCRIBE" || keyword == "DESC";
    }
    return false;
}

namespace {

// Statements that return rows inside another; an empty keyword stands for "(" and the like.
// SQLite's own preparation tells it, for any keyword.
bool runs_wrapped(const QString& keyword, SqlFlavour flavour)
{
    return flavour == SqlFlavour::SQLITE ||
           QStringList{"SELECT", "WITH", "VALUES", "TABLE", ""}.contains(keyword);
}

// A data-modifying WITH, which PostgreSQL refuses below the top level before it could refuse the
// write.
bool data_modifying_with(const SqlError& e, SqlFlavour flavour)
{
    return flavour == SqlFlavour::POSTGRESQL && e.code() == "0A000" &&
           QString::fromUtf8(e.what()).contains("data-modifying");
}

// Whether the database refused a statement in the read-only transaction (or data_modifying_with).
bool refused_write(const SqlError& e, SqlFlavour flavour)
{
    switch (flavour) {
    case SqlFlavour::SQLITE: return e.code() == "8" || e.code() == "23";  // SQLITE_READONLY, SQLITE_AUTH
    case SqlFlavour::POSTGRESQL: return e.code() == "25006" || data_modifying_with(e, flavour);
    case SqlFlavour::MYSQL: return e.code() == "1792" || e.code() == "1290";
    }
    return false;
}

static_assert(ReadOnlySqlSession::DEFAULT_SQLITE_MEMORY_BYTES == SqlSampler::query_memory_for(CsvSampler::MAX_SAMPLE_BYTES));

std::length_error sample_too_large(qint64 max_bytes)
{
    return std::length_error(sample_past_cap_text(max_bytes).toStdString());
}

std::length_error row_too_large(qint64 max_bytes)
{
    return std::length_error(row_past_cap_text(max_bytes).toStdString());
}

// Writes the header and rows of a sample as CSV, within a size limit that the marks of its empty
// texts and its column kinds count against too. A server's row counts at the bytes the server
// sent (a BLOB's hex text is twice as long), SQLite's at its text.
class CsvRows {
public:
    CsvRows(CsvSample& out, qint64 max_bytes, SqlFlavour flavour)
        : _out(out), _max_bytes(max_bytes), _count_as_sent(flavour != SqlFlavour::SQLITE)
    {
    }

    // `kinds` by type, or to be learnt from the rows written.
    void header(const QStringList& names, SqlColumnKinds kinds)
    {
        _columns = static_cast<int>(names.size());
        _kinds = std::move(kinds);
        csv_writer::append_record(_out.csv, names);
        _header_bytes = _out.csv.size();
        _side_bytes = static_cast<qint64>(_columns * sizeof(korvanecore::ColumnKind));
        _counted = _header_bytes;
    }

    // Refuses, before its values are copied, a row of the query that would take the sample past
    // the size limit, with `pending` bytes of rows read but not written yet ahead of it. Only where
    // the result knows its values' sizes (SqlValueLengths), which it gives: the text written is
    // never shorter.
    std::optional<qint64> check_room(const QSqlQuery& query, qint64 pending = 0) const
    {
        const std::optional<qint64> bytes = SqlValueLengths::row_bytes(query, _columns);
        if (!bytes)
            return bytes;
        if (_header_bytes + *bytes > _max_bytes) {
            if (_header_bytes + SqlValueLengths::largest_value(query, _columns).value_or(0) > _max_bytes)
                throw std::length_error(value_past_cap_text(_max_bytes).toStdString());
            throw row_too_large(_max_bytes);
        }
        if (held() + pending + *bytes > _max_bytes)
            throw sample_too_large(_max_bytes);
        return bytes;
    }

    // Throws as check_room() when `pending` bytes would take the text past the size limit.
    void check_pending(qint64 pending) const
    {
        if (held() + pending > _max_bytes)
            throw sample_too_large(_max_bytes);
    }

    void row(const QSqlQuery& query)
    {
        const std::optional<qint64> sent = check_room(query);
        QStringList fields;
        fields.reserve(_columns);
        for (int i = 0; i < _columns; ++i)
            fields << sql_value_text(query, i);
        observe(query);
        row(fields, _count_as_sent ? sent : std::nullopt);
    }

    // Takes note of the kinds of the query's current row, written later (row(fields)).
    void observe(const QSqlQuery& query) { _kinds.observe(query, _columns); }
    std::vector<korvanecore::ColumnKind> kinds() const { return _kinds.kinds(_columns); }

    // A null text is NULL; an empty one that is not null an empty text (sql_value_text). `sent`:
    // the bytes of a server's row as it sent them, counted instead of the text.
    void row(const QStringList& fields, std::optional<qint64> sent = std::nullopt)
    {
        for (int i = 0; i < fields.size(); ++i) {
            if (fields[i].isEmpty() && !fields[i].isNull()) {
                if (static_cast<int>(_empty_texts.size()) <= i)
                    _empty_texts.resize(static_cast<size_t>(i + 1));
                RowBits& marks = _empty_texts[static_cast<size_t>(i)];
                const qint64 before = marks.bytes();
                marks.insert(_out.sample_rows);
                _side_bytes += marks.bytes() - before;
            }
        }
        const qint64 before = _out.csv.size();
        csv_writer::append_record(_out.csv, fields);
        ++_out.sample_rows;
        _counted += sent ? *sent + fields.size() : _out.csv.size() - before;
        if (held() > _max_bytes)
            throw sample_too_large(_max_bytes);
    }

    // Writes every row the query still has.
    void rest(QSqlQuery& query)
    {
        while (next_row(query))
            row(query);
    }

    // Writes the query's rows when there are at most `rows` of them (true); otherwise (or when
    // they would pass the size limit) writes nothing and gives false.
    bool whole_within(QSqlQuery& query, qint64 rows)
    {
        const qint64 bytes = _out.csv.size();
        const qint64 counted = _counted;
        const SqlColumnKinds kinds = _kinds;
        try {
            while (next_row(query)) {
                if (_out.sample_rows == rows) {
                    rewind(bytes, counted, kinds);
                    return false;
                }
                row(query);
            }
        } catch (const std::length_error&) {
            rewind(bytes, counted, kinds);
            return false;
        }
        return true;
    }

    qint64 row_bytes() const { return _out.csv.size() - _header_bytes; }
    // Per column, the rows written whose value is an empty text, given away; none when there are none.
    std::vector<RowBits> take_empty_texts() { return std::move(_empty_texts); }

private:
    // Back to no rows, the CSV text `bytes` long, `counted` bytes counted and the kinds as they
    // were then.
    void rewind(qint64 bytes, qint64 counted, const SqlColumnKinds& kinds)
    {
        _out.csv.truncate(static_cast<int>(bytes));
        _counted = counted;
        _out.sample_rows = 0;
        _kinds = kinds;
        _empty_texts.clear();
        _side_bytes = static_cast<qint64>(_columns * sizeof(korvanecore::ColumnKind));
    }

    // The bytes counted against the size limit: the header and rows, the marks of the empty texts,
    // the column kinds.
    qint64 held() const { return _counted + _side_bytes; }

    CsvSample& _out;
    qint64 _max_bytes;
    bool _count_as_sent;
    int _columns = 0;
    qint64 _header_bytes = 0;
    qint64 _counted = 0;     // the header and the rows: their text, or a server's rows as sent
    qint64 _side_bytes = 0;  // beside the CSV text: the empty-text marks and the column kinds
    SqlColumnKinds _kinds;
    std::vector<RowBits> _empty_texts;
};

QString random_order(SqlFlavour flavour, quint64 seed)
{
    switch (flavour) {
    case SqlFlavour::POSTGRESQL: return QStringLiteral("random()");
    case SqlFlavour::MYSQL: return QStringLiteral("RAND(%1)").arg(seed % 2147483648ULL);
    case SqlFlavour::SQLITE: return QStringLiteral("random()");
    }
    return {};
}

// The queries of one sample around the user's statement, their errors told about it.
class Around {
public:
    Around(ReadOnlySqlSession& session, const SqlStatement& statement) : _session(session), _statement(statement)
    {
        _shape = sql_result_shape(session, statement);
        QStringList names;
        for (int i = 0; i < _shape.names.size(); ++i)
            names << wrapped_column(i);
        QString text = "\n)";
        if (session.flavour() == SqlFlavour::MYSQL && statement.orders && !statement.limits)
            text = "\nLIMIT 18446744073709551615" + text;  // keeps the ORDER BY, which MariaDB drops in a sub-query
        _before = "WITH _scout_q(" + names.join(", ") + ") AS (\n";
        _after = text + " ";
    }

    const QStringList& names() const { return _shape.names; }
    const std::vector<korvanecore::ColumnKind>& kinds() const { return _shape.kinds; }
    QString values() const { return _shape.columns.join(", "); }

    // Runs "WITH _scout_q(...) AS (statement) <tail>".
    QSqlQuery query(const QString& tail) { return run(WrappedSql(_before, _statement, _after + tail)); }

    QSqlQuery run(const WrappedSql& sql)
    {
        return sql.telling(_session.flavour(), [&] { return _session.run(sql.sql()); });
    }

    qint64 count()
    {
        QSqlQuery q = query("SELECT count(*) FROM _scout_q");
        return next_row(q) ? q.value(0).toLongLong() : 0;
    }

    // The count within `budget`, absent when it would take longer.
    std::optional<qint64> count_within(std::chrono::milliseconds budget)
    {
        const QString count = "SELECT count(*) FROM _scout_q";
        const qint64 ms = std::max<qint64>(1, budget.count());
        switch (_session.flavour()) {
        case SqlFlavour::SQLITE:
            return sqlite_count_within(_session, WrappedSql(_before, _statement, _after + count).sql(), budget);
        case SqlFlavour::POSTGRESQL: {
            // statement_timeout for the count alone: rolled back with its savepoint.
            _session.run("SAVEPOINT _scout_count");
            _session.run(QStringLiteral("SET LOCAL statement_timeout = %1").arg(ms));
            std::optional<qint64> counted;
            try {
                QSqlQuery q = query(count);
                counted = next_row(q) ? q.value(0).toLongLong() : 0;
            } catch (const SqlError& e) {
                if (e.code() != "57014")  // query_canceled
                    throw;
            }
            _session.run("ROLLBACK TO SAVEPOINT _scout_count");
            _session.run("RELEASE SAVEPOINT _scout_count");
            return counted;
        }
        case SqlFlavour::MYSQL: {
            // MariaDB's time limit for one statement; MySQL knows no SET STATEMENT (a syntax error).
            const QString limit = QStringLiteral("SET STATEMENT max_statement_time = %1 FOR ").arg(ms / 1000.0);
            try {
                QSqlQuery q = run(WrappedSql(limit + _before, _statement, _after + count));
                return next_row(q) ? q.value(0).toLongLong() : 0;
            } catch (const SqlError& e) {
                if (e.code() != "1969" && e.code() != "1064")  // ER_STATEMENT_TIMEOUT, ER_PARSE_ERROR
                    throw;
            }
            return std::nullopt;
        }
        }
        return std::nullopt;
    }

    // The planner's estimate of the rows (absent when it gives none).
    std::optional<qint64> planned_rows()
    {
        if (_session.flavour() == SqlFlavour::POSTGRESQL) {
            QSqlQuery q = run(WrappedSql("EXPLAIN (FORMAT JSON) " + _before, _statement, _after + "SELECT * FROM _scout_q"));
            if (!next_row(q))
                return std::nullopt;
            const QJsonDocument plan = QJsonDocument::fromJson(q.value(0).toString().toUtf8());
            const QJsonValue rows = plan.array().at(0).toObject().value("Plan").toObject().value("Plan Rows");
            return rows.isDouble() ? std::optional(std::llround(rows.toDouble())) : std::nullopt;
        }
        if (_session.flavour() == SqlFlavour::MYSQL) {
            // The rows of the outer select's tables multiply (a join); inner selects have ids of their own.
            QSqlQuery q = run(WrappedSql("EXPLAIN " + _before, _statement, _after + "SELECT * FROM _scout_q"));
            const int id_column = q.record().indexOf("id");
            const int rows_column = q.record().indexOf("rows");
            std::optional<double> product;
            QVariant outer;
            while (rows_column >= 0 && next_row(q)) {
                if (!outer.isValid())
                    outer = q.value(id_column);
                bool ok = false;
                const double rows = q.value(rows_column).toDouble(&ok);
                if (ok && q.value(id_column) == outer)
                    product = product.value_or(1.0) * rows;
            }
            if (!product)
                return std::nullopt;
            return std::llround(std::min(*product, 9e18));
        }
        return std::nullopt;
    }

private:
    ReadOnlySqlSession& _session;
    const SqlStatement& _statement;
    SqlResultShape _shape;
    QString _before;
    QString _after;
};


// The rows of a whole result: counted, the planner's estimate, or at least so many.
struct Total {
    enum class Kind { EXACT, ESTIMATE, AT_LEAST };
    qint64 rows = 0;
    Kind kind = Kind::EXACT;
};

// Samples a statement run as it stands from its first UNWRAPPED_ROWS rows.
Total sample_as_it_stands(ReadOnlySqlSession& session, const SqlStatement& statement, SamplingMethod method,
                          qint64 rows, quint64 seed, CsvRows& csv)
{
    if (session.flavour() == SqlFlavour::SQLITE) {
        const SqliteStatementShape prepared = sqlite_statement_shape(session, statement.text);
        if (prepared.columns.isEmpty() || !prepared.read_only)
            throw NotPreviewableError();  // a PRAGMA that sets
    }
    const WrappedSql alone = WrappedSql::alone(statement);
    QSqlQuery query = alone.telling(session.flavour(), [&] { return session.run(alone.sql()); });
    const QSqlRecord record = query.record();
    if (!query.isSelect() || record.isEmpty())
        throw NotPreviewableError();
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i);
    csv.header(names, SqlColumnKinds(SqlColumnKinds::of_types(session.flavour(), record)));
    std::vector<QStringList> kept;
    qint64 kept_bytes = 0;  // held before they are written: counted against the size limit too
    qint64 seen = 0;
    bool cut = false;
    while (next_row(query)) {
        if (seen == SqlSampler::UNWRAPPED_ROWS) {
            cut = true;
            break;
        }
        ++seen;
        if (method == SamplingMethod::TOP && static_cast<qint64>(kept.size()) >= rows)
            continue;
        csv.check_room(query, kept_bytes);
        QStringList fields;
        for (int i = 0; i < names.size(); ++i) {
            fields << sql_value_text(query, i);
            kept_bytes += fields.back().size() + 1;
        }
        csv.check_pending(kept_bytes);
        csv.observe(query);
        kept.push_back(std::move(fields));
    }
    const qint64 n = static_cast<qint64>(kept.size());
    std::vector<qint64> chosen(n);
    std::iota(chosen.begin(), chosen.end(), 0);
    if (method == SamplingMethod::BOTTOM && rows < n)
        chosen.erase(chosen.begin(), chosen.end() - rows);
    if (method == SamplingMethod::RANDOM && rows < n) {
        std::shuffle(chosen.begin(), chosen.end(), std::mt19937_64(seed));
        chosen.resize(rows);
        std::sort(chosen.begin(), chosen.end());
    }
    for (const qint64 i : chosen)
        csv.row(kept[i]);
    // A row past the ones read was there.
    return cut ? Total{.rows = seen + 1, .kind = Total::Kind::AT_LEAST} : Total{.rows = seen};
}

}  // namespace

SqlSample SqlSampler::sample(ReadOnlySqlSession& session, const SqlStatement& statement, SamplingMethod method,
                             qint64 rows, quint64 random_seed) const
{
    rows = std::clamp<qint64>(rows, 0, MAX_ROWS);
    const SqlFlavour flavour = session.flavour();
    const bool as_it_stands = runs_as_it_stands(statement.first_keyword, flavour);
    SqlSample out;
    CsvRows csv(out, _max_sample_bytes, flavour);
    Total total;
    session.limit_row_bytes(_max_sample_bytes);
    session.limit_memory(_max_query_memory);
    try {
        if (!as_it_stands && !runs_wrapped(statement.first_keyword, flavour)) {
            // What the server cannot parse gets its own error; what it can is no preview. A
            // server may refuse to prepare a write in the read-only transaction (MariaDB).
            QSqlRecord record;
            try {
                record = describe_told(session, statement);
            } catch (const SqlError& e) {
                if (refused_write(e, flavour))
                    throw NotPreviewableError(QString::fromUtf8(e.what()));
                throw;
            }
            if (!record.isEmpty() && !writes(statement.first_keyword))
                throw NotPreviewableError::not_sampled(statement.first_keyword, flavour);
            throw NotPreviewableError();
        }
        if (statement.into)
            throw NotPreviewableError();
        if (as_it_stands) {
            total = sample_as_it_stands(session, statement, method, rows, random_seed, csv);
        } else {
            Around around(session, statement);
            csv.header(around.names(), SqlColumnKinds(around.kinds()));
            const QString values = around.values();
            // BOTTOM and RANDOM: a result of at most `rows` rows is read once, whole; only a longer
            // one is counted and read again, so the statement does not run twice for nothing.
            const auto read_whole = [&] {
                QSqlQuery query = around.query("SELECT " + values + " FROM _scout_q LIMIT " + number(rows + 1));
                return csv.whole_within(query, rows);
            };
            switch (method) {
            case SamplingMethod::TOP: {
                bool more = false;
                {
                    QSqlQuery query = around.query("SELECT " + values + " FROM _scout_q LIMIT " + number(rows + 1));
                    // To the end of the rows, past the extra one: the server's warnings come there.
                    while (next_row(query)) {
                        if (out.sample_rows == rows)
                            more = true;
                        else
                            csv.row(query);
                    }
                }
                total.rows = out.sample_rows;
                if (more) {
                    // Never below the rows seen: an estimate under them leaves the lower bound.
                    if (const std::optional<qint64> counted = around.count_within(_count_budget))
                        total = {.rows = std::max(rows + 1, *counted)};
                    else if (const std::optional<qint64> planned = around.planned_rows(); planned && *planned > rows)
                        total = {.rows = *planned, .kind = Total::Kind::ESTIMATE};
                    else
                        total = {.rows = rows + 1, .kind = Total::Kind::AT_LEAST};
                }
                break;
            }
            case SamplingMethod::BOTTOM: {
                if (read_whole()) {
                    total.rows = out.sample_rows;
                    break;
                }
                total.rows = around.count();
                QSqlQuery query = around.query("SELECT " + values + " FROM _scout_q LIMIT " + number(rows) + " OFFSET " +
                                               number(std::max<qint64>(0, total.rows - rows)));
                csv.rest(query);
                break;
            }
            case SamplingMethod::RANDOM: {
                if (read_whole()) {
                    total.rows = out.sample_rows;
                    break;
                }
                total.rows = around.count();
                if (flavour == SqlFlavour::POSTGRESQL)
                    session.run(QStringLiteral("SELECT setseed(%1)").arg(static_cast<double>(random_seed % 2000001) / 1e6 - 1.0));
                QSqlQuery query = around.query(
                    QStringLiteral("SELECT %1 FROM (SELECT * FROM (SELECT _scout_q.*, row_number() OVER () AS _scout_rn "
                                   "FROM _scout_q) AS _scout_n ORDER BY %2 LIMIT %3) AS _scout_r ORDER BY _scout_rn")
                        .arg(values, random_order(flavour, random_seed), number(rows)));
                csv.rest(query);
                break;
            }
            case SamplingMethod::ALL: {
                QSqlQuery query = around.query("SELECT " + values + " FROM _scout_q");
                csv.rest(query);
                total.rows = out.sample_rows;
                break;
            }
            }
        }
    } catch (const SqlError& e) {
        if (flavour == SqlFlavour::MYSQL && e.code() == MARIADB_ROW_TOO_LARGE)
            throw row_too_large(_max_sample_bytes);
        // What is run here returns rows: a refusal is about the statement's reading (nextval(),
        // a function that writes), and the database's reason says what; SQLite's and a
        // data-modifying WITH's stay the refusal of a write.
        if (refused_write(e, flavour) && flavour != SqlFlavour::SQLITE && !data_modifying_with(e, flavour))
            throw NotPreviewableError::refused(QString::fromUtf8(e.what()));
        if (refused_write(e, flavour))
            throw NotPreviewableError(QString::fromUtf8(e.what()));
        throw;
    }

    out.column_kinds = csv.kinds();
    out.empty_texts = csv.take_empty_texts();
    out.rows_exact = total.kind == Total::Kind::EXACT;
    out.rows_at_least = total.kind == Total::Kind::AT_LEAST;
    out.stats.total_rows = total.rows;
    out.stats.sample_size_in_bytes = csv.row_bytes();
    out.stats.size_per_row =
        out.sample_rows > 0 ? static_cast<double>(out.stats.sample_size_in_bytes) / static_cast<double>(out.sample_rows) : 0.0;
    out.stats.total_size_in_bytes = std::llround(out.stats.size_per_row * static_cast<double>(total.rows));
    return out;
}

}  // namespace local_node
