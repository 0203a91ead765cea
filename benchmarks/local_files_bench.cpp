// LIBS: host_interfaces frame
// Local disk facilities: the preview figures of a 2 MB and of a 2 GB CSV file (the big one
// must cost about the same, since only the first rows are read), and the listing of a
// folder of 100,000 files. The files are made once in a temporary folder under /tmp and
// removed at exit. Not run by ctest; run build/bin/local_files_bench by hand.
#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/disk_access.h"
#include "host_interfaces/korvanecore/disk_index.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

QTemporaryDir& temp_dir()
{
    static QTemporaryDir dir(QDir::tempPath() + "/local_files_bench-XXXXXX");
    return dir;
}

[[noreturn]] void die(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::exit(1);
}

// About 8 MB of rows of mixed columns, every row ending in a line end.
const QByteArray& block_of_rows()
{
    static const QByteArray block = [] {
        QByteArray out;
        out.reserve(8 * 1024 * 1024 + 256);
        for (qint64 id = 0; out.size() < 8 * 1024 * 1024; ++id)
            out += QByteArray::number(id) + ",2024-02-01T10:00:00," + QByteArray::number(id % 977) +
                   ",\"Name " + QByteArray::number(id) + ", \"\"quoted\"\"\"," +
                   QByteArray::number(static_cast<double>(id % 100000) / 7.0, 'g', 10) + ",text_" +
                   QByteArray::number(id % 31) + '\n';
        return out;
    }();
    return block;
}

// A CSV file of at least `megabytes` MB, written in large blocks.
QString csv_file(qint64 megabytes)
{
    const QString path = temp_dir().filePath(QStringLiteral("rows_%1mb.csv").arg(megabytes));
    if (QFile::exists(path))
        return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        die("cannot write " + path);
    qint64 written = file.write("id,time,user,name,value,tag\n");
    const QByteArray& block = block_of_rows();
    const qint64 bytes = megabytes * 1024 * 1024;
    while (written < bytes) {
        const qint64 room = bytes - written;
        if (room >= block.size()) {
            written += file.write(block);
            continue;
        }
        // The last part: whole rows only.
        const int cut = block.lastIndexOf('\n', static_cast<int>(room) - 1);
        written += file.write(block.constData(), cut + 1);
        break;
    }
    if (!file.flush())
        die("cannot write " + path);
    return path;
}

QString folder_of_files(int count)
{
    const QString path = temp_dir().filePath(QStringLiteral("files_%1").arg(count));
    if (QDir(path).exists())
        return path;
    QDir().mkpath(path);
    for (int i = 0; i < count; ++i) {
        QFile file(QStringLiteral("%1/file_%2.csv").arg(path).arg(i, 6, 10, QChar('0')));
        if (!file.open(QIODevice::WriteOnly))
            die("cannot write " + file.fileName());
        file.write("a\n1\n");
    }
    return path;
}

// LocalFile::get_file_read_stats on a file of state.range(0) MB.
void BM_LocalFilePreview(benchmark::State& state)
{
    const QString path = csv_file(state.range(0));
    const korvanecore::LocalFile local_file;
    korvanecore::FileReadStats stats;
    for (auto _ : state) {
        stats = local_file.get_file_read_stats(path);
        benchmark::DoNotOptimize(stats);
    }
    state.counters["file_MB"] = static_cast<double>(stats.file_size) / (1024 * 1024);
    state.counters["preview_rows"] = static_cast<double>(stats.preview_df->row_count());
    state.counters["estimated_rows"] = static_cast<double>(stats.estimated_rows);
}
BENCHMARK(BM_LocalFilePreview)->Arg(2)->Arg(2048)->Unit(benchmark::kMillisecond);

// LocalFileMetaTree::get_tree on a folder of state.range(0) files.
void BM_LocalFolderListing(benchmark::State& state)
{
    const QString path = folder_of_files(static_cast<int>(state.range(0)));
    const korvanecore::LocalFileMetaTree tree(1);
    size_t entries = 0;
    for (auto _ : state) {
        const auto list = tree.get_tree(path);
        entries = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_LocalFolderListing)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
