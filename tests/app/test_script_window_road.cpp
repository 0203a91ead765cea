// Scripts through the application window on a local test node: the status bar names a running
// script, closing the window while it runs ends it, with every process it started, at once, and
// a script that left a job running (in the background, or in a session of its own with an
// empty environment) is answered when it ends, the job killed when the window closes.

#include "remote_scout/node_file_explorer.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/script_processes.h"
#include "tests/support/scripted_dialogs.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <optional>

namespace {

class ScriptWindowRoadTest : public MainWindowTest {
protected:
    // Node files on show (the cloud setup accepted) and `key` clicked once listed.
    void select_node_file(ExploreTab& tab, const QString& folder, const QString& key)
    {
        prompts->answers.push_back(QMessageBox::Yes);
        tab.conn_type_list_widget->setCurrentRow(1);
        auto* node_files = dynamic_cast<NodeFileExplorer*>(window->state.active_conn_explorer);
        ASSERT_NE(node_files, nullptr);
        QTreeView* tree = node_files->navigate_tree_view;
        auto index_of = [tree](const QString& wanted) {
            auto* model = dynamic_cast<KRVDirectoryTreeModel*>(tree->model());
            return model ? model->find_by_key(wanted) : QModelIndex();
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(folder).isValid(); }, 5000));
        tree->expand(index_of(folder));
        ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(key).isValid(); }, 5000));
        tree->scrollTo(index_of(key));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(index_of(key)).center());
        ASSERT_TRUE(node_files->selected_tree_element && node_files->selected_tree_element->key == key);
    }

    QString running_scripts() const
    {
        auto* label = window->findChild<QLabel*>("running_scripts");
        return label && label->isVisible() ? label->text() : QString();
    }
};

}  // namespace

TEST_F(ScriptWindowRoadTest, ClosingTheWindowDuringAScriptEndsItWithItsProcessesAtOnce)
{
    ScopedDialogs dialogs;
    const QString scripts = node_root() + "/scripts";
    ASSERT_TRUE(QDir().mkpath(scripts));
    const QByteArray seconds = unique_sleep_seconds();
    {
        QFile script(scripts + "/lingering.sh");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(lingering_script(seconds));
    }
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    select_node_file(tab, scripts, scripts + "/lingering.sh");
    dialogs->item_answers.push_back({.text = "No", .ok = true});
    tab._find_action("run_script")->trigger();

    const std::vector<qint64> pids = wait_for_processes(scripts + "/ready", seconds, 3);
    ASSERT_EQ(pids.size(), 3u);
    EXPECT_TRUE(tab.run_script_thread) << "a script runs";
    EXPECT_EQ(running_scripts(), "Running script lingering.sh");
    // Menu hints and messages come and go; the running script stays named.
    w.statusBar()->showMessage("Something else");
    w.statusBar()->clearMessage();
    EXPECT_EQ(running_scripts(), "Running script lingering.sh");

    QElapsedTimer clock;
    clock.start();
    window.reset();
    EXPECT_LT(clock.elapsed(), 2000) << "closing waited for the script";
    for (const qint64 pid : pids)
        EXPECT_FALSE(process_running(pid)) << "process " << pid << " of the script outlived the window";
    kill_processes_with_argument(seconds);
    QTest::qWait(50);
    EXPECT_TRUE(prompts->boxes.empty()) << "the stopped run reports nothing";
}

TEST_F(ScriptWindowRoadTest, AScriptThatLeavesAJobIsAnsweredAtOnceAndTheJobEndsWithTheWindow)
{
    // `%1` is the job's sleep: a background job, and one in a session of its own with an empty
    // environment whose parent ended at once.
    const struct {
        const char* name;
        const char* leave;
    } cases[] = {
        {"background job", "sleep %1 &"},
        {"setsid -f env -i", "setsid -f env -i sleep %1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDialogs dialogs;
        const QString scripts = node_root() + "/scripts";
        ASSERT_TRUE(QDir().mkpath(scripts));
        const QByteArray seconds = unique_sleep_seconds();
        {
            QFile script(scripts + "/leave.sh");
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write(QByteArray(c.leave).replace("%1", seconds) + "\necho left a job\n");
        }
        ScoutMainWindow& w = open_window();
        ExploreTab& tab = *w.explore_tab;
        select_node_file(tab, scripts, scripts + "/leave.sh");
        dialogs->item_answers.push_back({.text = "No", .ok = true});
        QElapsedTimer clock;
        clock.start();
        tab._find_action("run_script")->trigger();

        ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts->boxes.empty(); }, 5000));
        EXPECT_LT(clock.elapsed(), 2000) << "the answer waited for the job";
        EXPECT_EQ(prompts->boxes[0].msg, "Run script finished");
        EXPECT_EQ(prompts->boxes[0].details.value_or(""), "left a job\n");
        EXPECT_EQ(running_scripts(), "") << "the script itself has ended";
        const bool job_ran = QTest::qWaitFor([&] { return !processes_with_argument(seconds).empty(); }, 1000);

        window.reset();
        prompts->boxes.clear();
        const bool job_left = QTest::qWaitFor([&] { return processes_with_argument(seconds).empty(); }, 500);
        kill_processes_with_argument(seconds);
        EXPECT_TRUE(job_ran) << "the script's job did not run";
        EXPECT_TRUE(job_left) << "the script's job outlived the window";
    }
}

// A script that finishes while the quit question is open shows its box once the question is
// answered Keep working, over the window and not over the question; after Quit it shows none.
TEST_F(ScriptWindowRoadTest, AScriptFinishingWhileTheQuitQuestionIsOpenWaitsForTheAnswer)
{
    const struct {
        const char* name;
        QString answer;
        size_t boxes_after;
    } cases[] = {{"Keep working", ScoutMainWindow::KEEP_WORKING, 1}, {"Quit", ScoutMainWindow::QUIT, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDialogs dialogs;
        const QString scripts = node_root() + "/scripts";
        ASSERT_TRUE(QDir().mkpath(scripts));
        {
            QFile script(scripts + "/short.sh");
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("sleep 0.5\necho done\n");
        }
        ScoutMainWindow& w = open_window();
        ExploreTab& tab = *w.explore_tab;
        select_node_file(tab, scripts, scripts + "/short.sh");
        dialogs->item_answers.push_back({.text = "No", .ok = true});
        tab._find_action("run_script")->trigger();
        ASSERT_TRUE(tab.run_script_thread) << "a script runs";
        prompts->boxes.clear();

        auto reports = [&] { return prompts->of_kind("information").size() + prompts->of_kind("error").size(); };
        bool finished_during_question = false;
        size_t shown_during_question = 0;
        std::optional<QString> followed;
        prompts->choice_answers = {c.answer};
        prompts->while_choosing = [&] {
            finished_during_question = QTest::qWaitFor([&] { return !tab.run_script_thread; }, 10000);
            QTest::qWait(50);
            shown_during_question = reports();
            if (prompts->boxes.back().current_msg)
                followed = prompts->boxes.back().current_msg();
        };
        w.close();
        prompts->while_choosing = nullptr;
        ASSERT_EQ(prompts->of_kind("choice").size(), 1u);
        EXPECT_EQ(prompts->of_kind("choice")[0].msg, "A script is running: " + scripts + "/short.sh\n\nQuitting stops it now.");
        ASSERT_TRUE(finished_during_question);
        // The open question no longer says that the script runs, nor that quitting stops it.
        EXPECT_EQ(followed.value_or("(not asked)").toStdString(), ("A script ended: " + scripts + "/short.sh").toStdString());
        EXPECT_EQ(shown_during_question, 0u) << "the script's box opened over the quit question";
        QTest::qWait(50);
        EXPECT_EQ(reports(), c.boxes_after);
        if (c.boxes_after == 1) {
            const RecordedBox& report = prompts->boxes.back();
            EXPECT_EQ(report.msg, "Run script finished");
        }
        EXPECT_EQ(w.isVisible(), c.answer == ScoutMainWindow::KEEP_WORKING);
        window.reset();
        prompts->boxes.clear();
    }
}
