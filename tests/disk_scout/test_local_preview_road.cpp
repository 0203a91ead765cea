// The local preview's road: the file is read on a worker thread while the window's event loop
// turns, what is not a regular file is refused at once without being opened for reading, and
// only the latest preview of the selection on show is shown (the others are stopped).

#include "local_explorer_fixture.h"

#include "disk_scout/local_preview_thread.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "tests/support/held_start_thread_manager.h"
#include "tests/support/wait_for.h"
#include "tests/support/waiting_fifo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

using korvanecore::FilePathUtil;
using korvanecore::LogLevel;

namespace {

// The explorer on show with real worker threads.
struct LocalPreviewThreadsTest : ::testing::Test {
    LocalPreviewThreadsTest() { app->active_conn_explorer = &explorer; }

    QString path(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    QTemporaryDir home;
    ScopedHome scoped_home{home.path()};
    TestAppState app{TestAppState::Threads::REAL};
    FilesTabStandIn tab{&app.state};
    ScopedPrompts prompts;
    LocalFileExplorer explorer{&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                               std::make_shared<ExploreTask>(ExploreMode::LOAD)};
};

// Whether a writer that does not wait finds the FIFO opened for reading by anyone.
bool fifo_has_reader(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    EXPECT_EQ(errno, ENXIO);
    return false;
}

}  // namespace

// A key typed into the field and confirmed names a FIFO no one writes to, a link to /dev/zero
// or a link to the FIFO: the call returns before any answer, and the answer, a box naming the
// file and its kind, comes at once through the event loop; the FIFO is never opened for reading.
TEST_F(LocalPreviewThreadsTest, WhatIsNotARegularFileIsRefusedAtOnceWhileTheEventLoopTurns)
{
    const WaitingFifo fifo(path("data.csv"));
    ASSERT_TRUE(fifo.made());
    ASSERT_TRUE(QFile::link("/dev/zero", path("zero.csv")));
    ASSERT_TRUE(QFile::link(fifo.path(), path("fifo link.csv")));
    const struct {
        QString key;
        QString reason;
    } cases[] = {
        {fifo.path(), "it is a FIFO, not a regular file"},
        {path("zero.csv"), "it is a character device, not a regular file"},
        {path("fifo link.csv"), "it is a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        prompts->boxes.clear();
        tab.selected_key = c.key;
        QElapsedTimer clock;
        clock.start();

        explorer.select_typed_key(c.key);  // Enter in the key field
        EXPECT_TRUE(prompts->boxes.empty()) << "answered before the event loop turned";

        const bool answered = QTest::qWaitFor([&] { return !prompts->boxes.empty(); }, 2000);
        const qint64 took = clock.elapsed();
        if (!answered) {
            // A read that waits or spins is let go, so that the failure ends.
            explorer.hide();
            fifo.let_go([&] {
                QCoreApplication::processEvents();
                return app->thread_manager->running_count() == 0;
            });
        }
        if (!answered) {
            ADD_FAILURE() << "no answer within 2 s";
            continue;
        }
        EXPECT_LT(took, 1000);
        EXPECT_FALSE(fifo_has_reader(fifo.path()));
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, "error");
        EXPECT_EQ(prompts->boxes[0].msg, "Preview Error:\nCannot preview " + c.key + ": " + c.reason + ".");
        EXPECT_FALSE(prompts->boxes[0].modal);
        EXPECT_FALSE(tab.shown_df());
    }
}

// The read runs on a worker thread: while its thread has not run, the window has no answer and
// its event loop turns; then the rows come.
TEST_F(LocalPreviewThreadsTest, TheWindowTurnsWhileAFileIsRead)
{
    auto held = std::make_shared<HeldStartThreadManager>();
    app->thread_manager = held;
    QFile file(path("rows.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a,b\n1,2\n3,4\n");
    file.close();
    tab.selected_key = file.fileName();
    held->close_start_gate();

    explorer.select_typed_key(file.fileName());
    EXPECT_FALSE(tab.shown_df()) << "read on the user-interface thread";
    if (held->wait_for_held(1)) {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(1);
        QTest::qWait(50);
        EXPECT_GE(ticks, 3);
        EXPECT_FALSE(tab.shown_df());
    } else {
        ADD_FAILURE() << "no preview thread was started";
    }
    held->open_start_gate();
    ASSERT_EVENTUALLY(tab.shown_df(), 5000);
    EXPECT_EQ(tab.shown_df()->row_count(), 2);
    EXPECT_TRUE(prompts->boxes.empty());
}

// Only the latest preview of the selection on show is shown: a newer preview, another selection,
// another kind on show and the application's quitting each stop the preview that reads, and its
// answer (rows or failure) is dropped when it comes; the row count of a read that had ended goes
// into its own row of the tree.
TEST_F(LocalExplorerTest, OnlyTheLatestPreviewOfTheSelectionIsShown)
{
    write("a.csv", "a\n1\n2\n3\n");
    write("b.csv", "b\n1\n2\n");
    write("bad.csv", "a,b\n1,2,3\n");
    make_dir("dir");
    explorer.reload();
    app.inline_threads->mode = InlineThreadManager::Mode::DEFERRED;
    const struct {
        const char* name;
        QString first;                  // previewed first
        bool first_read_before = false;  // its read ends before what follows
        std::function<void()> then;
        bool b_shown = false;          // b.csv was previewed and shown after it
        std::optional<qint64> first_rows_in_tree;
        bool stops = true;  // the first read is asked to stop
    } cases[] = {
        {"a newer preview", "a.csv", false, [&] { click("b.csv"); }, true, std::nullopt},
        {"a newer preview after the read", "a.csv", true, [&] { click("b.csv"); }, true, 3},
        {"a failure after a newer preview", "bad.csv", false, [&] { click("b.csv"); }, true, std::nullopt},
        {"a folder selected", "a.csv", false, [&] { click("dir"); }, false, std::nullopt},
        {"another kind on show", "a.csv", false, [&] { explorer.hide(); }, false, std::nullopt},
        {"quitting", "a.csv", false, [&] { QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"); },
         false, std::nullopt},
        // As the tab's Reload leaves the selection: the rows have no key to stand under.
        {"the selection dropped by the tab", "a.csv", false, [&] { explorer.selected_tree_element = nullptr; }, false,
         3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(app.inline_threads->pending(), 0);
        element_of(c.first)->total_rows.reset();
        prompts->boxes.clear();
        tab.preview_manager->clear_data();
        log.clear();

        click(c.first);
        ASSERT_EQ(app.inline_threads->pending(), 1);
        auto* first = dynamic_cast<LocalPreviewThread*>(app.inline_threads->pending_thread(0));
        ASSERT_TRUE(first);
        EXPECT_FALSE(first->stop_requested());
        if (c.first_read_before)
            app.inline_threads->run_body_only(0);
        c.then();
        EXPECT_EQ(first->stop_requested(), c.stops);
        if (c.b_shown) {
            ASSERT_EQ(app.inline_threads->pending(), 2);
            app.inline_threads->run(1);
            ASSERT_TRUE(tab.shown_df());
        }
        if (c.first_read_before)
            app.inline_threads->complete(0);
        else
            app.inline_threads->run(0);

        if (c.b_shown) {
            ASSERT_TRUE(tab.shown_df());
            EXPECT_EQ(tab.shown_df()->column_names(), QStringList{"b"});
        } else {
            EXPECT_FALSE(tab.shown_df());
        }
        EXPECT_TRUE(prompts->boxes.empty());
        EXPECT_EQ(element_of(c.first)->total_rows, c.first_rows_in_tree);
        EXPECT_TRUE(log.contains(LogLevel::DEBUG,
                                 "Selection changed. Preview of " + FilePathUtil::printable(path(c.first)) +
                                     " will not be shown"));
    }
    app.inline_threads->mode = InlineThreadManager::Mode::IMMEDIATE;
}
