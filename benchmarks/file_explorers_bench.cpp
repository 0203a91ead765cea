// LIBS: disk_scout remote_scout scout_base scout_sample fold_box host_interfaces frame test_support
// The file explorers: one folder level of 1,000, 10,000 and 100,000 files listed into the local
// tree (disk read, conversion and sort, model, columns fitted, one paint of the shown panel),
// its parts alone (disk listing, conversion, panel), a folder of 1,000 files listed again under
// an open tree, the user-interface thread's part of a node level of 1,000 entries (the most a
// node listing brings), and the preview of a 2 MB and a 2 GB CSV file through the local
// explorer (read, table, sampling controls).
// Not run by ctest; run build/bin/file_explorers_bench by hand (it writes about 2 GB to the
// temporary folder and removes it at the end).
#include "benchmarks/qt_benchmark_main.h"
#include "disk_scout/local_file_explorer.h"
#include "host_interfaces/runtime_hub.h"
#include "remote_scout/node_file_explorer.h"
#include "scout_base/explore_task.h"
#include "scout_base/get_navigate_tree_view_elements_thread.h"
#include "scout_sample/preview_manager.h"
#include "tests/support/test_app_state.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

namespace {

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A folder holding `count` empty files, created in a shuffled order.
QString folder_of_files(int count)
{
    static std::map<int, QString> made;
    if (auto found = made.find(count); found != made.end())
        return found->second;
    const QString folder = scratch().filePath(QStringLiteral("files_%1").arg(count));
    QDir().mkpath(folder);
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    for (int i : order) {
        QFile file(QStringLiteral("%1/File_%2.csv").arg(folder).arg(i, 6, 10, QChar('0')));
        file.open(QIODevice::WriteOnly);
    }
    for (int i = 0; i < 20; ++i)
        QDir().mkpath(QStringLiteral("%1/Folder_%2").arg(folder).arg(i));
    made[count] = folder;
    return folder;
}

// A CSV file of about `bytes` bytes: a header and rows of 100 bytes each.
QString csv_of_size(qint64 bytes)
{
    static std::map<qint64, QString> made;
    if (auto found = made.find(bytes); found != made.end())
        return found->second;
    const QString path = scratch().filePath(QStringLiteral("data_%1.csv").arg(bytes));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("id,category,amount,comment\n");
    // 10,000 rows per block; every row is exactly 100 bytes.
    QByteArray block;
    qint64 row = 0;
    qint64 written = 0;
    while (written < bytes) {
        block.clear();
        for (int i = 0; i < 10000 && written + block.size() < bytes; ++i, ++row) {
            const QByteArray fields = QByteArray::number(row).rightJustified(12, '0') + ",cat_" +
                                      QByteArray::number(row % 97).rightJustified(2, '0') + "," +
                                      QByteArray::number(double(row % 100000) / 7.0, 'f', 6).rightJustified(16, '0') +
                                      ",";
            // The quoted comment is padded inside its quotes to fill the row.
            block += fields + '"' + QByteArray("text, quoted").leftJustified(99 - fields.size() - 2, ' ') + "\"\n";
        }
        file.write(block);
        written += block.size();
    }
    made[bytes] = path;
    return path;
}

// The Explore tab around an explorer: its widget, layout, preview panel and key field.
template <typename Explorer>
struct TabOf {
    explicit TabOf(AppState& state, std::shared_ptr<korvanecore::APIManager> rpc_hub = nullptr)
    {
        layout = new QVBoxLayout(&widget);
        layout->addStretch(100);
        widget.resize(1200, 900);
        widget.show();
        preview_manager = std::make_shared<PreviewManager>(PreviewManager::Args{
            .parent_widget = &widget, .runtime_hub = &state, .parent_v_layout = layout, .on_preview_ready = [] {}});
        state.get_explorer_selected_key = [this] { return selected_key; };
        explorer = std::make_unique<Explorer>(&widget, layout, preview_manager, std::move(rpc_hub), &state,
                                              std::make_shared<ExploreTask>(ExploreMode::LOAD));
        explorer->create_widgets_and_event_handlers();
    }

    QWidget widget;
    QVBoxLayout* layout = nullptr;
    std::shared_ptr<PreviewManager> preview_manager;
    QString selected_key;
    std::unique_ptr<Explorer> explorer;
};

// The local file explorer in its tab.
struct Tab {
    AppState state;
    TabOf<LocalFileExplorer> tab{state};
    std::shared_ptr<PreviewManager>& preview_manager = tab.preview_manager;
    QString& selected_key = tab.selected_key;
    std::unique_ptr<LocalFileExplorer>& explorer = tab.explorer;
};

// What the event loop does next: the posted layout of the panel, one paint, the release of
// the previous model.
// Paints of the tree's viewport, so that a benchmark can show it painted once per listing.
struct PaintCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

PaintCounter& paint_counter()
{
    static PaintCounter counter;
    return counter;
}

// Paints per iteration since the last call.
double paints_per_iteration(const benchmark::State& state)
{
    const double per_iteration = double(paint_counter().paints) / double(state.iterations());
    paint_counter().paints = 0;
    return per_iteration;
}

QElapsedTimer started_timer()
{
    QElapsedTimer timer;
    timer.start();
    return timer;
}

// Runs what the event loop does after a listing; returns its time in milliseconds.
double settle(NavigateTreeExplorer& explorer)
{
    const QElapsedTimer timer = started_timer();
    explorer.navigate_tree_view->viewport()->installEventFilter(&paint_counter());
    // One paint: the update the change asked for, merged with this one.
    explorer.navigate_tree_view->viewport()->update();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double settle(Tab& tab)
{
    return settle(*tab.explorer);
}


// The listing as the user gets it: the level read, sorted, put into a new model, the
// columns fitted and the panel painted once; the previous model released.
void BM_LocalListingIntoTree(benchmark::State& state)
{
    const QString folder = folder_of_files(static_cast<int>(state.range(0)));
    Tab tab;
    double event_loop_ms = 0;
    for (auto _ : state) {
        tab.explorer->get_tree_view_elements(folder);
        event_loop_ms += settle(tab);
    }
    state.counters["rows"] = tab.explorer->navigate_tree_view->model()->rowCount();
    state.counters["paints"] = paints_per_iteration(state);
    state.counters["paint_ms"] = event_loop_ms / double(state.iterations());
}
BENCHMARK(BM_LocalListingIntoTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A folder of `count` files inside an open tree, listed again as after a new folder was made
// in it: its rows replaced, the columns fitted, the panel painted once.
void BM_LocalFolderLevelIntoTree(benchmark::State& state)
{
    const QString folder = folder_of_files(static_cast<int>(state.range(0)));
    const QString parent = QFileInfo(folder).path();
    Tab tab;
    tab.explorer->get_tree_view_elements(parent);
    auto* model = dynamic_cast<KRVDirectoryTreeModel*>(tab.explorer->navigate_tree_view->model());
    const QModelIndex index = model->find_by_key(folder);
    if (!index.isValid()) {
        state.SkipWithError("the folder is not in the tree");
        return;
    }
    tab.explorer->navigate_tree_view->expand(index);
    settle(tab);
    const QString uuid = model->get_node(index)->ref->uuid;
    double event_loop_ms = 0;
    for (auto _ : state) {
        tab.explorer->get_tree_view_elements(folder, uuid);
        event_loop_ms += settle(tab);
    }
    state.counters["rows"] = model->rowCount(model->find_by_key(folder));
    state.counters["paints"] = paints_per_iteration(state);
    state.counters["paint_ms"] = event_loop_ms / double(state.iterations());
}
BENCHMARK(BM_LocalFolderLevelIntoTree)->Arg(1000)->Unit(benchmark::kMillisecond);

// The user-interface thread's part of a node listing of `count` entries (the completion: the
// level into the tree, columns fitted, one paint); the request and reply run before it.
void BM_NodeLevelUiThread(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<korvanecore::ObjectStorageMeta> level;
    for (int i = 0; i < count; ++i) {
        const bool is_folder = i % 50 == 0;
        const QString name = QStringLiteral("%1_%2%3")
                                 .arg(is_folder ? "Folder" : "File")
                                 .arg((i * 7919) % count, 6, 10, QChar('0'))
                                 .arg(is_folder ? "" : ".csv");
        level.push_back({.name = name,
                         .key = "/home/ubuntu/data/" + name,
                         .prefix = "/home/ubuntu/data",
                         .size = is_folder ? QVariant() : QVariant(qint64(1000 + i)),
                         .is_folder = is_folder,
                         .last_modified = QStringLiteral("2024-05-06 07:08:09")});
    }
    TestAppState app(TestAppState::Threads::DEFERRED);
    app.api->set_handler("GetObjectStorageMetaRequest", [&level](const korvanecore::RpcRequest&) {
        auto reply = std::make_shared<korvanecore::GetObjectStorageMetaResponse>();
        reply->meta_list = level;
        return reply;
    });
    TabOf<NodeFileExplorer> tab(app.state, app.api);
    app.set_node();
    NodeFileExplorer& explorer = *tab.explorer;
    double event_loop_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        explorer.get_tree_view_elements();
        app.inline_threads->run_body_only(0);
        state.ResumeTiming();
        app.inline_threads->complete(0);
        event_loop_ms += settle(explorer);
    }
    state.counters["rows"] = explorer.navigate_tree_view->model()->rowCount();
    state.counters["paints"] = paints_per_iteration(state);
    state.counters["paint_ms"] = event_loop_ms / double(state.iterations());
}
BENCHMARK(BM_NodeLevelUiThread)->Arg(1000)->Unit(benchmark::kMillisecond);

// The disk read of the same level alone.
void BM_LocalDiskIndexOnly(benchmark::State& state)
{
    const QString folder = folder_of_files(static_cast<int>(state.range(0)));
    korvanecore::LocalFileMetaTree index(1);
    std::size_t rows = 0;
    for (auto _ : state)
        rows = index.get_tree(folder).size();
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_LocalDiskIndexOnly)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The conversion of that level to tree elements (sorted folders first, then by key).
struct ConvertingExplorer : LocalFileExplorer {
    using LocalFileExplorer::_convert_to_tree_element_list;
};

void BM_LocalConvertOnly(benchmark::State& state)
{
    const QString folder = folder_of_files(static_cast<int>(state.range(0)));
    const auto level = korvanecore::LocalFileMetaTree(1).get_tree(folder);
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = level;
        state.ResumeTiming();
        benchmark::DoNotOptimize(ConvertingExplorer::_convert_to_tree_element_list(std::move(copy)));
        state.PauseTiming();
        copy.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LocalConvertOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

// Converted elements installed as the root level of a shown panel, laid out and painted
// once, the previous model released.
void BM_PanelInstallOnly(benchmark::State& state)
{
    const QString folder = folder_of_files(static_cast<int>(state.range(0)));
    auto level = korvanecore::LocalFileMetaTree(1).get_tree(folder);
    const auto elements = ConvertingExplorer::_convert_to_tree_element_list(level);
    Tab tab;
    for (auto _ : state) {
        tab.explorer->on_tree_view_elements_ready(elements, std::nullopt);
        settle(tab);
    }
}
BENCHMARK(BM_PanelInstallOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

// A click's preview of a file of 2 MB and of 2 GB: the same rows read and shown.
void BM_LocalPreview(benchmark::State& state)
{
    const QString path = csv_of_size(state.range(0));
    Tab tab;
    tab.selected_key = path;
    for (auto _ : state) {
        tab.explorer->get_preview_data();
        QApplication::processEvents();
    }
    const auto rows = tab.preview_manager->estimated_total_rows();
    if (!rows)
        state.SkipWithError("the preview showed nothing");
    state.counters["estimated_rows"] = double(rows.value_or(0));
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_LocalPreview)->Arg(2LL * 1000 * 1000)->Arg(2LL * 1000 * 1000 * 1000)->Unit(benchmark::kMillisecond);

}  // namespace

QT_BENCHMARK_MAIN()
