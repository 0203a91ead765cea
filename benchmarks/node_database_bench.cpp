// LIBS: local_node host_interfaces frame
// The local test node's database previews: TOP 1,000 of a query over a 10,000-row and a
// 1,000,000-row table, through the node (connection, read-only session, sampling, CSV), on
// SQLite, PostgreSQL and MariaDB, with the growth of the process's peak memory per preview.
// BM_TopSampleCount shows what the exact count of a large result costs: the same sample with a
// count budget of 0 ms (given up at once: an estimate or a lower bound) and of the default.
// BM_HeavyPreview runs heavy SQLite previews (a 1 GB value, a row of eight 250 MB values, a sort
// without end, 1,500,000 rows of 64 empty texts) with the node's time limit at range(0) s and
// TOP range(1) rows, and reports the growth of the peak memory, the bytes the process wrote (its
// temporary files) and the answer's first words.
// BM_LargeValue previews one value of range(0) bytes (repeat('x', n)), past the 256 MB limit of a
// sample, once, with the growth of the process's peak memory and the answer as its label (the
// MariaDB server's max_allowed_packet is raised to 1 GB for it; the test account may).
// BM_StoredValue previews a value stored in a MariaDB table, a 9,000,000-byte BLOB, a
// 17,000,000-character LONGTEXT or a 200,000,000-byte BLOB (within the 256 MB cap, its hex text
// twice as large), at the server's default max_allowed_packet (16 MiB; raised only while the rows
// are written), once, with the growth of the process's peak memory and whether the value arrived
// whole as its label.
// Not run by ctest. SQLite always runs (the tables are made in the temporary folder); the
// servers run when scripts/with-databases started them:
//   scripts/with-databases build/bin/node_database_bench
#include "benchmarks/qt_benchmark_main.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/socket_link.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "host_interfaces/local_node/sql_sampler.h"

#include <QFile>

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace korvanecore;

namespace {

enum Backend { SQLITE, POSTGRESQL, MARIADB };

const char* env_prefix(Backend backend)
{
    return backend == POSTGRESQL ? "SCOUT_TEST_POSTGRESQL_" : "SCOUT_TEST_MARIADB_";
}

QString env(Backend backend, const char* name)
{
    return qEnvironmentVariable((QByteArray(env_prefix(backend)) + name).constData());
}

QString table_name(qint64 rows)
{
    return "scout_bench_rows_" + QString::number(rows);
}

// The statement that fills a table of `rows` rows (id, name, amount, day) in one go.
QString fill_statement(Backend backend, qint64 rows)
{
    const QString t = table_name(rows);
    switch (backend) {
    case SQLITE:
        return QStringLiteral("CREATE TABLE %1 AS WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < "
                              "%2) SELECT x AS id, 'name_' || x AS name, x * 0.5 AS amount, date('2024-01-01', '+' || "
                              "(x % 365) || ' days') AS day FROM g")
            .arg(t)
            .arg(rows);
    case POSTGRESQL:
        return QStringLiteral("CREATE TABLE %1 AS SELECT g AS id, 'name_' || g AS name, g * 0.5 AS amount, DATE "
                              "'2024-01-01' + (g % 365) AS day FROM generate_series(1, %2) AS g")
            .arg(t)
            .arg(rows);
    case MARIADB:
        return QStringLiteral("CREATE TABLE %1 AS WITH RECURSIVE g(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM g WHERE x < "
                              "%2) SELECT x AS id, CONCAT('name_', x) AS name, x * 0.5 AS amount, DATE '2024-01-01' + "
                              "INTERVAL (x % 365) DAY AS day FROM g")
            .arg(t)
            .arg(rows);
    }
    return {};
}

QTemporaryDir& node_folder()
{
    static QTemporaryDir dir;
    return dir;
}

// Makes the benchmark tables once per backend (kept when a server has them already); false with
// a reason when the backend cannot be reached.
bool prepare(Backend backend, QString& reason)
{
    static std::map<Backend, QString> done;  // backend -> "" when ready, else the reason
    if (const auto it = done.find(backend); it != done.end()) {
        reason = it->second;
        return reason.isEmpty();
    }
    QString& outcome = done[backend];
    const QString name = "bench-setup-" + QString::number(backend);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(
            backend == SQLITE ? "QSQLITE" : backend == POSTGRESQL ? "QPSQL" : "QMYSQL", name);
        if (backend == SQLITE) {
            db.setDatabaseName(QDir(node_folder().path()).filePath("bench.db"));
        } else if (env(backend, "HOST").isEmpty()) {
            outcome = QStringLiteral("no server: run through scripts/with-databases");
        } else {
            db.setHostName(env(backend, "HOST"));
            db.setPort(env(backend, "PORT").toInt());
            db.setDatabaseName(env(backend, "DATABASE"));
            db.setUserName(env(backend, "USER"));
            db.setPassword(env(backend, "PASSWORD"));
        }
        if (outcome.isEmpty() && !db.open())
            outcome = db.lastError().text();
        for (const qint64 rows : {10'000LL, 1'000'000LL}) {
            if (!outcome.isEmpty())
                break;
            QSqlQuery query(db);
            if (query.exec("SELECT count(*) FROM " + table_name(rows)) && query.next() && query.value(0).toLongLong() == rows)
                continue;
            query.exec("DROP TABLE IF EXISTS " + table_name(rows));
            if (backend == MARIADB)
                query.exec("SET SESSION max_recursive_iterations = 2000000");
            if (!query.exec(fill_statement(backend, rows)))
                outcome = query.lastError().text();
            else if (backend == POSTGRESQL)
                query.exec("ANALYZE " + table_name(rows));
            else if (backend == MARIADB)
                query.exec("ANALYZE TABLE " + table_name(rows));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    reason = outcome;
    return outcome.isEmpty();
}

std::shared_ptr<RelationalConnConf> conf_for(Backend backend, qint64 rows)
{
    const QString query = "SELECT * FROM " + table_name(rows);
    if (backend == SQLITE)
        return SqLiteConnConf::conn_conf_class().make(
            {.sql_query = query, .fields = {{"db_file_path", "/home/ubuntu/bench.db"}}});
    const ConnConfClass& klass =
        backend == POSTGRESQL ? PostgreSQLConnConf::conn_conf_class() : MYSQLConnConf::conn_conf_class();
    return klass.make({.sql_query = query,
                       .fields = {{"host", env(backend, "HOST")},
                                  {"port", env(backend, "PORT")},
                                  {"database", env(backend, "DATABASE")},
                                  {"user", env(backend, "USER")},
                                  {"password", env(backend, "PASSWORD")}}});
}

// A size from /proc/self/status in KiB: "VmHWM" the peak resident memory (reset_peak() sets it
// back to the current size), "VmRSS" the current one.
qint64 status_kib(const QByteArray& field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ":"))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void reset_peak()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

local_node::SqlTarget target_for(Backend backend)
{
    if (backend == SQLITE)
        return {.flavour = local_node::SqlFlavour::SQLITE, .database = QDir(node_folder().path()).filePath("bench.db")};
    return {.flavour = backend == POSTGRESQL ? local_node::SqlFlavour::POSTGRESQL : local_node::SqlFlavour::MYSQL,
            .database = env(backend, "DATABASE"),
            .host = env(backend, "HOST"),
            .port = env(backend, "PORT").toInt(),
            .user = env(backend, "USER"),
            .password = env(backend, "PASSWORD")};
}

void BM_TopPreview(benchmark::State& state, Backend backend)
{
    const qint64 rows = state.range(0);
    QString reason;
    if (!prepare(backend, reason)) {
        state.SkipWithError(reason.toStdString().c_str());
        return;
    }
    local_node::LocalTestNodeAPIManager manager;
    const auto worker = manager.create_worker(std::make_shared<LocalTestCloudNode>(node_folder().path())).client;
    auto conf = conf_for(backend, rows);
    conf->sampling_method = "TOP";
    conf->sample_size = 1000;
    qint64 total_rows = 0;
    qint64 peak_growth = 0;
    for (auto _ : state) {
        reset_peak();
        const qint64 before = status_kib("VmRSS");
        const auto reply =
            std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(PreviewRequest{.conn_conf = conf}, worker));
        if (!reply->op_result.success) {
            state.SkipWithError(reply->op_result.to_text().toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(reply->csv_str.size());
        total_rows = reply->selection_stats->total_rows;
        peak_growth = std::max(peak_growth, status_kib("VmHWM") - before);
    }
    state.counters["total_rows"] = static_cast<double>(total_rows);
    state.counters["peak_growth_KiB"] = static_cast<double>(peak_growth);
}

// TOP 1,000 of the 1,000,000-row table on an open session, with a count budget of range(0) ms.
void BM_TopSampleCount(benchmark::State& state, Backend backend)
{
    QString reason;
    if (!prepare(backend, reason)) {
        state.SkipWithError(reason.toStdString().c_str());
        return;
    }
    const local_node::SqlTarget target = target_for(backend);
    const auto statement = local_node::single_sql_statement("SELECT * FROM " + table_name(1'000'000), target.flavour).first;
    const local_node::SqlSampler sampler(local_node::CsvSampler::MAX_SAMPLE_BYTES, std::chrono::milliseconds(state.range(0)));
    qint64 total_rows = 0;
    bool exact = false;
    try {
        for (auto _ : state) {
            local_node::ReadOnlySqlSession session(target);
            const local_node::CsvSample sample = sampler.sample(session, *statement, local_node::SamplingMethod::TOP, 1000);
            total_rows = sample.stats.total_rows;
            exact = sample.rows_exact;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    state.counters["total_rows"] = static_cast<double>(total_rows);
    state.counters["exact"] = exact ? 1 : 0;
}

// The bytes the process has written with write() and the like ("wchar" of /proc/self/io).
qint64 bytes_written()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return 0;
}

void BM_HeavyPreview(benchmark::State& state, const QString& query)
{
    QString reason;
    if (!prepare(SQLITE, reason)) {
        state.SkipWithError(reason.toStdString().c_str());
        return;
    }
    local_node::LocalTestNodeAPIManager manager;
    manager.set_statement_time_limit_seconds(static_cast<int>(state.range(0)));
    const auto worker = manager.create_worker(std::make_shared<LocalTestCloudNode>(node_folder().path())).client;
    auto conf = conf_for(SQLITE, 0);
    conf->sql_query = query;
    conf->sampling_method = "TOP";
    conf->sample_size = state.range(1);
    qint64 peak_growth = 0;
    qint64 written = 0;
    QString answer;
    for (auto _ : state) {
        reset_peak();
        const qint64 before = status_kib("VmRSS");
        const qint64 written_before = bytes_written();
        const auto reply =
            std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(PreviewRequest{.conn_conf = conf}, worker));
        peak_growth = std::max(peak_growth, status_kib("VmHWM") - before);
        written = std::max(written, bytes_written() - written_before);
        answer = reply->op_result.success ? QStringLiteral("answered") : reply->op_result.msg.value_or(QString());
    }
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_growth) / 1024.0;
    state.counters["written_MiB"] = static_cast<double>(written) / (1024.0 * 1024.0);
    state.SetLabel(answer.left(90).toStdString());
}

BENCHMARK_CAPTURE(BM_HeavyPreview, SQLite_zeroblob, QStringLiteral("SELECT zeroblob(999999999)"))
    ->Args({120, 1000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HeavyPreview, SQLite_randomblob, QStringLiteral("SELECT randomblob(600000000)"))
    ->Args({120, 1000})->Iterations(1)->Unit(benchmark::kMillisecond);
// The largest value SQLite may make within the cap, whose hex text cannot fit it.
BENCHMARK_CAPTURE(BM_HeavyPreview, SQLite_blob_at_the_cap, QStringLiteral("SELECT randomblob(268435456)"))
    ->Args({120, 1000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HeavyPreview, SQLite_row_of_eight_blobs,
                  QStringLiteral("SELECT randomblob(250000000) AS b1, randomblob(250000000) AS b2, randomblob(250000000) AS "
                                 "b3, randomblob(250000000) AS b4, randomblob(250000000) AS b5, randomblob(250000000) AS b6, "
                                 "randomblob(250000000) AS b7, randomblob(250000000) AS b8"))
    ->Args({120, 1000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HeavyPreview, SQLite_sorted_unbounded,
                  QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x, randomblob(200) "
                                 "FROM c ORDER BY random()"))
    ->Args({15, 1000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HeavyPreview, SQLite_empty_texts,
                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1500000) SELECT " +
                      [] {
                          QStringList texts;
                          for (int i = 1; i <= 64; ++i)
                              texts << QStringLiteral("'' AS t%1").arg(i);
                          return texts.join(", ");
                      }() +
                      " FROM c")
    ->Args({120, 1500000})->Iterations(1)->Unit(benchmark::kMillisecond);

// A connection of the benchmark's own to the MariaDB server; false with a reason.
bool open_mariadb(QSqlDatabase& db, QString& reason)
{
    db.setHostName(env(MARIADB, "HOST"));
    db.setPort(env(MARIADB, "PORT").toInt());
    db.setDatabaseName(env(MARIADB, "DATABASE"));
    db.setUserName(env(MARIADB, "USER"));
    db.setPassword(env(MARIADB, "PASSWORD"));
    if (!db.open())
        reason = db.lastError().text();
    return reason.isEmpty();
}

// Previews `conf` (its TOP 1,000) through the node once per iteration; the growth of the
// process's peak memory, and the last answer as the label: `describe`'s text of a sample, else
// the failure's.
void measured_previews(benchmark::State& state, const std::shared_ptr<RelationalConnConf>& conf,
                       const std::function<QString(const PreviewResponse&)>& describe)
{
    local_node::LocalTestNodeAPIManager manager;
    const auto worker = manager.create_worker(std::make_shared<LocalTestCloudNode>(node_folder().path())).client;
    conf->sampling_method = "TOP";
    conf->sample_size = 1000;
    qint64 peak_growth = 0;
    QString answer;
    for (auto _ : state) {
        reset_peak();
        const qint64 before = status_kib("VmRSS");
        try {
            const auto reply =
                std::dynamic_pointer_cast<PreviewResponse>(manager.get_response(PreviewRequest{.conn_conf = conf}, worker));
            answer = reply->op_result.success ? describe(*reply) : reply->op_result.msg.value_or("");
        } catch (const std::exception& e) {
            answer = QString::fromUtf8(e.what());
        }
        peak_growth = std::max(peak_growth, status_kib("VmHWM") - before);
    }
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_growth) / 1024.0;
    state.SetLabel(answer.left(90).toStdString());
}

// One value of range(0) bytes through the node, refused past the sample's limit.
void BM_LargeValue(benchmark::State& state, Backend backend)
{
    QString reason;
    if (!prepare(backend, reason)) {
        state.SkipWithError(reason.toStdString().c_str());
        return;
    }
    if (backend == MARIADB) {
        const QString name = "bench-packets";
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QMYSQL", name);
            if (!open_mariadb(db, reason) || !QSqlQuery(db).exec("SET GLOBAL max_allowed_packet = 1073741824"))
                reason = "cannot raise max_allowed_packet: " + db.lastError().text();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        if (!reason.isEmpty()) {
            state.SkipWithError(reason.toStdString().c_str());
            return;
        }
    }
    auto conf = conf_for(backend, 1);
    conf->sql_query = QStringLiteral("SELECT %1('x', %2) AS v").arg(backend == MARIADB ? "REPEAT" : "repeat").arg(state.range(0));
    measured_previews(state, conf, [](const PreviewResponse& reply) {
        return QStringLiteral("%1 bytes of CSV").arg(reply.csv_str.toUtf8().size());
    });
}

// Writes the rows (id 1: a 9,000,000-byte BLOB b, a 17,000,000-character LONGTEXT t; id 2: a
// 200,000,000-byte BLOB b) once, with the server's max_allowed_packet raised for the writing
// connection only and set back before the node connects.
bool prepare_stored(QString& reason)
{
    static std::optional<QString> done;
    if (done) {
        reason = *done;
        return reason.isEmpty();
    }
    if (!prepare(MARIADB, reason)) {
        done = reason;
        return false;
    }
    const QString admin = "bench-stored-admin", writer = "bench-stored-writer";
    {
        QSqlDatabase a = QSqlDatabase::addDatabase("QMYSQL", admin);
        QSqlQuery q(a);
        if (open_mariadb(a, reason) && !q.exec("SET GLOBAL max_allowed_packet = 536870912"))
            reason = q.lastError().text();
        if (reason.isEmpty()) {
            QSqlDatabase w = QSqlDatabase::addDatabase("QMYSQL", writer);  // takes the raised limit
            QSqlQuery wq(w);
            if (open_mariadb(w, reason) &&
                !(wq.exec("DROP TABLE IF EXISTS scout_bench_stored") &&
                  wq.exec("CREATE TABLE scout_bench_stored (id INT, b LONGBLOB, t LONGTEXT CHARACTER SET utf8mb4)") &&
                  wq.exec("INSERT INTO scout_bench_stored VALUES (1, REPEAT(x'00ff', 4500000), REPEAT('x', 17000000))") &&
                  wq.exec("INSERT INTO scout_bench_stored VALUES (2, REPEAT(x'00ff', 100000000), NULL)")))
                reason = wq.lastError().text();
            w.close();
        }
        if (a.isOpen() && !q.exec("SET GLOBAL max_allowed_packet = DEFAULT") && reason.isEmpty())
            reason = q.lastError().text();
        a.close();
    }
    QSqlDatabase::removeDatabase(writer);
    QSqlDatabase::removeDatabase(admin);
    done = reason;
    return reason.isEmpty();
}

// One value stored in a MariaDB table through the node at the server's default packet limit.
void BM_StoredValue(benchmark::State& state, const QString& column, int id, qint64 expected_text_chars)
{
    QString reason;
    if (!prepare_stored(reason)) {
        state.SkipWithError(reason.toStdString().c_str());
        return;
    }
    auto conf = conf_for(MARIADB, 1);
    conf->sql_query = QStringLiteral("SELECT %1 FROM scout_bench_stored WHERE id = %2").arg(column).arg(id);
    measured_previews(state, conf, [&](const PreviewResponse& reply) {
        const qint64 chars = reply.csv_str.size() - column.size() - 2;  // the header line, then the value
        return chars == expected_text_chars
                   ? QStringLiteral("whole: %1 characters").arg(chars)
                   : QStringLiteral("not whole: %1 characters of %2").arg(chars).arg(expected_text_chars);
    });
}

// "\x" and two hex digits per byte.
BENCHMARK_CAPTURE(BM_StoredValue, MariaDB_blob_9MB, QStringLiteral("b"), 1, 2 + 2 * 9'000'000LL)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoredValue, MariaDB_longtext_17MB, QStringLiteral("t"), 1, 17'000'000LL)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StoredValue, MariaDB_blob_200MB, QStringLiteral("b"), 2, 2 + 2 * 200'000'000LL)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_TopPreview, SQLite, SQLITE)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopPreview, PostgreSQL, POSTGRESQL)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopPreview, MariaDB, MARIADB)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_TopSampleCount, SQLite, SQLITE)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopSampleCount, PostgreSQL, POSTGRESQL)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TopSampleCount, MariaDB, MARIADB)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_LargeValue, PostgreSQL, POSTGRESQL)
    ->Arg(600'000'000)
    ->Arg(1'000'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargeValue, MariaDB, MARIADB)
    ->Arg(600'000'000)
    ->Arg(1'000'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

QT_BENCHMARK_MAIN();
