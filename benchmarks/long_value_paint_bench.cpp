// LIBS: scout_app_lib scout_sample host_interfaces frame
// Painting the grids (the preview panel's table and a worksheet) of 200 rows x 6 columns, with
// and without one 5 MB text value among the visible cells, as grab() of the whole widget: as
// shown, and with the long value's column selected and its cell current. The two must cost
// about the same. Not run by ctest; run build/bin/long_value_paint_bench by hand.
#include "app/worksheet_tab.h"
#include "benchmarks/qt_benchmark_main.h"
#include "frame/data_frame.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_sample/preview_widget.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int ROWS = 200;
constexpr int LONG_ROW = 2;
constexpr int LONG_COLUMN = 2;

// Short values everywhere; with `long_value`, 5 MB of text in one visible cell.
std::shared_ptr<DataFrame> frame(bool long_value)
{
    std::vector<std::vector<QVariant>> rows;
    for (int r = 0; r < ROWS; ++r)
        rows.push_back({r, QStringLiteral("name %1").arg(r), QStringLiteral("note %1").arg(r), r * 0.5,
                        QStringLiteral("2024-01-%1").arg(r % 28 + 1), QStringLiteral("tag")});
    if (long_value)
        rows[LONG_ROW][LONG_COLUMN] = QString(5 * 1024 * 1024, 'x');
    return std::make_shared<DataFrame>(QStringList{"id", "name", "note", "value", "day", "tag"}, std::move(rows));
}

void select_long_column(QTableView* view)
{
    view->selectColumn(LONG_COLUMN);
    view->setCurrentIndex(view->model()->index(LONG_ROW, LONG_COLUMN));
}

// state.range(0): with the long value; state.range(1): its column selected.
void grab_each_iteration(benchmark::State& state, QWidget* widget, QTableView* view)
{
    widget->resize(1200, 800);
    widget->show();
    QApplication::processEvents();
    if (state.range(1))
        select_long_column(view);
    for (auto _ : state) {
        // a new pixmap each time: nothing painted before is reused
        benchmark::DoNotOptimize(widget->grab());
    }
    widget->hide();
}

void BM_PreviewTableGrab(benchmark::State& state)
{
    PreviewWidget widget(nullptr);
    widget.update_df(frame(state.range(0) != 0));
    grab_each_iteration(state, &widget, widget.ui.table_view);
}
BENCHMARK(BM_PreviewTableGrab)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"long", "selected"})
    ->Unit(benchmark::kMillisecond);

void BM_WorksheetGrab(benchmark::State& state)
{
    AppState app;
    WorksheetTab tab({.tab_id = 1, .tab_name = "sheet", .runtime_hub = &app, .df = frame(state.range(0) != 0),
                      .source = "bench"});
    grab_each_iteration(state, tab.tab_widget, tab.table_view);
}
BENCHMARK(BM_WorksheetGrab)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"long", "selected"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

QT_BENCHMARK_MAIN();
