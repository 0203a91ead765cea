#include "host_interfaces/local_node/sql_sampler.h"

#include "frame/csv_writer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

namespace local_node {

namespace {

// The row number column that a RANDOM sample adds to keep the query's order; never shown.
const char* const ROW_NUMBER = "_scout_rn";

QString number(qint64 n)
{
    return QString::number(n);
}

// The user's statement as a sub-query; the line breaks keep a line comment in it from
// swallowing what follows.
QString sub_query(const SqlStatement& statement, SqlFlavour flavour)
{
    QString text = statement.text;
    if (flavour == SqlFlavour::MYSQL && statement.orders && !statement.limits)
        text += "\nLIMIT 18446744073709551615";  // keeps the ORDER BY, which MariaDB drops in a sub-query
    return "(\n" + text + "\n) AS _scout_q";
}

QString value_text(const QSqlQuery& query, int column)
{
    if (query.isNull(column))
        return {};
    const QVariant value = query.value(column);
    switch (value.userType()) {
    case QMetaType::QByteArray:
        return "\\x" + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return dt.toString(dt.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
    }
    case QMetaType::QDate:
        return value.toDate().toString(Qt::ISODate);
    case QMetaType::QTime: {
        const QTime t = value.toTime();
        return t.toString(t.msec() ? Qt::ISODateWithMs : Qt::ISODate);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return value.toString();
    }
}

// Writes the header and rows of a sample as CSV, within a size limit.
class CsvRows {
public:
    CsvRows(CsvSample& out, qint64 max_bytes) : _out(out), _max_bytes(max_bytes) {}

    // The last `hidden_columns` columns of the query are left out of the header and every row.
    void header(const QSqlRecord& record, int hidden_columns = 0)
    {
        _columns = std::max(0, record.count() - hidden_columns);
        QStringList names;
        for (int i = 0; i < _columns; ++i)
            names << record.fieldName(i);
        csv_writer::append_record(_out.csv, names);
        _header_bytes = _out.csv.size();
    }

    void row(const QSqlQuery& query)
    {
        QStringList fields;
        fields.reserve(_columns);
        for (int i = 0; i < _columns; ++i)
            fields << value_text(query, i);
        csv_writer::append_record(_out.csv, fields);
        ++_out.sample_rows;
        if (_out.csv.size() > _max_bytes)
            throw std::length_error(QStringLiteral("The sample would be larger than %1 MB; ask for fewer rows")
                                        .arg(_max_bytes / (1024 * 1024))
                                        .toStdString());
    }

    // Writes every row the query still has.
    void rest(QSqlQuery& query)
    {
        while (query.next())
            row(query);
    }

    qint64 row_bytes() const { return _out.csv.size() - _header_bytes; }

private:
    CsvSample& _out;
    qint64 _max_bytes;
    int _columns = 0;
    qint64 _header_bytes = 0;
};

qint64 count_rows(ReadOnlySqlSession& session, const QString& from)
{
    QSqlQuery query = session.run("SELECT count(*) FROM " + from);
    return query.next() ? query.value(0).toLongLong() : 0;
}

QString random_order(SqlFlavour flavour, quint64 seed)
{
    switch (flavour) {
    case SqlFlavour::POSTGRESQL: return QStringLiteral("random()");
    case SqlFlavour::MYSQL: return QStringLiteral("RAND(%1)").arg(seed % 2147483648ULL);
    case SqlFlavour::SQLITE: return QStringLiteral("random()");
    }
    return {};
}

// The planner's estimate of the rows of `from` (absent when it gives none).
std::optional<qint64> planned_rows(ReadOnlySqlSession& session, const QString& from)
{
    if (session.flavour() == SqlFlavour::POSTGRESQL) {
        QSqlQuery query = session.run("EXPLAIN (FORMAT JSON) SELECT * FROM " + from);
        if (!query.next())
            return std::nullopt;
        const QJsonDocument plan = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
        const QJsonValue rows = plan.array().at(0).toObject().value("Plan").toObject().value("Plan Rows");
        return rows.isDouble() ? std::optional(std::llround(rows.toDouble())) : std::nullopt;
    }
    if (session.flavour() == SqlFlavour::MYSQL) {
        QSqlQuery query = session.run("EXPLAIN SELECT * FROM " + from);
        const int column = query.record().indexOf("rows");
        std::optional<qint64> most;
        while (column >= 0 && query.next()) {
            bool ok = false;
            const qint64 rows = query.value(column).toLongLong(&ok);
            if (ok)
                most = std::max(most.value_or(0), rows);
        }
        return most;
    }
    return std::nullopt;
}

// (total rows, exact) of a result known to have at least `at_least` rows.
std::pair<qint64, bool> total_beyond(ReadOnlySqlSession& session, const QString& from, qint64 at_least)
{
    if (session.flavour() == SqlFlavour::SQLITE) {
        const qint64 limit = SqlSampler::sqlite_count_limit(at_least - 1);
        QSqlQuery query =
            session.run(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM %1 LIMIT %2)").arg(from).arg(limit));
        const qint64 counted = query.next() ? query.value(0).toLongLong() : 0;
        return {std::max(at_least, counted), counted < limit};
    }
    return {std::max(at_least, planned_rows(session, from).value_or(0)), false};
}

}  // namespace

CsvSample SqlSampler::sample(ReadOnlySqlSession& session, const SqlStatement& statement, SamplingMethod method,
                             qint64 rows, quint64 random_seed) const
{
    rows = std::max<qint64>(0, rows);
    const QString from = sub_query(statement, session.flavour());
    CsvSample out;
    CsvRows csv(out, _max_sample_bytes);
    qint64 total = 0;
    bool exact = true;

    switch (method) {
    case SamplingMethod::TOP: {
        bool more = false;
        {
            QSqlQuery query = session.run("SELECT * FROM " + from + " LIMIT " + number(rows + 1));
            csv.header(query.record());
            while (query.next()) {
                if (out.sample_rows == rows) {
                    more = true;
                    break;
                }
                csv.row(query);
            }
        }
        total = out.sample_rows;
        if (more)
            std::tie(total, exact) = total_beyond(session, from, rows + 1);
        break;
    }
    case SamplingMethod::BOTTOM: {
        total = count_rows(session, from);
        QSqlQuery query = session.run("SELECT * FROM " + from + " LIMIT " + number(rows) + " OFFSET " +
                                      number(std::max<qint64>(0, total - rows)));
        csv.header(query.record());
        csv.rest(query);
        break;
    }
    case SamplingMethod::RANDOM: {
        total = count_rows(session, from);
        if (rows >= total) {
            QSqlQuery query = session.run("SELECT * FROM " + from);
            csv.header(query.record());
            csv.rest(query);
            break;
        }
        if (session.flavour() == SqlFlavour::POSTGRESQL)
            session.run(QStringLiteral("SELECT setseed(%1)").arg(static_cast<double>(random_seed % 2000001) / 1e6 - 1.0));
        QSqlQuery query = session.run(
            QStringLiteral("SELECT * FROM (SELECT * FROM (SELECT _scout_q.*, row_number() OVER () AS %1 FROM %2) AS "
                           "_scout_n ORDER BY %3 LIMIT %4) AS _scout_r ORDER BY %1")
                .arg(ROW_NUMBER, from, random_order(session.flavour(), random_seed), number(rows)));
        csv.header(query.record(), 1);
        csv.rest(query);
        break;
    }
    case SamplingMethod::ALL: {
        QSqlQuery query = session.run("SELECT * FROM " + from);
        csv.header(query.record());
        csv.rest(query);
        total = out.sample_rows;
        break;
    }
    }

    out.rows_exact = exact;
    out.stats.total_rows = total;
    out.stats.sample_size_in_bytes = csv.row_bytes();
    out.stats.size_per_row =
        out.sample_rows > 0 ? static_cast<double>(out.stats.sample_size_in_bytes) / static_cast<double>(out.sample_rows) : 0.0;
    out.stats.total_size_in_bytes = std::llround(out.stats.size_per_row * static_cast<double>(total));
    return out;
}

}  // namespace local_node
