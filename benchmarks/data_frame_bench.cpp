// LIBS: frame
// DataFrame on libcsv: parsing ~10 MB of CSV text (20 columns, mixed int/double/text), writing
// it back, and previewing the first 1000 rows of a small and of a very large file.
// Not run by ctest; run build/bin/data_frame_bench by hand.
#include "frame/csv_reader.h"
#include "frame/data_frame.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Rows of 20 columns: 7 integers, 7 doubles, 6 texts (some quoted with commas and quotes).
QByteArray make_rows(qint64 first_id, int rows)
{
    QByteArray out;
    // The estimate of 180 bytes per row only sizes the buffer ahead; rows that turn out longer
    // just grow it.
    out.reserve(rows * 180);
    for (int r = 0; r < rows; ++r) {
        const qint64 id = first_id + r;
        for (int c = 0; c < 20; ++c) {
            if (c)
                out += ',';
            // Column kind follows c % 3: 0 gives an integer, 1 a double, 2 a text, so columns 0,
            // 3, …, 18 are the 7 integers, 1, 4, …, 19 the 7 doubles and 2, 5, …, 17 the 6 texts.
            switch (c % 3) {
            case 0:
                // For id 2 and column 3 this writes 2 * 31 + 3 = 65.
                out += QByteArray::number(id * 31 + c);
                break;
            case 1:
                // Taking id % 100000 keeps the value below 100000 / 7 + 19, printed with up to 12
                // significant digits.
                out += QByteArray::number(static_cast<double>(id % 100000) / 7.0 + c, 'g', 12);
                break;
            default:
                // Only text columns 2 and 14 meet c % 4 == 2; for id 5 they hold "Name 5,
                // ""quoted""", a field whose value is Name 5, "quoted" with an embedded comma and
                // quotes.
                if (c % 4 == 2)
                    out += "\"Name " + QByteArray::number(id) + ", \"\"quoted\"\"\"";
                else
                    out += "text_" + QByteArray::number(id % 977);
                break;
            }
        }
        out += '\n';
    }
    return out;
}

QByteArray header()
{
    QByteArray out;
    for (int c = 0; c < 20; ++c)
        out += (c ? ",col" : "col") + QByteArray::number(c);
    return out + '\n';
}

const QByteArray& csv_10mb()
{
    static const QByteArray text = [] {
        QByteArray t = header();
        qint64 id = 0;
        // Rows go in whole chunks of 1000 until the text reaches 10 MiB, so it may run past that
        // by up to one chunk; ids keep counting, so no row repeats.
        while (t.size() < 10 * 1024 * 1024) {
            t += make_rows(id, 1000);
            id += 1000;
        }
        return t;
    }();
    return text;
}

QTemporaryDir& temp_dir()
{
    static QTemporaryDir dir;
    return dir;
}

// A CSV file of at least `bytes` bytes (the same ~4 MB block of rows repeated), made once.
QString file_of_size(qint64 bytes)
{
    // The byte count is part of the name, so each size gets its own file and later calls reuse it
    // through the exists check.
    const QString path = temp_dir().filePath(QStringLiteral("rows_%1.csv").arg(bytes));
    if (QFile::exists(path))
        return path;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::abort();
    }
    f.write(header());
    const QByteArray block = make_rows(0, 20000);
    // The loop stops at the first block that brings the size to `bytes` or beyond, so the file can
    // be larger by up to one block.
    while (f.size() < bytes)
        f.write(block);  // whole blocks only, so the file ends on a row
    return path;
}

void BM_FromCsv10MB(benchmark::State& state)
{
    // The UTF-8 to QString conversion runs before the loop, so only parsing is timed.
    const QString text = QString::fromUtf8(csv_10mb());
    qint64 rows = 0;
    for (auto _ : state) {
        auto df = DataFrame::from_csv(text);
        rows = df->row_count();
        benchmark::DoNotOptimize(df);
    }
    state.SetBytesProcessed(state.iterations() * csv_10mb().size());
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_FromCsv10MB)->Unit(benchmark::kMillisecond);

void BM_CsvReaderScan10MB(benchmark::State& state)
{
    const QByteArray& bytes = csv_10mb();
    for (auto _ : state) {
        CsvReader reader = CsvReader::from_bytes(bytes);
        qint64 fields = 0;
        while (reader.read_next())
            fields += reader.field_count();
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_CsvReaderScan10MB)->Unit(benchmark::kMillisecond);

void BM_ToCsv10MB(benchmark::State& state)
{
    // The frame is parsed once outside the loop, so only to_csv is timed.
    const auto df = DataFrame::from_csv_bytes(csv_10mb());
    qint64 size = 0;
    for (auto _ : state) {
        const QString text = df->to_csv();
        // The size is counted in QString characters, not bytes.
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ToCsv10MB)->Unit(benchmark::kMillisecond);

void BM_CellScan10MB(benchmark::State& state)
{
    const auto df = DataFrame::from_csv_bytes(csv_10mb());
    for (auto _ : state) {
        qint64 valid = 0;
        for (qint64 r = 0; r < df->row_count(); ++r)
            for (int c = 0; c < df->column_count(); ++c)
                valid += df->cell(r, c).isValid();
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(state.iterations() * df->row_count() * df->column_count());
}
BENCHMARK(BM_CellScan10MB)->Unit(benchmark::kMillisecond);

// First 1000 rows of a file of state.range(0) MB.
void BM_ReadCsvFileHead1000(benchmark::State& state)
{
    // state.range(0) is in MiB: 2 gives 2,097,152 bytes and 2048 gives a 2 GiB file on disk.
    const qint64 bytes = state.range(0) * 1024 * 1024;
    const QString path = file_of_size(bytes);
    for (auto _ : state) {
        auto df = DataFrame::read_csv_file(path, 1000);
        // A file with fewer than 1000 rows would make the head read a different amount of work, so
        // the run is marked as an error.
        if (df->row_count() != 1000)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(df);
    }
    state.counters["file_MB"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ReadCsvFileHead1000)->Arg(2)->Arg(2048)->Unit(benchmark::kMicrosecond);

// The whole of a file of about 10 MB.
void BM_ReadCsvFileWhole10MB(benchmark::State& state)
{
    const QString path = file_of_size(10 * 1024 * 1024);
    // The size is read once, before the loop, and used for the bytes-per-second figure.
    const qint64 size = QFile(path).size();
    for (auto _ : state) {
        auto df = DataFrame::read_csv_file(path);
        benchmark::DoNotOptimize(df);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ReadCsvFileWhole10MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
