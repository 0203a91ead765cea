// LIBS: scout_sample host_interfaces frame
// The preview table: DataFrame from ~10 MB of CSV text (20 columns), the KRVTM table model over
// it (construction, the cells of one visible window, a reset with a new frame), and a preview
// of 100,000 x 20 through PreviewManager::display_simple, painted once.
// Not run by ctest; run build/bin/preview_model_bench by hand.
#include "benchmarks/preview_csv.h"
#include "benchmarks/qt_benchmark_main.h"
#include "frame/data_frame.h"
#include "host_interfaces/grid_model.h"
#include "scout_sample/preview_manager.h"
#include "scout_sample/preview_widget.h"

#include <QApplication>
#include <QTableView>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int COLUMNS = preview_csv::COLUMNS;
using preview_csv::make_csv;

const QString& csv_10mb()
{
    static const QString text = [] {
        QString t = make_csv(55000, 0);
        return t;
    }();
    return text;
}

std::shared_ptr<DataFrame> frame_10mb()
{
    static const auto df = DataFrame::from_csv(csv_10mb());
    return df;
}

std::shared_ptr<DataFrame> frame_100k(int which)
{
    static const auto a = DataFrame::from_csv(make_csv(100000, 0));
    static const auto b = DataFrame::from_csv(make_csv(100000, 7));
    return which ? b : a;
}

void BM_DataFrameFromCsv10MB(benchmark::State& state)
{
    const QString& text = csv_10mb();
    qint64 rows = 0;
    for (auto _ : state) {
        auto df = DataFrame::from_csv(text);
        rows = df->row_count();
        benchmark::DoNotOptimize(df);
    }
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    state.counters["rows"] = double(rows);
    state.counters["MB"] = double(text.toUtf8().size()) / 1e6;
}
BENCHMARK(BM_DataFrameFromCsv10MB)->Unit(benchmark::kMillisecond);

void BM_KRVTMConstruct(benchmark::State& state)
{
    auto df = frame_10mb();
    for (auto _ : state) {
        KRVTM model({.df = df, .display_column_types = false});
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_KRVTMConstruct)->Unit(benchmark::kMicrosecond);

// What a view asks for one screen: 40 rows x 20 columns of text, alignment and headers.
void BM_KRVTMVisibleWindow(benchmark::State& state)
{
    auto df = frame_10mb();
    KRVTM model({.df = df, .display_column_types = false});
    const int rows = model.rowCount();
    int first = 0;
    for (auto _ : state) {
        for (int r = first; r < first + 40; ++r) {
            benchmark::DoNotOptimize(model.headerData(r, Qt::Vertical));
            for (int c = 0; c < COLUMNS; ++c) {
                const QModelIndex index = model.index(r, c);
                benchmark::DoNotOptimize(model.data(index, Qt::DisplayRole));
                benchmark::DoNotOptimize(model.data(index, Qt::TextAlignmentRole));
            }
        }
        for (int c = 0; c < COLUMNS; ++c)
            benchmark::DoNotOptimize(model.headerData(c, Qt::Horizontal));
        first = (first + 7919) % (rows - 40);  // scroll somewhere else
    }
    state.SetItemsProcessed(state.iterations() * 40 * COLUMNS);
}
BENCHMARK(BM_KRVTMVisibleWindow)->Unit(benchmark::kMicrosecond);

void BM_KRVTMResetWithNewFrame(benchmark::State& state)
{
    auto a = frame_10mb();
    auto b = std::make_shared<DataFrame>(*a);  // shares the storage: a different frame object
    KRVTM model({.df = a});
    QTableView view;
    view.setModel(&model);
    bool flip = false;
    for (auto _ : state) {
        model.set_df(flip ? a : b);
        flip = !flip;
    }
}
BENCHMARK(BM_KRVTMResetWithNewFrame)->Unit(benchmark::kMicrosecond);

// A new 100,000 x 20 preview arriving in the shown panel, then painted once.
void BM_PreviewDisplaySimple100k(benchmark::State& state)
{
    auto a = frame_100k(0);
    auto b = frame_100k(1);
    QWidget tab;
    auto* layout = new QVBoxLayout(&tab);
    layout->addStretch(100);
    tab.resize(1200, 800);
    tab.show();
    PreviewManager manager({.parent_widget = &tab, .runtime_hub = nullptr, .parent_v_layout = layout,
                            .on_preview_ready = [] {}});
    manager.display_simple(a);
    QApplication::processEvents();
    QWidget* viewport = manager.widget->ui.table_view->viewport();
    bool flip = false;
    for (auto _ : state) {
        manager.display_simple(flip ? a : b);
        viewport->repaint();
        flip = !flip;
    }
    state.counters["rows"] = double(a->row_count());
}
BENCHMARK(BM_PreviewDisplaySimple100k)->Unit(benchmark::kMillisecond);

}  // namespace

QT_BENCHMARK_MAIN()
