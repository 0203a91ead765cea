// A preview still running when the tab goes away must not reach the tab or its explorers.

#include "host_interfaces/app_def.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "tests/scout_desk/fake_explorers.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/test_app_state.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace korvanecore;

namespace {

// A canned preview answer: a three-line CSV with selection stats of 10 rows at 10 bytes each, 100
// bytes in all.
std::shared_ptr<RpcResponse> preview_reply()
{
    auto reply = std::make_shared<PreviewResponse>();
    reply->csv_str = "a,b\n1,2\n3,4\n";
    reply->selection_stats = SelectionStats{.total_size_in_bytes = 100, .sample_size_in_bytes = 20,
                                            .size_per_row = 10, .total_rows = 10};
    return reply;
}

class PreviewInFlightTest : public ::testing::Test {
protected:
    // Deferred threads keep a preview pending until the test runs it. The fake registry supplies
    // only a node-file explorer.
    PreviewInFlightTest()
    {
        _saved = core_conf_glbl.get_cloud_config_list();
        core_conf_glbl.set_cloud_config_list({std::make_shared<CloudConf>()});
        app.set_node("node-1");
        app->active_tab_id = AppDef::TAB_ID_EXPLORE;
        // One PreviewRequest reply is queued, enough for the single preview each test starts.
        app.api->queue_reply("PreviewRequest", preview_reply());
        tab = std::make_unique<ExploreTab>(AppDef::TAB_ID_EXPLORE, "Explore", &app.state,
                                           std::make_shared<ExploreTask>(ExploreMode::LOAD), TabState::UNKNOWN,
                                           fake_registry(log, {KRVConn::NODE_FILE}));
        tab->conn_type_list_widget->setCurrentRow(0);
        node_explorer = tab->connection_explorers.at(0).get();
        tab->selected_key_line_edit->setText("/data/sales.csv");
        node_explorer->selected_tree_element = std::make_shared<KRVDirectoryTreeElement>(
            KRVDirectoryTreeElement::Args{.name = "sales.csv", .key = "/data/sales.csv"});
        ok_button = tab->button_box->button(QDialogButtonBox::Ok);
        // Ok starts disabled, so a preview that reaches the tab shows up as Ok becoming enabled.
        ok_button->setEnabled(false);
    }
    ~PreviewInFlightTest() override
    {
        // The tab goes before the cloud list is restored.
        tab.reset();
        core_conf_glbl.set_cloud_config_list(_saved);
    }

    TestAppState app{TestAppState::Threads::DEFERRED};
    ScopedPrompts prompts;
    CallLog log = std::make_shared<QStringList>();
    std::unique_ptr<ExploreTab> tab;
    IExploreConnections* node_explorer = nullptr;
    QPushButton* ok_button = nullptr;

private:
    std::vector<std::shared_ptr<CloudConf>> _saved;
};

}  // namespace

TEST_F(PreviewInFlightTest, FinishedPreviewReachesTheLivingTab)
{
    node_explorer->get_preview_data();
    ASSERT_EQ(app.inline_threads->pending(), 1);
    // Running the pending preview while the tab is alive sends one request and enables Ok.
    app.inline_threads->run(0);

    EXPECT_EQ(app.api->sent_of<PreviewRequest>().size(), 1u);
    EXPECT_TRUE(ok_button->isEnabled());
}

TEST_F(PreviewInFlightTest, TabDestroyedWhilePreviewRuns)
{
    node_explorer->get_preview_data();
    ASSERT_EQ(app.inline_threads->pending(), 1);

    // Destroying the tab clears the state's active explorer before the pending preview runs. The
    // request still goes out, but no box appears.
    tab.reset();
    EXPECT_EQ(app->active_conn_explorer, nullptr);
    app.inline_threads->run(0);

    EXPECT_EQ(app.inline_threads->pending(), 0);
    EXPECT_EQ(app.api->sent_of<PreviewRequest>().size(), 1u);
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(PreviewInFlightTest, TabDestroyedWhileItsWidgetLivesOn)
{
    // The application may still hold the tab's widget (in its tab bar) when the tab object goes.
    QWidget holder;
    // Reparenting keeps the tab's widget, and with it Ok, alive after the tab object goes. The
    // QPointer confirms that Ok still exists when it is checked.
    tab->tab_widget->setParent(&holder);
    QPointer<QPushButton> ok = ok_button;
    node_explorer->get_preview_data();
    ASSERT_EQ(app.inline_threads->pending(), 1);

    tab.reset();
    app.inline_threads->run(0);

    EXPECT_EQ(app.inline_threads->pending(), 0);
    EXPECT_EQ(app.api->sent_of<PreviewRequest>().size(), 1u);
    EXPECT_TRUE(prompts->boxes.empty());
    // The answer reached neither the gone tab's Ok nor its preview panel.
    ASSERT_TRUE(ok);
    // Ok stays disabled although the preview finished, so the answer did not reach the destroyed
    // tab.
    EXPECT_FALSE(ok->isEnabled());
}
