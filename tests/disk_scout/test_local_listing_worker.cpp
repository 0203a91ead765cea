// The local tree lists a folder off the user-interface thread: while a large folder is being
// read, the event loop goes on turning.

#include "disk_scout/local_file_explorer.h"
#include "scout_base/explore_task.h"
#include "tests/support/files_tab_stand_in.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_app_state.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// The listing of the folder holds, from inside its read, until the event loop has turned (a
// timer posted once the listing was asked for has run), or for at most two seconds. On the
// user-interface thread the loop cannot turn during the read, so the hold runs out.
TEST(LocalListingWorkerTest, TheEventLoopTurnsWhileALargeFolderIsRead)
{
    QTemporaryDir home;
    ScopedHome scoped_home(home.path());
    const QString big = QDir(home.path()).filePath("big");
    ASSERT_TRUE(QDir().mkpath(big));
    const int files = 3000;
    for (int i = 0; i < files; ++i) {
        QFile file(QStringLiteral("%1/f%2.csv").arg(big).arg(i, 5, 10, QChar('0')));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    TestAppState app(TestAppState::Threads::REAL);
    FilesTabStandIn tab(&app.state);
    ScopedPrompts prompts;
    LocalFileExplorer explorer(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                               std::make_shared<ExploreTask>(ExploreMode::LOAD));
    app.state.active_conn_explorer = &explorer;
    explorer.create_widgets_and_event_handlers();

    std::atomic<bool> loop_turned{false};
    std::atomic<bool> turned_during_read{false};
    std::atomic<bool> read_on_ui_thread{false};
    QThread* const ui_thread = QThread::currentThread();
    explorer.disk_index.before_read = [&](const QString&) {
        read_on_ui_thread = QThread::currentThread() == ui_thread;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!loop_turned && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        turned_during_read = loop_turned.load();
    };

    const bool started = explorer.get_tree_view_elements(big);
    // Posted only now: it can run only once the call above has handed the read on.
    QTimer::singleShot(0, [&] { loop_turned = true; });
    EXPECT_TRUE(started);
    auto* view = explorer.navigate_tree_view.data();
    ASSERT_TRUE(view);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->model() && view->model()->rowCount() == files; }, 10000));

    EXPECT_TRUE(turned_during_read) << "the event loop stood still while the folder was read";
    EXPECT_FALSE(read_on_ui_thread);
    EXPECT_TRUE(prompts->boxes.empty());
}
