// LIBS: disk_scout scout_base scout_sample fold_box host_interfaces frame
// The local file explorer: one folder level of 10,000 and 100,000 files listed into its tree
// (disk read, conversion and sort, model, columns fitted, one paint of the shown panel), the
// disk listing alone for comparison, and the preview of a 2 MB and a 2 GB CSV file through
// the explorer (read, table, sampling controls).
// Not run by ctest; run build/bin/file_explorers_bench by hand (it writes about 2 GB to the
// temporary folder and removes it at the end).
#include "benchmarks/qt_benchmark_main.h"
#include "disk_scout/local_file_explorer.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_base/explore_task.h"
#include "scout_sample/preview_manager.h"

#include <QApplication>
#include <QDir>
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

// The Explore tab around the explorer: its widget, layout, preview panel and key field.
struct Tab {
    Tab()
    {
        layout = new QVBoxLayout(&widget);
        layout->addStretch(100);
        widget.resize(1200, 900);
        widget.show();
        preview_manager = std::make_shared<PreviewManager>(PreviewManager::Args{
            .parent_widget = &widget, .runtime_hub = &state, .parent_v_layout = layout, .on_preview_ready = [] {}});
        state.get_explorer_selected_key = [this] { return selected_key; };
        explorer = std::make_unique<LocalFileExplorer>(&widget, layout, preview_manager, nullptr, &state,
                                                       std::make_shared<ExploreTask>(ExploreMode::LOAD));
        explorer->create_widgets_and_event_handlers();
    }

    AppState state;
    QWidget widget;
    QVBoxLayout* layout = nullptr;
    std::shared_ptr<PreviewManager> preview_manager;
    QString selected_key;
    std::unique_ptr<LocalFileExplorer> explorer;
};

// What the event loop does next: the posted layout of the panel, one paint, the release of
// the previous model.
void settle(Tab& tab)
{
    QApplication::processEvents();
    tab.explorer->navigate_tree_view->viewport()->repaint();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The listing as the user gets it: the level read, sorted, put into a new model, the
// columns fitted and the panel painted once; the previous model released.
void BM_LocalListingIntoTree(benchmark::State& state)
{
    const QString folder = folder_of_files(static_cast<int>(state.range(0)));
    Tab tab;
    for (auto _ : state) {
        tab.explorer->get_tree_view_elements(folder);
        settle(tab);
    }
    state.counters["rows"] = tab.explorer->navigate_tree_view->model()->rowCount();
}
BENCHMARK(BM_LocalListingIntoTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
        benchmark::DoNotOptimize(ConvertingExplorer::_convert_to_tree_element_list(copy));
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
