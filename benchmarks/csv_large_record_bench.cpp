// LIBS: local_node host_interfaces frame
// Files whose one record is huge, previewed on the road of Local Files (LocalFile's preview
// read) and on the node's (a preview request to the local test node): the time and the peak of
// resident memory each takes, and what it answers. The files are sparse (NUL bytes the disk does
// not hold) in the temporary folder, made once and removed at the end:
//   quote_2_3gb.csv   2.3 GB whose second row opens a quote never closed
//   no_line_end_8gib.csv  8 GiB without a line end
// Each benchmark reads once; run one at a time to see each peak (--benchmark_filter), since the
// peak is reset before each read through /proc/self/clear_refs.
// Not run by ctest; run build/bin/csv_large_record_bench by hand.
#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/disk_access.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct HugeFile
{
    const char* name;
    QByteArray head;
    qint64 size;
};

const HugeFile FILES[] = {
    {"quote_2_3gb.csv", "id,text\n1,\"never closed\n", 2'300'000'000LL},
    {"no_line_end_8gib.csv", "id", 8LL << 30},
};

QTemporaryDir& node_root()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        QDir(dir.path()).mkpath("data");
        for (const HugeFile& f : FILES) {
            QFile file(dir.filePath(QStringLiteral("data/") + f.name));
            if (!file.open(QIODevice::WriteOnly) || file.write(f.head) != f.head.size() || !file.resize(f.size)) {
                std::fprintf(stderr, "cannot make %s\n", qPrintable(file.fileName()));
                std::exit(1);
            }
        }
        return true;
    }();
    (void)made;
    return dir;
}

QString path_of(int file)
{
    return node_root().filePath(QStringLiteral("data/") + FILES[file].name);
}

// The peak resident memory of the process in MB since the last reset.
double peak_mb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

void reset_peak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void report(benchmark::State& state, double base_mb, bool ok, const QString& answer)
{
    state.counters["peak_MB"] = peak_mb();
    state.counters["added_MB"] = peak_mb() - base_mb;
    state.SetLabel((ok ? "rows: " : "error: ") + answer.left(150).toStdString());
}

void BM_LocalFilesRoad(benchmark::State& state)
{
    const QString path = path_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        reset_peak();
        const double base = peak_mb();
        try {
            const auto stats = korvanecore::LocalFile().get_file_read_stats(path);
            report(state, base, true, QString::number(stats.preview_df ? stats.preview_df->row_count() : -1));
        } catch (const std::exception& e) {
            report(state, base, false, QString::fromUtf8(e.what()));
        }
    }
}
BENCHMARK(BM_LocalFilesRoad)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NodeRoad(benchmark::State& state)
{
    const QString name = FILES[state.range(0)].name;
    auto api = std::make_shared<local_node::LocalTestNodeAPIManager>();
    const auto node = std::make_shared<korvanecore::LocalTestCloudNode>(node_root().path());
    auto conf = std::make_shared<korvanecore::NodeFileConnConf>("/home/ubuntu/data/" + name);
    conf->sampling_method = "TOP";
    conf->sample_size = 1000;
    for (auto _ : state) {
        reset_peak();
        const double base = peak_mb();
        const auto worker = api->create_worker(node);
        const auto reply = api->get_response(korvanecore::PreviewRequest{.conn_conf = conf}, worker.client);
        api->kill_worker(node, worker.worker_id);
        const auto preview = std::dynamic_pointer_cast<korvanecore::PreviewResponse>(reply);
        if (preview && preview->op_result.success)
            report(state, base, true, QString::number(preview->csv_str.size()) + " characters of CSV");
        else
            report(state, base, false, reply ? reply->op_result.msg.value_or("no message") : "no reply");
    }
}
BENCHMARK(BM_NodeRoad)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
