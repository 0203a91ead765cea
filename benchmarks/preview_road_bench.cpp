// LIBS: scout_base scout_sample fold_box host_interfaces frame test_support
// The preview road with an answer of 100,000 rows x 20 columns (about 11 MB of CSV text): the
// worker thread's part (reading the text into its frame, with the kinds inferred as for a file
// or given as a database gives them) and the user-interface thread's part
// (the completion: checks, the table in the shown panel, the sampling controls, one paint).
// The second is what the window waits for; it must stay far below 20 ms at any answer size.
// Uses the test explorer and the scripted API manager of the tests. Not run by ctest; run
// build/bin/preview_road_bench by hand.
#include "benchmarks/preview_csv.h"
#include "benchmarks/qt_benchmark_main.h"
#include "scout_base/preview_thread.h"
#include "tests/scout_base/scout_base_test_explorers.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

namespace {

QString answer_csv(int rows)
{
    return preview_csv::make_csv(rows, 0);
}

const korvanecore::SelectionStats STATS{
    .total_size_in_bytes = 500'000'000, .sample_size_in_bytes = 11'000'000, .size_per_row = 110.0,
    .total_rows = 4'500'000};

struct Road {
    TestAppState app{TestAppState::Threads::DEFERRED};
    TabHarness tab{&app.state};
    TestExplorer explorer{&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state};

    Road()
    {
        explorer.conn_type = korvanecore::KRVConn::NODE_FILE;
        app.state.active_tab_id = AppDef::TAB_ID_EXPLORE;
        app.state.active_conn_explorer = &explorer;
        app.set_node();
        tab.widget.resize(1200, 800);
        tab.widget.show();
    }

    // Starts a preview whose worker body has run; the completion is pending.
    PreviewThread* start(const QString& csv)
    {
        app.api->queue_reply("PreviewRequest", preview_reply(csv, STATS));
        explorer.get_preview_data();
        app.inline_threads->run_body_only(0);
        return dynamic_cast<PreviewThread*>(app.inline_threads->pending_thread(0));
    }
};

// The user-interface thread's part of a 100,000-row answer.
void BM_PreviewAnswerUiThread100k(benchmark::State& state)
{
    static const QString csv = answer_csv(100000);
    Road road;
    road.start(csv);
    road.app.inline_threads->complete(0);  // the panel is built and shown once
    QApplication::processEvents();
    QWidget* viewport = road.tab.preview_manager->widget->ui.table_view->viewport();
    for (auto _ : state) {
        state.PauseTiming();
        road.start(csv);
        state.ResumeTiming();
        road.app.inline_threads->complete(0);
        viewport->repaint();
    }
    state.counters["rows"] = static_cast<double>(road.tab.shown_df()->row_count());
}
BENCHMARK(BM_PreviewAnswerUiThread100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worker thread's part of the same answer: the CSV text into its frame.
void BM_PreviewAnswerWorker100k(benchmark::State& state)
{
    static const QString csv = answer_csv(100000);
    const auto reply = preview_reply(csv, STATS);
    state.counters["MB"] = static_cast<double>(csv.toUtf8().size()) / 1e6;
    for (auto _ : state)
        benchmark::DoNotOptimize(PreviewThread::read_preview_df(reply));
}
BENCHMARK(BM_PreviewAnswerWorker100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same answer as a database gives it, naming its column kinds: read as they say.
void BM_PreviewAnswerWorker100kTyped(benchmark::State& state)
{
    static const QString csv = answer_csv(100000);
    const auto reply = preview_reply(csv, STATS);
    const korvanecore::ColumnKind by_column[] = {korvanecore::ColumnKind::INTEGER, korvanecore::ColumnKind::FLOAT,
                                                 korvanecore::ColumnKind::TEXT};
    reply->column_kinds.emplace();
    for (int c = 0; c < preview_csv::COLUMNS; ++c)
        reply->column_kinds->push_back(by_column[c % 3]);
    state.counters["MB"] = static_cast<double>(csv.toUtf8().size()) / 1e6;
    for (auto _ : state)
        benchmark::DoNotOptimize(PreviewThread::read_preview_df(reply));
}
BENCHMARK(BM_PreviewAnswerWorker100kTyped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QT_BENCHMARK_MAIN()
