// Reads of a worksheet's source that are asked to stop: a large local file read directly and a
// node file read by the local test node's preview stop at once when the window closes, and a
// stopped read opens no worksheet and shows no box.

#include "app/worksheet_desk.h"
#include "scout_base/explore_result.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/showing_prompts.h"
#include "tests/support/wait_for.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <QWindow>

using namespace korvanecore;

namespace {

class LoadQuitWindowTest : public MainWindowTest {
protected:
    // About 250 MB of short fields: sampled from the bottom, every record is read and written out
    // again, for seconds.
    static void write_big_csv(const QString& path)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a,b,c,d,e,f,g,h,i,j\n");
        const QByteArray block = QByteArray("1,2,3,4,5,6,7,8,9,0\n").repeated(50'000);
        for (int i = 0; i < 250; ++i)
            ASSERT_EQ(file.write(block), block.size());
    }

    // A load of `conf` with every record to read, as Ok on the Bottom technique answers it.
    void answer_load(const std::shared_ptr<ConnConf>& conf, const std::shared_ptr<CloudNode>& node)
    {
        conf->sampling_method = "Bottom";
        conf->sample_size = 1000;
        {
            CapturedStdout printed;  // the answer's line
            window->state.signals.on_explore_task_finished(
                nullptr, std::make_shared<ExploreResult>(ExploreResult::Args{.conn_conf = conf, .node = node}));
        }
        ASSERT_EQ(window->worksheets->pending_reads(), 1);
        QTest::qWait(300);  // well into the read
        ASSERT_EQ(window->worksheets->pending_reads(), 1) << "the read ended already: the file is too small";
    }

    QString big_csv() const { return node_root() + "/data/big.csv"; }
};

}  // namespace

TEST_F(LoadQuitWindowTest, ClosingTheWindowDuringALoadOrANodePreviewEndsWithinABound)
{
    write_big_csv(big_csv());
    const struct {
        const char* name;
        bool on_node;
    } cases[] = {{"local file", false}, {"node file", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScoutMainWindow& w = open_window();
        if (c.on_node)
            answer_load(std::make_shared<NodeFileConnConf>("/home/ubuntu/data/big.csv"), w.local_node);
        else
            answer_load(std::make_shared<LocalFileConnConf>(big_csv()), nullptr);

        QElapsedTimer clock;
        clock.start();
        w.close();
        window.reset();
        EXPECT_LT(clock.elapsed(), 1500) << "closing waited for the read";
        EXPECT_TRUE(prompts->boxes.empty()) << "a box was shown: no question is asked for a load";
    }
}

TEST_F(LoadQuitWindowTest, AStoppedLoadOpensNothingAndSaysNothing)
{
    write_big_csv(big_csv());
    ScoutMainWindow& w = open_window();
    answer_load(std::make_shared<LocalFileConnConf>(big_csv()), nullptr);
    EXPECT_EQ(status(), ScoutMainWindow::loading_text(big_csv()));

    w.worksheets->stop_reads();
    ASSERT_EVENTUALLY(w.worksheets->pending_reads() == 0, 1000);
    QTest::qWait(50);
    EXPECT_TRUE(w.worksheets->worksheets().empty());
    EXPECT_EQ(w.tabs->count(), 1);
    EXPECT_TRUE(prompts->boxes.empty()) << "a box was shown for a stopped load";
    // Its word that it reads is withdrawn, and nothing else is said.
    EXPECT_EQ(status().toStdString(), "");
    EXPECT_FALSE(w.load_busy_indicator->isVisible());

    // The next load runs as usual.
    const QString small = node_root() + "/data/small.csv";
    {
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a,b\n1,2\n");
    }
    {
        CapturedStdout printed;
        window->state.signals.on_explore_task_finished(
            nullptr, std::make_shared<ExploreResult>(
                         ExploreResult::Args{.conn_conf = std::make_shared<LocalFileConnConf>(small), .node = nullptr}));
    }
    ASSERT_EVENTUALLY(w.worksheets->pending_reads() == 0, 5000);
    EXPECT_EQ(w.worksheets->worksheets().size(), 1u);
}

// The window system asks the window to close just as a load fails: before its box shows, or
// while it is open. Either way the window closes, and a load stopped by the close shows no box.
TEST_F(LoadQuitWindowTest, ACloseWhileALoadFailsEndsTheWindow)
{
    const struct {
        const char* name;
        bool box_open_first;
    } cases[] = {{"close while the failure's box is open", true}, {"close with the failure on its way", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto showing = std::make_shared<ShowingPrompts>();
        MsgBox::set_presenter(showing);
        ScoutMainWindow& w = open_window();
        {
            CapturedStdout printed;
            w.state.signals.on_explore_task_finished(
                nullptr, std::make_shared<ExploreResult>(ExploreResult::Args{
                             .conn_conf = std::make_shared<LocalFileConnConf>(node_root() + "/data/missing.csv"),
                             .node = nullptr}));
        }
        bool closed = false;
        if (c.box_open_first) {
            CloseWhenABoxShows closer(w, 20);
            ASSERT_EVENTUALLY(closer.asked, 5000);
            closed = closer.closed;
            EXPECT_EQ(showing->of_kind("error").size(), 1u);
        } else {
            w.state.thread_manager->wait_for_all();  // failed; its completion is queued
            closed = w.windowHandle()->close();
            QTest::qWait(100);
            EXPECT_TRUE(showing->of_kind("error").empty()) << "a box was shown for a load stopped by the close";
        }
        EXPECT_TRUE(closed) << "the close request was dropped";
        EXPECT_FALSE(w.isVisible());
        window.reset();
        MsgBox::set_presenter(prompts.recorder);
    }
}
