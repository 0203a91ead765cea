// LIBS: frame
// Reading a CSV file into a DataFrame: the whole file on one thread and on every core, the
// first 1000 rows, and the records alone (CsvReader). The file is $CSV_BENCH_FILE when set
// (benchmarks/csv_vs_pandas.py sets it, to time pandas on the same file), else a file of
// 1,000,000 rows and 8 columns made once in the temporary folder.
// Not run by ctest; run build/bin/csv_read_bench by hand.
#include "frame/csv_frame_reader.h"
#include "frame/csv_reader.h"
#include "frame/data_frame.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// One row of the made file: 2 integers, 2 doubles, 4 texts (one quoted with a comma).
QByteArray row(qint64 i)
{
    static const char* const cities[] = {"\"Springfield, IL\"", "Oslo", "\"Porto, PT\"", "Lyon"};
    return QByteArray::number(i) + ',' + QByteArray::number((i * 7919) % 100000) + ',' +
           QByteArray::number(static_cast<double>(i % 100000) / 100.0, 'f', 2) + ',' +
           QByteArray::number(static_cast<double>((i * 31) % 1000003) / 1000003.0, 'f', 6) + ",name_" +
           QByteArray::number(i % 50000) + ',' + cities[i % 4] + ",2024-02-" +
           QByteArray::number(10 + i % 18) + "T10:00:00,tag_" + QByteArray::number(i % 7) + '\n';
}

const QString& bench_file()
{
    static const QString path = [] {
        const QByteArray given = qgetenv("CSV_BENCH_FILE");
        if (!given.isEmpty())
            return QString::fromLocal8Bit(given);
        static QTemporaryDir dir;
        const QString made = dir.filePath("rows.csv");
        QFile f(made);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(made));
            std::exit(1);
        }
        f.write("id,user,amount,score,name,city,time,tag\n");
        QByteArray block;
        for (qint64 i = 0; i < 1000000; ++i) {
            block += row(i);
            if (block.size() > (4 << 20)) {
                f.write(block);
                block.clear();
            }
        }
        f.write(block);
        return made;
    }();
    return path;
}

void set_file_counters(benchmark::State& state, qint64 rows)
{
    const qint64 size = QFileInfo(bench_file()).size();
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

// Whole file; state.range(0) threads, 0 = one per core.
void BM_ReadWholeFile(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    bench_file();  // made before the clock runs
    qint64 rows = 0;
    for (auto _ : state) {
        const auto df = CsvFrameReader::read_file(bench_file(), std::nullopt, {.threads = threads});
        rows = df->row_count();
        benchmark::DoNotOptimize(df);
    }
    set_file_counters(state, rows);
    state.counters["threads"] = threads ? threads : static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_ReadWholeFile)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadHead1000(benchmark::State& state)
{
    bench_file();
    for (auto _ : state) {
        const auto df = DataFrame::read_csv_file(bench_file(), 1000);
        if (df->row_count() != 1000)
            state.SkipWithError("the file has fewer than 1000 rows");
        benchmark::DoNotOptimize(df);
    }
}
BENCHMARK(BM_ReadHead1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Records alone, one by one, as the node's sampler reads them.
void BM_ReadRecords(benchmark::State& state)
{
    bench_file();
    qint64 records = 0;
    for (auto _ : state) {
        CsvReader reader = CsvReader::from_file(bench_file());
        records = 0;
        qint64 bytes = 0;
        while (reader.read_next()) {
            ++records;
            bytes += static_cast<qint64>(reader.field_utf8(0).size());
        }
        benchmark::DoNotOptimize(bytes);
    }
    set_file_counters(state, records);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
