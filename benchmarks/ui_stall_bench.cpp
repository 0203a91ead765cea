// LIBS: scout_app_lib disk_scout remote_scout fast_send scout_sample host_interfaces local_node frame test_support
// The longest stall of the user-interface thread (the largest gap between two ticks of a 20 ms
// timer on it) while the window does work that once held it: the preview table and a worksheet
// holding a 5 MB value (shown, a cell clicked, its column selected), quick upload of 1,000,000
// and 4,000,000 rows (from the click to the transfer request), and a local folder of 100,000
// files (opened in the tree, then listed as the root), a Local Files preview of a 100 MB first
// row and of a FIFO no one writes to (let go after 2 s if the preview waits on it), a worksheet
// of 1,000 and 4,000,000 rows opened (built, shown and painted; counter "open_ms"), a CSV file
// whose first line (a column's name) is 100 MB previewed on Local Files and on Cloud Node Files
// and opened as a worksheet, ten keys typed in a 4,000,000-row worksheet, and a whole column and
// every row selected there (clicked, then painted again).
// Counter "stall_ms"; ~20 means nothing held the thread. Not run by ctest; run
// build/bin/ui_stall_bench by hand (it writes a few hundred MB to the temporary folder and
// removes them).
#include "app/worksheet_tab.h"
#include "benchmarks/qt_benchmark_main.h"
#include "disk_scout/local_file_explorer.h"
#include "fast_send/cloud_node_quick_upload.h"
#include "frame/data_frame.h"
#include "host_interfaces/grid_model.h"
#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/korvanecore/transfer_hub.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "host_interfaces/runtime_hub.h"
#include "remote_scout/node_file_explorer.h"
#include "scout_base/explore_task.h"
#include "scout_sample/preview_widget.h"
#include "tests/support/files_tab_stand_in.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/test_app_state.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs `action` from the event loop and turns the loop until `done`, then 100 ms more; answers
// the largest gap between two ticks of a 20 ms timer in that time, in ms.
qint64 longest_stall(const std::function<void()>& action, const std::function<bool()>& done)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    ticks.start(20);
    bool ran = false;
    QTimer::singleShot(0, [&] {
        action();
        ran = true;
    });
    while (!ran || !done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const qint64 end = clock.elapsed() + 100;
    while (clock.elapsed() < end)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return longest;
}

void report(benchmark::State& state, const std::vector<qint64>& stalls)
{
    state.counters["stall_ms"] = double(*std::max_element(stalls.begin(), stalls.end()));
}

std::shared_ptr<DataFrame> frame_with_long_value()
{
    std::vector<std::vector<QVariant>> rows;
    for (int r = 0; r < 200; ++r)
        rows.push_back({r, QStringLiteral("name %1").arg(r), QStringLiteral("note %1").arg(r)});
    rows[2][2] = QString(5 * 1024 * 1024, 'x');
    return std::make_shared<DataFrame>(QStringList{"id", "name", "note"}, std::move(rows));
}

// Shown, then a click on the long cell, then its column selected; each painted.
std::vector<qint64> use_grid(QWidget* widget, QTableView* view, const std::function<void()>& show_table)
{
    widget->resize(1200, 800);
    std::vector<qint64> stalls;
    const auto painted = [] { return true; };
    stalls.push_back(longest_stall(
        [&] {
            show_table();
            widget->show();
            widget->repaint();
        },
        painted));
    stalls.push_back(longest_stall(
        [&] {
            view->setCurrentIndex(view->model()->index(2, 2));
            widget->repaint();
        },
        painted));
    stalls.push_back(longest_stall(
        [&] {
            view->selectColumn(2);
            widget->repaint();
        },
        painted));
    widget->hide();
    return stalls;
}

void BM_StallPreviewWithLongValue(benchmark::State& state)
{
    const auto df = frame_with_long_value();
    for (auto _ : state) {
        PreviewWidget widget(nullptr);
        report(state, use_grid(&widget, widget.ui.table_view, [&] { widget.update_df(df); }));
    }
}
BENCHMARK(BM_StallPreviewWithLongValue)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StallWorksheetWithLongValue(benchmark::State& state)
{
    const auto df = frame_with_long_value();
    for (auto _ : state) {
        AppState app;
        WorksheetTab tab({.tab_id = 1, .tab_name = "sheet", .runtime_hub = &app, .df = df, .source = "bench"});
        report(state, use_grid(tab.tab_widget, tab.table_view, [] {}));
    }
}
BENCHMARK(BM_StallWorksheetWithLongValue)->Iterations(1)->Unit(benchmark::kMillisecond);

std::shared_ptr<DataFrame> frame_of_rows(qint64 rows)
{
    QByteArray csv = "id,name,value,tag\n";
    csv.reserve(int(rows * 40));
    for (qint64 i = 0; i < rows; ++i)
        csv += QByteArray::number(i) + ",name " + QByteArray::number(i) + "," + QByteArray::number(double(i) / 7, 'g', 8) +
               ",tag" + QByteArray::number(i % 31) + "\n";
    return DataFrame::from_csv_bytes(csv);
}

void BM_StallQuickUpload(benchmark::State& state)
{
    const auto df = frame_of_rows(state.range(0));
    for (auto _ : state) {
        TestAppState app(TestAppState::Threads::REAL);
        app.set_node();
        std::shared_ptr<korvanecore::FileTransferDef> sent;
        Subscription sub = app->signals.connect_to_on_file_transfer_request(
            [&](std::shared_ptr<korvanecore::FileTransferDef> def) { sent = def; });
        korvanecore::WorksheetManager wsm;
        wsm.tab_name = "upload_bench";
        wsm.ws->df = df;
        MsgBox prompts(nullptr);
        report(state, {longest_stall(
                          [&] {
                              CloudNodeQuickUpload(&app.state, std::make_shared<korvanecore::LocalFileConnConf>(), wsm,
                                                   prompts)
                                  .ask_for_cloud_node();
                          },
                          [&] { return sent != nullptr; })});
    }
}
BENCHMARK(BM_StallQuickUpload)->Arg(1000000)->Arg(4000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StallLocalFolder(benchmark::State& state)
{
    QTemporaryDir root(QDir::tempPath() + "/ui_stall_bench-XXXXXX");
    const QString big = root.filePath("big");
    QDir().mkpath(big);
    for (int i = 0; i < state.range(0); ++i)
        QFile(QDir(big).filePath(QStringLiteral("file_%1.csv").arg(i, 6, 10, QLatin1Char('0')))).open(QIODevice::WriteOnly);
    for (auto _ : state) {
        TestAppState app(TestAppState::Threads::REAL);
        FilesTabStandIn tab(&app.state);
        tab.widget.resize(1200, 800);
        tab.widget.show();
        LocalFileExplorer explorer(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                                   std::make_shared<ExploreTask>(ExploreMode::LOAD));
        const auto model = [&] {
            return explorer.navigate_tree_view ? dynamic_cast<KRVDirectoryTreeModel*>(explorer.navigate_tree_view->model())
                                               : nullptr;
        };
        longest_stall([&] { explorer.get_tree_view_elements(root.path()); },
                      [&] { return model() && model()->find_by_key(big).isValid(); });
        const auto folder = model()->get_node(model()->find_by_key(big))->ref;
        std::vector<qint64> stalls;
        stalls.push_back(longest_stall([&] { explorer.navigate_tree_view->expand(model()->find_by_key(big)); },
                                       [&] { return folder->children_loaded; }));
        state.counters["open_ms"] = double(stalls.back());
        KRVDirectoryTreeModel* before = model();
        stalls.push_back(longest_stall([&] { explorer.get_tree_view_elements(big); },
                                       [&] { return model() != before; }));
        state.counters["root_ms"] = double(stalls.back());
        state.counters["rows"] = double(model()->rowCount());
        report(state, stalls);
    }
}
BENCHMARK(BM_StallLocalFolder)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A file of `head`, 100 MB of `fill` and `tail`.
void write_with_100_mb(const QByteArray& head, char fill, const QByteArray& tail, const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(head);
    const QByteArray block(1024 * 1024, fill);
    for (int i = 0; i < 100; ++i)
        file.write(block);
    file.write(tail);
}

// A Local Files preview from the call to its rows or its box: 0, a first row of 100 MB; 1, a
// FIFO no one writes to. A preview that waits on the FIFO is let go after 2 s by a writer that
// opens and closes it.
void BM_StallLocalPreview(benchmark::State& state)
{
    const bool fifo = state.range(0) == 1;
    QTemporaryDir root(QDir::tempPath() + "/ui_stall_bench-XXXXXX");
    const QString path = root.filePath("data.csv");
    if (fifo) {
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0) {
            state.SkipWithError("no FIFO");
            return;
        }
    } else {
        write_with_100_mb("id,text\n1,", 'x', "\n2,short\n", path);
    }
    for (auto _ : state) {
        ScopedPrompts prompts;
        TestAppState app(TestAppState::Threads::REAL);
        FilesTabStandIn tab(&app.state);
        tab.widget.resize(1200, 800);
        tab.widget.show();
        LocalFileExplorer explorer(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                                   std::make_shared<ExploreTask>(ExploreMode::LOAD));
        app->active_conn_explorer = &explorer;
        tab.selected_key = path;
        std::atomic<bool> answered = false;
        std::thread writer;
        if (fifo)
            writer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                const QByteArray name = QFile::encodeName(path);
                while (!answered) {
                    // Succeeds only while a reader waits in open(); it then reads an end of file.
                    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0)
                        ::close(fd);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        QElapsedTimer clock;
        clock.start();
        qint64 answer_ms = -1;
        const qint64 stall = longest_stall([&] { explorer.get_preview_data(); },
                                           [&] {
                                               const bool done = tab.shown_df() || !prompts->boxes.empty();
                                               if (done && answer_ms < 0)
                                                   answer_ms = clock.elapsed();
                                               return done;
                                           });
        answered = true;
        if (writer.joinable())
            writer.join();
        state.counters["answer_ms"] = double(answer_ms);
        state.counters["box"] = double(prompts->boxes.size());
        report(state, {stall});
    }
}
BENCHMARK(BM_StallLocalPreview)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A worksheet of state.range(0) rows opened: built, shown and painted, until all its rows are in
// the view.
void BM_StallWorksheetOpen(benchmark::State& state)
{
    const auto df = frame_of_rows(state.range(0));
    for (auto _ : state) {
        AppState app;
        std::unique_ptr<WorksheetTab> tab;
        QElapsedTimer clock;
        qint64 open_ms = 0;
        const qint64 stall = longest_stall(
            [&] {
                clock.start();
                tab = std::make_unique<WorksheetTab>(
                    WorksheetTab::Args{.tab_id = 1, .tab_name = "sheet", .runtime_hub = &app, .df = df, .source = "bench"});
                tab->tab_widget->resize(1200, 800);
                tab->tab_widget->show();
                tab->tab_widget->repaint();
                open_ms = clock.elapsed();
            },
            [&] { return tab->table_model->rows_not_shown() == 0; });
        state.counters["open_ms"] = double(open_ms);
        state.counters["all_rows_in_ms"] = double(clock.elapsed());
        report(state, {stall});
        tab.reset();
    }
}
BENCHMARK(BM_StallWorksheetOpen)->Arg(1000)->Arg(4000000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A CSV file whose first line names a column of 100 MB: the header measures the name it shows.
// 0: previewed on Local Files; 1: on Cloud Node Files (the local test node); 2: its worksheet
// opened (built, shown and painted).
void BM_StallLongColumnName(benchmark::State& state)
{
    QTemporaryDir root(QDir::tempPath() + "/ui_stall_bench-XXXXXX");
    QDir(root.path()).mkpath("data");
    const QString path = root.filePath("data/long_name.csv");
    write_with_100_mb("id,", 'n', "\n1,first\n2,second\n", path);
    const int road = int(state.range(0));
    for (auto _ : state) {
        ScopedPrompts prompts;
        if (road == 2) {
            const auto df = DataFrame::read_csv_file(path);
            AppState app;
            std::unique_ptr<WorksheetTab> tab;
            report(state, {longest_stall(
                              [&] {
                                  tab = std::make_unique<WorksheetTab>(WorksheetTab::Args{
                                      .tab_id = 1, .tab_name = "sheet", .runtime_hub = &app, .df = df, .source = "bench"});
                                  tab->tab_widget->resize(1200, 800);
                                  tab->tab_widget->show();
                                  tab->tab_widget->repaint();
                              },
                              [] { return true; })});
            continue;
        }
        TestAppState app(TestAppState::Threads::REAL);
        FilesTabStandIn tab(&app.state);
        tab.widget.resize(1200, 800);
        tab.widget.show();
        std::unique_ptr<IExploreConnections> explorer;
        const auto task = std::make_shared<ExploreTask>(ExploreMode::LOAD);
        if (road == 0) {
            explorer = std::make_unique<LocalFileExplorer>(&tab.widget, tab.layout, tab.preview_manager, app.api,
                                                           &app.state, task);
        } else {
            explorer = std::make_unique<NodeFileExplorer>(&tab.widget, tab.layout, tab.preview_manager,
                                                          std::make_shared<local_node::LocalTestNodeAPIManager>(),
                                                          &app.state, task);
            app.state.set_current_ready_node(std::make_shared<korvanecore::LocalTestCloudNode>(root.path()));
        }
        app->active_conn_explorer = explorer.get();
        tab.selected_key = path;
        const qint64 stall = longest_stall([&] { explorer->get_preview_data(); },
                                           [&] { return tab.shown_df() || !prompts->boxes.empty(); });
        state.counters["box"] = double(prompts->boxes.size());
        report(state, {stall});
    }
}
BENCHMARK(BM_StallLongColumnName)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// A worksheet of 4,000,000 rows, shown with all its rows in the view.
std::unique_ptr<WorksheetTab> shown_worksheet(AppState* app, const std::shared_ptr<DataFrame>& df)
{
    auto tab = std::make_unique<WorksheetTab>(
        WorksheetTab::Args{.tab_id = 1, .tab_name = "sheet", .runtime_hub = app, .df = df, .source = "bench"});
    tab->tab_widget->resize(1200, 800);
    tab->tab_widget->show();
    while (tab->table_model->rows_not_shown() > 0)
        QCoreApplication::processEvents();
    return tab;
}

// Ten keys typed at once in a 4,000,000-row worksheet, its current cell in the middle of the
// names; no name starts with what is typed, so every key looks as far as it may.
void BM_StallTypeToFind(benchmark::State& state)
{
    const auto df = frame_of_rows(4000000);
    for (auto _ : state) {
        AppState app;
        const auto tab = shown_worksheet(&app, df);
        QTableView* view = tab->table_view;
        view->setFocus();
        view->setCurrentIndex(view->model()->index(2000000, 1));
        report(state, {longest_stall(
                          [&] {
                              QTest::keyClicks(view, "qwertyuiop");
                              view->repaint();
                          },
                          [] { return true; })});
        state.counters["row"] = double(view->currentIndex().row());
    }
}
BENCHMARK(BM_StallTypeToFind)->Iterations(1)->Unit(benchmark::kMillisecond);

// In a 4,000,000-row worksheet: 0, a column's header clicked (the whole column selected); 1,
// every row selected (Ctrl+A); 2, a column's header clicked, then another's with Ctrl; each
// painted, then painted again.
void BM_StallWholeColumnSelected(benchmark::State& state)
{
    const auto df = frame_of_rows(4000000);
    for (auto _ : state) {
        AppState app;
        const auto tab = shown_worksheet(&app, df);
        QTableView* view = tab->table_view;
        QHeaderView* header = view->horizontalHeader();
        const auto paint = [&] {
            header->viewport()->repaint();
            view->verticalHeader()->viewport()->repaint();
            view->viewport()->repaint();
        };
        std::vector<qint64> stalls;
        stalls.push_back(longest_stall(
            [&] {
                const auto click_header = [&](int section, Qt::KeyboardModifiers modifiers) {
                    const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
                    QTest::mouseClick(header->viewport(), Qt::LeftButton, modifiers, QPoint(x, header->height() / 2));
                };
                if (state.range(0) == 1) {
                    view->setFocus();
                    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
                } else {
                    click_header(1, Qt::NoModifier);
                    if (state.range(0) == 2)
                        click_header(2, Qt::ControlModifier);
                }
                paint();
            },
            [] { return true; }));
        state.counters["click_ms"] = double(stalls.back());
        stalls.push_back(longest_stall(paint, [] { return true; }));
        state.counters["repaint_ms"] = double(stalls.back());
        state.counters["selected_columns"] = double(view->selectionModel()->selectedColumns().size());
        report(state, stalls);
    }
}
BENCHMARK(BM_StallWholeColumnSelected)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

QT_BENCHMARK_MAIN();
