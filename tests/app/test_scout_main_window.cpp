// The application window on a temporary local test node.

#include "app/file_transfer_service.h"
#include "app/scout_main_window.h"
#include "app/worksheet_desk.h"
#include "disk_scout/local_file_explorer.h"
#include "fold_box/collapsible_box.h"
#include "host_interfaces/app_def.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "scout_base/explore_result.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "tests/support/held_start_thread_manager.h"
#include "tests/support/wait_for.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/wait_for.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/shown_texts.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace korvanecore;

using ScoutMainWindowTest = MainWindowTest;

TEST_F(ScoutMainWindowTest, StartsWithTheExploreTabOnTheLocalTestNode)
{
    // open_window hands back a reference while the fixture keeps ownership in `window`; resetting
    // `window` closes and destroys the window, as later tests do.
    ScoutMainWindow& w = open_window();

    ASSERT_EQ(w.tabs->count(), 1);
    EXPECT_EQ(w.tabs->tabText(0), "Explore");
    ASSERT_TRUE(w.explore_tab);
    ExploreTab& tab = *w.explore_tab;
    // Comparing pointers checks that the explore tab's own widget is the page at index 0, not a
    // copy or a wrapper.
    EXPECT_EQ(w.tabs->widget(0), tab.tab_widget);
    EXPECT_EQ(tab.explore_task->mode, ExploreMode::LOAD);
    // The window state's active tab id must agree with the visible tab, because other code reads
    // the state rather than the tab widget.
    EXPECT_EQ(w.state.active_tab_id, AppDef::TAB_ID_EXPLORE);

    // The node is the local test node on the given folder, seeded with sample data.
    auto node = std::dynamic_pointer_cast<LocalTestCloudNode>(w.state.current_ready_node());
    // ASSERT rather than EXPECT: the lines below dereference node, so a failed cast must stop the
    // test here.
    ASSERT_TRUE(node);
    EXPECT_EQ(node->root_dir, node_dir.path() + "/node");
    EXPECT_TRUE(QFileInfo::exists(node_dir.path() + "/node/data/sales.csv"));

    // Kind list, Ok/Cancel and the Explore menu.
    EXPECT_EQ(tab.conn_type_list_widget->count(), static_cast<int>(tab.connection_explorers.size()));
    EXPECT_TRUE(tab.button_box->button(QDialogButtonBox::Ok)->isVisible());
    EXPECT_TRUE(tab.button_box->button(QDialogButtonBox::Cancel)->isVisible());
    // The comparison is exact, so the two spaces on each side of Load are part of the expected
    // label.
    EXPECT_EQ(tab.button_box->button(QDialogButtonBox::Ok)->text(), "  Load  ");
    // Any top-level menu action titled Explore is enough; once found, the flag stays true for the
    // rest of the loop.
    bool explore_menu = false;
    for (QAction* action : w.menuBar()->actions())
        explore_menu = explore_menu || action->text() == "Explore";
    EXPECT_TRUE(explore_menu);
    // No question at start-up: local files need no cloud account.
    EXPECT_TRUE(prompts->boxes.empty());

    // The kind list starts with local files, which are on show with the default sample folder.
    ASSERT_GE(tab.conn_type_list_widget->count(), 2);
    EXPECT_EQ(tab.conn_type_list_widget->item(0)->text(), KRVConnNames::get_name(KRVConn::LOCAL_FILE));
    EXPECT_EQ(tab.conn_type_list_widget->item(1)->text(), KRVConnNames::get_name(KRVConn::NODE_FILE));
    EXPECT_EQ(tab.conn_type_list_widget->currentRow(), 0);
    // Row 0 is current, so the active explorer must be the local file explorer; a failed cast
    // gives nullptr and stops the test.
    auto* local = dynamic_cast<LocalFileExplorer*>(w.state.active_conn_explorer);
    ASSERT_NE(local, nullptr);
    ASSERT_TRUE(local->navigate_widget_box);
    // listed on a worker thread
    ASSERT_EVENTUALLY(local->navigate_tree_view && local->navigate_tree_view->model(), 5000);
    EXPECT_TRUE(local->navigate_widget_box->isVisible());
    // The default sample folder is not empty, so at least one row is listed.
    EXPECT_GT(local->navigate_tree_view->model()->rowCount(), 0);
}

TEST_F(ScoutMainWindowTest, OkAnswersWithTheSelectedLocalFile)
{
    ScoutMainWindow& w = open_window();
    const QString file = home_dir.path() + "/korvane/samples/data/products.csv";
    ASSERT_TRUE(QFileInfo::exists(file));
    // The selection is sent through the signal, as the tree would send it, so the test need not
    // wait for the listing or click a row.
    w.state.signals.on_explore_select_key(file);

    // Capture starts before the click because the result line is printed during the click itself;
    // GetCapturedStdout ends the capture.
    testing::internal::CaptureStdout();
    w.explore_tab->button_box->button(QDialogButtonBox::Ok)->click();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());

    // The whole line is printed and is the status bar's tool tip; the status bar says what is
    // read, then, once the worksheet opens, shows the answer's summary.
    EXPECT_TRUE(printed.startsWith("Explore result: LocalFileConnConf(")) << printed.toStdString();
    EXPECT_TRUE(printed.contains(file)) << printed.toStdString();
    // A local file has no node, so the printed line names the node as None.
    EXPECT_TRUE(printed.contains("node None")) << printed.toStdString();
    // The printed line ends in a newline that the tool tip lacks, so one is added before the two
    // are compared.
    EXPECT_EQ(shown_texts::of_tool_tip(w.statusBar()->toolTip()) + "\n", printed);
    // Right after the click the worksheet is still being read, so the status bar shows only the
    // loading text for the file.
    EXPECT_EQ(status(), ScoutMainWindow::loading_text(file));
    ASSERT_EVENTUALLY(w.worksheets->worksheets().size() == 1, 5000);
    // The tool tip keeps the full printed line while the status text changes to the shorter
    // summary.
    EXPECT_EQ(shown_texts::of_tool_tip(w.statusBar()->toolTip()) + "\n", printed);
    EXPECT_TRUE(status().startsWith("Explore result: Local Files, ")) << status().toStdString();
    EXPECT_TRUE(status().contains("products.csv")) << status().toStdString();
    // Unlike the printed line, the summary leaves out the empty node.
    EXPECT_FALSE(status().contains("node None")) << status().toStdString();

    // Another message brings its own tool tip.
    w.state.signals.on_show_status_bar("Transfer queued");
    // A plain status message replaces the result's tool tip with its own text.
    EXPECT_EQ(shown_texts::of_tool_tip(w.statusBar()->toolTip()), "Transfer queued");
}

// From the answer until the worksheet opens or the failure is said, the status bar names what is
// read beside a busy indicator; then the answer's summary or the failure replaces it.
TEST_F(ScoutMainWindowTest, ALoadSaysWhatItReadsUntilItsWorksheetOpens)
{
    // Two cases: a sample file that exists and opens a worksheet, and a missing file whose read
    // fails.
    const struct {
        const char* name;
        const char* file;
        bool opens;
        const char* then;  // the status bar's text begins so
    } cases[] = {{"worksheet", "/korvane/samples/data/products.csv", true, "Explore result: Local Files, "},
                 {"failure", "/gone.csv", false, "Couldn't load "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own window; the reset at the end of the loop closes it before the
        // next case.
        ScoutMainWindow& w = open_window();
        // With its start gate closed, the held thread manager keeps the read that the answer
        // starts from running, so the loading state stays visible until the gate opens.
        auto held = std::make_shared<HeldStartThreadManager>();
        held->close_start_gate();
        w.state.thread_manager = held;
        const QString file = home_dir.path() + c.file;
        {
            // The answer prints its line; the scoped capture swallows it and stops capturing when
            // the block ends.
            CapturedStdout printed;
            // The task argument is null: the test hands in a finished result directly, without
            // running an explore task.
            w.state.signals.on_explore_task_finished(
                nullptr, std::make_shared<ExploreResult>(ExploreResult::Args{
                             .conn_conf = std::make_shared<LocalFileConnConf>(file), .node = nullptr}));
        }
        // The test waits until exactly one start is held, which proves that the read was queued.
        ASSERT_TRUE(held->wait_for_held(1));
        // A short pause lets queued events update the status bar and the indicator.
        QTest::qWait(50);
        EXPECT_EQ(status().toStdString(), ("Loading " + file + "...").toStdString());
        EXPECT_TRUE(w.load_busy_indicator->isVisible());
        // A QProgressBar whose range is 0 to 0 shows a busy animation instead of a percentage.
        EXPECT_EQ(w.load_busy_indicator->maximum(), 0) << "the indicator shows no range: busy";

        held->open_start_gate();
        // Once the gate opens, the read either opens its worksheet or fails; either way no reads
        // remain pending.
        ASSERT_EVENTUALLY(w.worksheets->pending_reads() == 0, 5000);
        EXPECT_TRUE(status().startsWith(c.then)) << status().toStdString();
        EXPECT_EQ(w.worksheets->worksheets().size(), c.opens ? 1u : 0u);
        EXPECT_FALSE(w.load_busy_indicator->isVisible());
        window.reset();
    }
}

TEST_F(ScoutMainWindowTest, AnswersAreShownInTheStatusBar)
{
    ScoutMainWindow& w = open_window();
    w.explore_tab->button_box->button(QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(status(), "Explore result: cancelled");

    // Sampling settings are set so the description has more than the path to summarise.
    auto conf = std::make_shared<NodeFileConnConf>(QString("/data/sales.csv"));
    conf->sampling_method = "TOP";
    conf->sample_size = 50000;
    ExploreResult result({.conn_conf = conf, .node = w.local_node, .eng_conf = std::make_shared<PandasEngConf>()});
    // describe_result is static and needs no window; it builds only the line.
    const QString line = ScoutMainWindow::describe_result(result);
    EXPECT_TRUE(line.startsWith("Explore result: ")) << line.toStdString();
    EXPECT_TRUE(line.contains("/data/sales.csv")) << line.toStdString();
    EXPECT_TRUE(line.contains("node local")) << line.toStdString();
    EXPECT_TRUE(line.contains("engine PANDAS")) << line.toStdString();
    // The description must fit on one status bar line, so it may contain no newline.
    EXPECT_FALSE(line.contains('\n'));
}

TEST_F(ScoutMainWindowTest, AnswersTheHubsRequests)
{
    ScoutMainWindow& w = open_window();

    // With no current node, a request for a new node makes the local test node current again.
    w.state.set_current_ready_node(nullptr);
    w.state.signals.on_create_new_node();
    EXPECT_EQ(w.state.current_ready_node(), w.local_node);

    // The local test node's account is active from the start; the settings add no other.
    ASSERT_EQ(core_conf_glbl.get_cloud_config_list().size(), 1u);
    w.state.signals.on_settings();
    EXPECT_EQ(core_conf_glbl.get_cloud_config_list().size(), 1u);
    // Once a setting has removed it, the settings put it back.
    core_conf_glbl.set_cloud_config_list({});
    w.state.signals.on_settings();
    EXPECT_EQ(core_conf_glbl.get_cloud_config_list().size(), 1u);
    w.state.signals.on_settings();
    EXPECT_EQ(core_conf_glbl.get_cloud_config_list().size(), 1u);

    w.state.signals.on_show_status_bar("Transfer queued");
    EXPECT_EQ(status(), "Transfer queued");

    // No notebook server here: a box says so and names the file; no address, no "{port}".
    testing::internal::CaptureStdout();
    // The address keeps its {port} placeholder, because no server exists here to fill it in.
    w.state.signals.on_open_ext_svc_web_page("jupyter_lab", "http://127.0.0.1:{port}/doc/tree/a.ipynb", w.local_node,
                                             "local notebook", "jupyter notebook on local");
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    const QString said = "The local test node runs no notebook server: a.ipynb cannot be opened in a notebook.";
    ASSERT_EQ(prompts->of_kind("information").size(), 1u);
    EXPECT_EQ(prompts->of_kind("information")[0].msg, said);
    EXPECT_EQ(status(), said);
    // The same sentence appears in the information box, the status bar and on stdout, which adds a
    // newline.
    EXPECT_EQ(printed, said + "\n");
}

TEST_F(ScoutMainWindowTest, CarriesTransferRequestsIntoTheNodesFolder)
{
    ScoutMainWindow& w = open_window();
    // As a quick upload asks: a local CSV into the node's uploads folder, made when missing.
    const QString csv = home_dir.path() + "/tmp/Sheet 1.csv";
    QDir().mkpath(home_dir.path() + "/tmp");
    {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a,b\n1,2\n");
    }
    std::vector<FileTransferOutcome> outcomes;
    // The callback only records outcomes; the test waits on the vector below to know when the
    // transfer ended.
    w.transfer_service->on_transfer_finished = [&](const FileTransferOutcome& o) { outcomes.push_back(o); };
    CapturedStdout output;
    w.state.signals.on_file_transfer_request(std::make_shared<FileTransferDef>(FileTransferDef{
        .source_conn_conf = std::make_shared<LocalFileConnConf>(csv),
        .source_node = nullptr,
        .target_conn_conf = std::make_shared<NodeFileConnConf>(QString("/home/ubuntu/uploads")),
        .target_node = w.state.current_ready_node(),
        .source_path_list = {csv},
        .target_dir_path = "/home/ubuntu/uploads",
        .source_path_to_cut = home_dir.path() + "/tmp",
        .auto_start_transfer = true,
        .close_tab_after_upload = true,
        .open_new_ws_tab_after_upload = true}));
    // The transfer runs asynchronously, so the test waits up to 5000 ms for the first outcome
    // before reading the output.
    const bool reported = QTest::qWaitFor([&] { return !outcomes.empty(); }, 5000);
    const QString printed = output.read();
    ASSERT_TRUE(reported);

    // The test expects the node path /home/ubuntu/uploads to land as uploads under the node's root
    // folder, created when missing.
    const QString arrived = node_dir.path() + "/node/uploads/Sheet 1.csv";
    // The outcome's message is printed on failure to explain why the transfer did not succeed.
    ASSERT_TRUE(outcomes[0].success) << outcomes[0].message.toStdString();
    QFile file(arrived);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "a,b\n1,2\n");
    EXPECT_TRUE(status().startsWith("Transfer finished: 1 file")) << status().toStdString();
    // The status bar text and the printed line are the same, apart from the newline that printing
    // adds.
    EXPECT_EQ(printed, status() + "\n");
}

TEST_F(ScoutMainWindowTest, QuickUploadsLeftByAnEarlierRunGoAtStartAndTheTemporaryFolderAtQuit)
{
    const struct {
        const char* name;
        const char* kept;  // another entry of the temporary folder, or null
    } cases[] = {
        {"nothing else in the temporary folder", nullptr},
        {"a file of another application", "notes.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh temporary directory, so a folder left by one case cannot affect
        // the next.
        QTemporaryDir temp;
        const QString folder = temp.filePath("korvane");
        ScopedTempFolder temp_folder(folder);
        // A quick_upload- folder holding a CSV stands for an upload left behind by a run that did
        // not clean up.
        const QString left = folder + "/quick_upload-Ab12Cd";
        ASSERT_TRUE(QDir().mkpath(left));
        {
            QFile csv(left + "/sales.csv");
            ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
            csv.write("amount\n1\n");
        }
        if (c.kept) {
            QFile file(folder + "/" + c.kept);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }

        open_window();
        // Opening the window alone must remove the left-over upload folder.
        EXPECT_FALSE(QFileInfo::exists(left));
        window.reset();

        // At quit the folder itself goes only if nothing else is in it; with another application's
        // file it stays, and the file is kept.
        EXPECT_EQ(QFileInfo::exists(folder), c.kept != nullptr);
        if (c.kept) {
            EXPECT_TRUE(QFileInfo::exists(folder + "/" + c.kept));
        }
    }
}
