// LIBS: scout_app_lib
// Transfers to the local test node: a folder of 20,000 two-line CSV files and one 1 GB file,
// copied into the node's folder by the transfer job, by `rsync -a` and by `cp`, side by side in
// one run. Each copy starts from a flushed disk and an empty target; the best of five runs
// counts (the runs of the three take turns), and the ratios of the job to rsync (folder) and to cp (file) are printed at the end.
// rsync is optional: where it is not installed its comparison is skipped. The files are made
// once in a temporary folder under /tmp and removed at exit. Not run by ctest; run
// build/bin/file_transfer_bench by hand (about 1.2 GB of free disk is needed).
#include "app/file_transfer_job.h"
#include "app/local_disk_location.h"
#include "app/node_folder_location.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using namespace korvanecore;

namespace {

constexpr int SMALL_FILES = 20'000;
constexpr qint64 BIG_FILE_BYTES = qint64(1) << 30;
constexpr int RUNS = 5;

QTemporaryDir& temp_dir()
{
    static QTemporaryDir dir(QDir::tempPath() + "/file_transfer_bench-XXXXXX");
    return dir;
}

[[noreturn]] void die(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::exit(1);
}

QString node_root()
{
    const QString root = temp_dir().filePath("node");
    QDir().mkpath(root);
    return root;
}

// The folder of small files: "id,value" and one row each.
QString small_files()
{
    const QString folder = temp_dir().filePath("small");
    if (QFileInfo::exists(folder))
        return folder;
    QDir().mkpath(folder);
    for (int i = 0; i < SMALL_FILES; ++i) {
        QFile file(QStringLiteral("%1/part-%2.csv").arg(folder).arg(i, 5, 10, QChar('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write("id,value\n" + QByteArray::number(i) + ',' +
                                                          QByteArray::number(i * 7) + '\n') < 0)
            die("cannot write " + file.fileName());
    }
    return folder;
}

// The big file, of bytes that no file system can store as holes.
QString big_file()
{
    const QString folder = temp_dir().filePath("big");
    const QString path = folder + "/big.bin";
    if (QFileInfo::exists(path))
        return path;
    QDir().mkpath(folder);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        die("cannot write " + path);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ull;
    for (qint64 written = 0; written < BIG_FILE_BYTES; written += block.size()) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (int i = 0; i < block.size() / 8; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        if (file.write(block) != block.size())
            die("cannot write " + path);
    }
    return path;
}

// A fresh target under the node's folder, with the disk flushed: no run pays for the one before.
QString fresh_target(const QString& name)
{
    const QString target = node_root() + "/uploads-" + name;
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    ::sync();
    return target;
}

std::map<std::string, double>& best_seconds()
{
    static std::map<std::string, double> best;
    return best;
}

void note(benchmark::State& state, const std::string& name, double seconds)
{
    state.SetIterationTime(seconds);
    auto& best = best_seconds()[name];
    if (best == 0 || seconds < best)
        best = seconds;
}

void run_tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        die(program + " failed: " + QString::fromLocal8Bit(process.readAllStandardError()));
}

void job_copy(benchmark::State& state, const QString& source, const std::string& name)
{
    const auto node = std::make_shared<LocalTestCloudNode>(node_root());
    const FileTransferJob::Locations locations = {std::make_shared<LocalDiskLocation>(),
                                                  std::make_shared<NodeFolderLocation>()};
    for (auto _ : state) {
        const QString target = fresh_target("job");
        QElapsedTimer timer;
        timer.start();
        const FileTransferOutcome outcome =
            FileTransferJob(FileTransferDef{.source_conn_conf = std::make_shared<LocalFileConnConf>(),
                                            .target_conn_conf = std::make_shared<NodeFileConnConf>(),
                                            .target_node = node,
                                            .source_path_list = {source},
                                            .target_dir_path = target,
                                            .source_path_to_cut = QFileInfo(source).path()},
                            locations)
                .run();
        note(state, name, timer.nsecsElapsed() / 1e9);
        if (!outcome.success)
            die("the transfer failed: " + outcome.message + " " + outcome.details.value_or(""));
    }
}

void tool_copy(benchmark::State& state, const QString& program, const QStringList& options, const QString& source,
               const std::string& name)
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        const std::string why = (program + " is not installed: its comparison is skipped").toStdString();
        state.SkipWithError(why.c_str());
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        const QString target = fresh_target(program);
        QElapsedTimer timer;
        timer.start();
        run_tool(program, options + QStringList{source, target + '/'});
        note(state, name, timer.nsecsElapsed() / 1e9);
    }
}

void BM_FolderByTransferJob(benchmark::State& state)
{
    job_copy(state, small_files(), "folder: transfer job");
}
void BM_FolderByRsync(benchmark::State& state)
{
    tool_copy(state, "rsync", {"-a"}, small_files(), "folder: rsync -a");
}
void BM_FolderByCp(benchmark::State& state)
{
    tool_copy(state, "cp", {"-r"}, small_files(), "folder: cp -r");
}
void BM_BigFileByTransferJob(benchmark::State& state)
{
    job_copy(state, big_file(), "1 GB file: transfer job");
}
void BM_BigFileByRsync(benchmark::State& state)
{
    tool_copy(state, "rsync", {"-a"}, big_file(), "1 GB file: rsync -a");
}
void BM_BigFileByCp(benchmark::State& state)
{
    tool_copy(state, "cp", {}, big_file(), "1 GB file: cp");
}

#define SIDE_BY_SIDE(bench)                                                                                  \
    BENCHMARK(bench)->Iterations(1)->Repetitions(RUNS)->UseManualTime()->Unit(benchmark::kMillisecond)     \
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }) \
        ->ReportAggregatesOnly(true)

SIDE_BY_SIDE(BM_FolderByTransferJob);
SIDE_BY_SIDE(BM_FolderByRsync);
SIDE_BY_SIDE(BM_FolderByCp);
SIDE_BY_SIDE(BM_BigFileByTransferJob);
SIDE_BY_SIDE(BM_BigFileByRsync);
SIDE_BY_SIDE(BM_BigFileByCp);

void print_ratios()
{
    const auto& best = best_seconds();
    std::printf("\nBest of %d runs (seconds):\n", RUNS);
    for (const auto& [name, seconds] : best)
        std::printf("  %-26s %8.3f\n", name.c_str(), seconds);
    const auto ratio = [&best](const std::string& a, const std::string& b) {
        const auto x = best.find(a);
        const auto y = best.find(b);
        if (x == best.end() || y == best.end() || y->second == 0)
            std::printf("  %s / %s: not measured\n", a.c_str(), b.c_str());
        else
            std::printf("  %s / %s = %.2f\n", a.c_str(), b.c_str(), x->second / y->second);
    };
    std::printf("Ratios:\n");
    ratio("folder: transfer job", "folder: rsync -a");
    ratio("folder: transfer job", "folder: cp -r");
    ratio("1 GB file: transfer job", "1 GB file: cp");
    ratio("1 GB file: transfer job", "1 GB file: rsync -a");
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The runs of the three ways to copy take turns, so that all of them meet the same machine.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
