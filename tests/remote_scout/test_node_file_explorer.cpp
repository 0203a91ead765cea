// The node file explorer against the scripted API manager: clicks per explore mode, showing and
// listing, following the selected node, the connection cache, and folder creation.

#include "node_explorer_fixture.h"
#include "tests/support/other_explorer.h"
#include "tests/support/wait_for.h"

#include "host_interfaces/korvanecore/rpc_base.h"

using namespace korvanecore;

namespace {

const QString ROOT = "/home/ubuntu";

}  // namespace

TEST(NodeFileExplorerBasics, KindClassNameAndEmptyKey)
{
    TestAppState app;
    FilesTabStandIn tab(&app.state);
    NodeFileExplorer explorer(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                              std::make_shared<ExploreTask>(ExploreMode::LOAD));
    EXPECT_EQ(explorer.conn_type, KRVConn::NODE_FILE);
    EXPECT_EQ(explorer.class_name(), "NodeFileExplorer");
    EXPECT_FALSE(explorer.navigate_widget_box);

    auto [conf, err] = explorer.get_conn_conf();
    auto node_conf = std::dynamic_pointer_cast<NodeFileConnConf>(conf);
    ASSERT_TRUE(node_conf);
    EXPECT_EQ(node_conf->file_path, QString(""));
    EXPECT_FALSE(err);
    EXPECT_NE(explorer.get_conn_conf().first, conf);
}

// What a click and a double-click do, by explore mode and element. No task: a click only
// selects and announces, a double-click does nothing.
TEST_F(NodeExplorerTest, ClickAndDoubleClickByModeAndElement)
{
    struct Case {
        std::optional<ExploreMode> mode;
        QString name;
        bool previews;
        bool double_selects;
        bool quick_loads;
    };
    using M = ExploreMode;
    const std::vector<Case> cases = {
        {M::LOAD, "a.csv", true, true, true},
        {M::LOAD, "a.parquet", true, true, true},
        {M::LOAD, "folder.parquet", true, true, false},
        {M::LOAD, "a.CSV", false, true, true},
        {M::LOAD, "a.PARQUET", false, true, true},
        {M::LOAD, "run.sh", false, true, true},
        {M::LOAD, "data", false, true, false},
        {M::SELECT_PATH, "a.csv", false, true, true},
        {M::SELECT_PATH, "run.sh", false, true, true},
        {M::SELECT_PATH, "data", false, true, false},
        {M::SAVE, "a.csv", false, false, false},
        {M::SAVE, "data", false, false, false},
        {std::nullopt, "a.csv", false, false, false},
    };
    app.set_node();
    explorer.display();
    ASSERT_TRUE(model());
    const auto sentinel = element_of(ROOT + "/run.sh");

    for (const auto& c : cases) {
        const QString key = ROOT + "/" + c.name;
        SCOPED_TRACE(key.toStdString() + " mode " + std::to_string(c.mode ? int(*c.mode) : 0));
        explorer.update_explore_task(c.mode ? std::make_shared<ExploreTask>(*c.mode, 3) : nullptr);
        tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));
        tab.announced.clear();
        tab.quick_loads = 0;
        const auto previews_before = previews().size();

        explorer.selected_tree_element = sentinel;
        click(key);
        ASSERT_TRUE(explorer.selected_tree_element);
        EXPECT_EQ(explorer.selected_tree_element->key, key);
        ASSERT_EQ(tab.announced.size(), 1u);
        EXPECT_EQ(tab.announced[0], key);
        EXPECT_FALSE(tab.shown_df());
        if (!c.previews) {
            // No preview follows: the old rows and their sampling rows leave, not only greyed.
            EXPECT_EQ(tab.view_rows(), 0);
            EXPECT_EQ(tab.preview_manager->widget->ui.read_rows_app_line_edit->text(), "1,000");
        }
        const auto sent = previews();
        ASSERT_EQ(sent.size(), previews_before + (c.previews ? 1 : 0));
        if (c.previews) {
            auto conf = std::dynamic_pointer_cast<NodeFileConnConf>(sent.back().conn_conf);
            ASSERT_TRUE(conf);
            EXPECT_EQ(conf->file_path, key);
            EXPECT_EQ(conf->sampling_method, QString("TOP"));
        }

        explorer.selected_tree_element = sentinel;
        double_click(key);
        EXPECT_EQ(explorer.selected_tree_element->key, c.double_selects ? key : sentinel->key);
        EXPECT_EQ(tab.quick_loads, c.quick_loads ? 1 : 0);
        EXPECT_EQ(tab.announced.size(), 1u);
        EXPECT_EQ(previews().size(), sent.size());
    }
}

TEST_F(NodeExplorerTest, DisplayLogsTheTabAndReusesAnExistingListing)
{
    app.set_node();
    explorer.display();
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Explore opening for tab: 3"));
    EXPECT_EQ(listings().size(), 1u);
    EXPECT_FALSE(listings()[0].prefix);
    EXPECT_EQ(listings()[0].max_size, 1000);
    EXPECT_TRUE(panel_shown());

    explorer.hide();
    EXPECT_FALSE(panel_shown());
    explorer.display();
    EXPECT_TRUE(panel_shown());
    EXPECT_EQ(listings().size(), 1u);

    // The listing carries the selected-key field.
    tab.selected_key = ROOT + "/typed";
    explorer.reload();
    ASSERT_EQ(listings().size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<NodeFileConnConf>(listings()[1].conn_conf)->file_path, ROOT + "/typed");
}

TEST_F(NodeExplorerDeferredTest, FirstDisplayGivesTheHintAndShowsThePanelWhenTheRootArrives)
{
    app.state.set_current_ready_node(std::make_shared<CloudNode>("node-1", "node-1"));
    explorer.display();
    EXPECT_EQ(tab.status_texts, QStringList{NodeFileExplorer::NO_NODE_HINT});
    EXPECT_EQ(NodeFileExplorer::NO_NODE_HINT, "Please select or create a new cloud node to show the files of..");
    ASSERT_TRUE(explorer.navigate_widget_box);
    EXPECT_FALSE(panel_shown());
    ASSERT_EQ(app.inline_threads->pending(), 1);

    app.inline_threads->run();
    EXPECT_TRUE(panel_shown());
    ASSERT_TRUE(model());
    EXPECT_EQ(model()->rowCount(), 7);
    EXPECT_EQ(model()->get_node(model()->index(0, 0))->ref->key, ROOT + "/data");  // folders first
    // the listing withdraws the hint; a later display with the listing shows none
    EXPECT_EQ(tab.status_texts, (QStringList{NodeFileExplorer::NO_NODE_HINT, QString()}));
    explorer.display();
    EXPECT_EQ(app.inline_threads->pending(), 0);
    EXPECT_EQ(tab.status_texts.size(), 2);
}

TEST_F(NodeExplorerTest, DisplayWithoutANodeEmptiesTheTreeAndThenGivesTheHint)
{
    app.set_node();
    explorer.display();
    click(ROOT + "/a.csv");
    ASSERT_TRUE(model());
    log.clear();

    app.state.set_current_ready_node(nullptr);
    explorer.display();
    EXPECT_TRUE(panel_shown());
    EXPECT_FALSE(explorer.navigate_tree_view->model());
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Resetting UI started"));
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Resetting UI finished"));
    EXPECT_TRUE(tab.status_texts.isEmpty());
    ASSERT_TRUE(explorer.selected_tree_element);
    EXPECT_EQ(explorer.selected_tree_element->key, ROOT + "/a.csv");

    explorer.display();
    EXPECT_EQ(tab.status_texts, QStringList{NodeFileExplorer::NO_NODE_HINT});
    EXPECT_EQ(listings().size(), 1u);
    EXPECT_TRUE(prompts->boxes.empty());  // no "Cloud node needed" question on display
}

TEST_F(NodeExplorerTest, FollowsTheSelectedNode)
{
    app.state.set_current_ready_node(std::make_shared<CloudNode>("node-1", "node-1"));
    explorer.display();
    ASSERT_EQ(listings().size(), 1u);
    tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));

    // No node while shown: both panels hidden, the tree kept.
    auto* kept = model();
    app.clear_node();
    EXPECT_FALSE(panel_shown());
    EXPECT_TRUE(tab.preview_manager->widget_box->isHidden());
    EXPECT_EQ(model(), kept);
    EXPECT_EQ(listings().size(), 1u);

    // A ready node again while active: the root is listed again.
    app.set_node("node-1");
    EXPECT_EQ(listings().size(), 2u);
    EXPECT_TRUE(panel_shown());

    // A change while another explorer is shown: hidden, nothing sent, the old listing comes back.
    OtherExplorer other(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
    app.state.active_conn_explorer = &other;
    auto* before = model();
    app.set_node("node-2");
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(listings().size(), 2u);
    app.state.active_conn_explorer = &explorer;
    explorer.display();
    EXPECT_TRUE(panel_shown());
    EXPECT_EQ(model(), before);
    EXPECT_EQ(listings().size(), 2u);
}

TEST_F(NodeExplorerTest, NodeChangeDropsTheWorkersOfNodesNoLongerReady)
{
    auto node1 = app.set_node("node-1");
    explorer.display();
    ASSERT_TRUE(explorer.node_instance_id_webs_client_dict->contains("node-1"));

    // node-1 still ready: its worker stays.
    auto node2 = app.set_node("node-2");
    EXPECT_TRUE(explorer.node_instance_id_webs_client_dict->contains("node-1"));
    EXPECT_TRUE(explorer.node_instance_id_webs_client_dict->contains("node-2"));

    node1->ready = false;
    app.clear_node();
    EXPECT_FALSE(explorer.node_instance_id_webs_client_dict->contains("node-1"));
    EXPECT_TRUE(explorer.node_instance_id_webs_client_dict->contains("node-2"));
    EXPECT_EQ(app.api->create_worker_calls(), 2);
}

TEST_F(NodeExplorerTest, ADestroyedExplorerIsNoLongerCalledByTheHub)
{
    {
        NodeFileExplorer gone(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
        gone.create_widgets_and_event_handlers();
        app.state.active_conn_explorer = &gone;
    }
    EXPECT_EQ(app.state.active_conn_explorer, nullptr);
    app.state.active_conn_explorer = &explorer;
    explorer.create_widgets_and_event_handlers();
    app.set_node();
    EXPECT_EQ(listings().size(), 1u);  // only the living explorer listed
}

TEST_F(NodeExplorerTest, OpeningAnUnlistedFolderAsksForItsLevelOnce)
{
    app.set_node();
    explorer.display();
    const auto folder = element_of(ROOT + "/data");
    ASSERT_TRUE(folder && folder->needs_load());

    explorer.navigate_tree_view->expand(index_of(ROOT + "/data"));
    ASSERT_EQ(listings().size(), 2u);
    EXPECT_EQ(listings()[1].prefix, ROOT + "/data");
    EXPECT_EQ(listings()[1].element_uuid, folder->uuid);
    EXPECT_FALSE(folder->needs_load());
    EXPECT_EQ(model()->rowCount(index_of(ROOT + "/data")), 1);
    EXPECT_TRUE(index_of(ROOT + "/data/x.csv").isValid());

    explorer.navigate_tree_view->collapse(index_of(ROOT + "/data"));
    explorer.navigate_tree_view->expand(index_of(ROOT + "/data"));
    EXPECT_EQ(listings().size(), 2u);
}

TEST_F(NodeExplorerDeferredTest, AFolderLevelArrivingAfterANewRootIsDropped)
{
    app.state.set_current_ready_node(std::make_shared<CloudNode>("node-1", "node-1"));
    explorer.display();
    app.inline_threads->run();
    explorer.navigate_tree_view->expand(index_of(ROOT + "/data"));  // level 1 pending
    explorer.reload();                                                // root pending
    ASSERT_EQ(app.inline_threads->pending(), 2);

    app.inline_threads->run(1);  // the new root first
    app.inline_threads->run(0);  // then the folder of the old tree
    ASSERT_TRUE(model());
    EXPECT_TRUE(element_of(ROOT + "/data")->needs_load());
    EXPECT_FALSE(index_of(ROOT + "/data/x.csv").isValid());
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Tree level dropped"));
    EXPECT_TRUE(prompts->boxes.empty());
}

// A typed key under a folder never listed waits for that folder's level, and is then selected;
// a click meanwhile is the choice, and the late level selects nothing.
TEST_F(NodeExplorerDeferredTest, ATypedKeyWaitsForTheLevelOfItsFolder)
{
    app.state.set_current_ready_node(std::make_shared<CloudNode>("node-1", "node-1"));
    explorer.display();
    app.inline_threads->run();
    QTreeView* view = explorer.navigate_tree_view;
    const QString key = ROOT + "/data/x.csv";

    for (const bool clicked_meanwhile : {false, true}) {
        SCOPED_TRACE(clicked_meanwhile ? "a click meanwhile" : "nothing meanwhile");
        explorer.reload();
        app.inline_threads->run_all();
        ASSERT_TRUE(element_of(ROOT + "/data")->needs_load());
        tab.selected_key = key;
        explorer.forget_selection();  // typed
        explorer.select_typed_key(key);
        ASSERT_EQ(app.inline_threads->pending(), 1);  // the folder's level
        EXPECT_FALSE(explorer.selected_tree_element);
        if (clicked_meanwhile)
            click(ROOT + "/a.csv");

        app.inline_threads->run_all();
        EXPECT_EQ(listings().back().prefix, ROOT + "/data");
        const QString chosen = clicked_meanwhile ? ROOT + "/a.csv" : key;
        ASSERT_TRUE(explorer.selected_tree_element);
        EXPECT_EQ(explorer.selected_tree_element->key, chosen);
        EXPECT_EQ(tab.selected_key, chosen);
        if (!clicked_meanwhile) {
            EXPECT_EQ(view->currentIndex(), index_of(key));
        }
    }
}

TEST_F(NodeExplorerTest, CreateFolderSendsOneRequestOverTheNodesWorker)
{
    app.set_node();
    explorer.display();
    click(ROOT + "/data");
    app.api->queue_reply("CreateFolderRequest", std::make_shared<CreateFolderResponse>());
    dialogs->text_answers.push_back({"new", true});
    explorer.on_new_folder();

    const auto sent = app.api->sent_of<CreateFolderRequest>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].full_path, ROOT + "/data/new");
    auto conf = std::dynamic_pointer_cast<NodeFileConnConf>(sent[0].conn_conf);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->file_path, ROOT + "/data");
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "OPResult(success=True"));
    EXPECT_TRUE(prompts->boxes.empty());
    // The folder is listed again with its uuid.
    ASSERT_EQ(listings().size(), 2u);
    EXPECT_EQ(listings()[1].element_uuid, element_of(ROOT + "/data")->uuid);
}

TEST_F(NodeExplorerTest, CreateFolderFailuresAreShown)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        QString msg;
        std::optional<QString> details;
        bool sent;
    };
    auto failed = [] {
        auto reply = std::make_shared<CreateFolderResponse>();
        reply->op_result = OPResult::failed("Folder exists", "mkdir: cannot create");
        return reply;
    };
    const QString full = ROOT + "/new";
    const std::vector<Case> cases = {
        {"refused", [&] { app.api->queue_reply("CreateFolderRequest", failed()); }, "Folder exists",
         "mkdir: cannot create", true},
        {"failed without a message",
         [&] {
             auto reply = std::make_shared<CreateFolderResponse>();
             reply->op_result = OPResult::failed(std::nullopt);
             app.api->queue_reply("CreateFolderRequest", reply);
         },
         "Could not create the folder " + full, std::nullopt, true},
        {"no reply", [] {}, "Could not create the folder " + full + ": the node gave no reply.", std::nullopt, true},
        {"send throws", [&] { app.api->throw_on_next_response("connection lost"); },
         "Could not create the folder " + full, "connection lost", true},
    };
    app.set_node();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->boxes.clear();
        const auto sent_before = app.api->sent_of<CreateFolderRequest>().size();
        c.script();
        explorer.create_folder(full);
        EXPECT_EQ(app.api->sent_of<CreateFolderRequest>().size(), sent_before + (c.sent ? 1 : 0));
        ASSERT_EQ(prompts->of_kind("error").size(), 1u);
        EXPECT_EQ(prompts->of_kind("error")[0].msg, c.msg);
        EXPECT_EQ(prompts->of_kind("error")[0].details, c.details);
    }
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "OPResult(success=False, msg=Folder exists"));
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Exception occurred while creating the folder " + full));
}

TEST_F(NodeExplorerTest, CreateFolderWithoutAWorkerSendsNothing)
{
    explorer.create_folder(ROOT + "/new");
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg, "You must select a cloud node for this operation");
    EXPECT_TRUE(prompts->of_kind("error")[0].user_error);

    prompts->boxes.clear();
    app.state.set_current_ready_node(std::make_shared<CloudNode>("node-1", "node-1"));
    app.api->fail_next_create_worker(OPResult::failed("No free worker"));
    explorer.create_folder(ROOT + "/new");
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg, "No free worker");
    EXPECT_TRUE(app.api->sent_of<CreateFolderRequest>().empty());
}

TEST_F(NodeExplorerTest, ReloadWithoutANodeAsksForOneAndListsNothing)
{
    explorer.create_widgets_and_event_handlers();
    prompts->default_answer = QMessageBox::Yes;
    int new_node_requests = 0;
    auto sub = app.state.signals.connect_to_on_create_new_node([&] { ++new_node_requests; });
    explorer.reload();
    ASSERT_EQ(prompts->of_kind("question").size(), 1u);
    EXPECT_EQ(prompts->of_kind("question")[0].title, "Cloud node needed");
    EXPECT_EQ(new_node_requests, 1);
    EXPECT_TRUE(listings().empty());
}

namespace {

// Answers every preview with the previewed path as its one row.
void answer_previews_with_their_path(ScriptedAPIManager& api)
{
    api.set_handler("PreviewRequest", [](const RpcRequest& request) -> ScriptedAPIManager::Response {
        const auto conf = std::dynamic_pointer_cast<NodeFileConnConf>(std::get<PreviewRequest>(request).conn_conf);
        auto reply = std::make_shared<PreviewResponse>();
        reply->csv_str = "path\n" + conf->file_path.value_or("") + "\n";
        reply->selection_stats = SelectionStats{.total_size_in_bytes = 100, .sample_size_in_bytes = 10,
                                                .size_per_row = 10.0, .total_rows = 10};
        return reply;
    });
}

QString path_of_preview(const PreviewRequest& request)
{
    return std::dynamic_pointer_cast<NodeFileConnConf>(request.conn_conf)->file_path.value_or("");
}

// The root listed and shown; previews answered with their path.
struct NodeTreeSelectionTest : NodeExplorerTest {
    QTreeView* listed_tree()
    {
        answer_previews_with_their_path(*app.api);
        app.set_node();
        tab.widget.show();
        explorer.display();
        EXPECT_TRUE(model());
        return explorer.navigate_tree_view;
    }
};

}  // namespace

// Real key events: the key field follows every row the keyboard makes current, and only the
// row it rests on is previewed; a row without a preview empties the table.
TEST_F(NodeTreeSelectionTest, TheKeyboardSelectsEachRowAndPreviewsOnlyTheRowItRestsOn)
{
    QTreeView* view = listed_tree();
    ASSERT_TRUE(model());
    view->setFocus();
    // Folders first, then the files by name: data, folder.parquet, a.csv, a.CSV, a.parquet, ...
    view->setCurrentIndex(index_of(ROOT + "/a.csv"));  // by code: nothing is selected or previewed
    EXPECT_TRUE(tab.announced.empty());
    EXPECT_TRUE(previews().empty());

    // Held down: three rows pass before the timer can run.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(view, Qt::Key_Down);
    const QString rested = model()->get_node(view->currentIndex())->ref->key;
    ASSERT_EQ(tab.announced.size(), 3u);
    EXPECT_EQ(tab.selected_key, rested);
    EXPECT_EQ(explorer.selected_tree_element->key, rested);
    EXPECT_EQ(rested, ROOT + "/a.PARQUET");
    EXPECT_TRUE(previews().empty());  // not yet: the row has not rested

    // a.PARQUET ends in capitals: no preview, the table is emptied once the row has rested.
    tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));
    ASSERT_EVENTUALLY(tab.view_rows() == 0, 2000);
    EXPECT_TRUE(previews().empty());

    QTest::keyClick(view, Qt::Key_Up);  // a.parquet
    QTest::keyClick(view, Qt::Key_Up);  // a.CSV
    QTest::keyClick(view, Qt::Key_Up);  // a.csv
    EXPECT_EQ(tab.selected_key, ROOT + "/a.csv");
    ASSERT_EVENTUALLY(previews().size() == 1u, 2000);
    EXPECT_EQ(path_of_preview(previews()[0]), ROOT + "/a.csv");
    ASSERT_EVENTUALLY(tab.shown_df() != nullptr, 2000);
    EXPECT_EQ(tab.shown_df()->cell(0, 0).toString(), ROOT + "/a.csv");
    QTest::qWait(3 * NavigateTreeExplorer::REST_MS);
    EXPECT_EQ(previews().size(), 1u);  // one rest, one preview
    EXPECT_EQ(tab.quick_loads, 0);

    // A click while a moved row waits decides at once; the wait ends with it.
    QTest::keyClick(view, Qt::Key_Down);  // a.CSV
    click(ROOT + "/a.parquet");
    QTest::qWait(3 * NavigateTreeExplorer::REST_MS);
    ASSERT_EQ(previews().size(), 2u);
    EXPECT_EQ(path_of_preview(previews()[1]), ROOT + "/a.parquet");
}

// Enter acts as a double-click: a file is quick-loaded (after the click a resting row still
// owes), a folder opens.
TEST_F(NodeTreeSelectionTest, EnterOnARowActsAsADoubleClick)
{
    QTreeView* view = listed_tree();
    ASSERT_TRUE(model());
    view->setCurrentIndex(index_of(ROOT + "/folder.parquet"));

    QTest::keyClick(view, Qt::Key_Down);  // a.csv, not yet rested
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(tab.selected_key, ROOT + "/a.csv");
    EXPECT_EQ(tab.quick_loads, 1);
    ASSERT_EQ(previews().size(), 1u);  // the click came first, as with the mouse
    EXPECT_EQ(path_of_preview(previews()[0]), ROOT + "/a.csv");
    QTest::qWait(3 * NavigateTreeExplorer::REST_MS);
    EXPECT_EQ(previews().size(), 1u);

    view->setCurrentIndex(index_of(ROOT + "/data"));
    EXPECT_FALSE(view->isExpanded(index_of(ROOT + "/data")));
    QTest::keyClick(view, Qt::Key_Enter);
    EXPECT_TRUE(view->isExpanded(index_of(ROOT + "/data")));
    ASSERT_EVENTUALLY(index_of(ROOT + "/data/x.csv").isValid(), 2000);
    EXPECT_EQ(explorer.selected_tree_element->key, ROOT + "/data");
    EXPECT_EQ(tab.quick_loads, 1);
}

// A typed key: editing drops the selection and its preview; Enter selects the key as a click on
// its row would, also when the tree does not hold it.
TEST_F(NodeTreeSelectionTest, ATypedKeyIsSelectedAndPreviewedAsAClickWould)
{
    QTreeView* view = listed_tree();
    ASSERT_TRUE(model());
    click(ROOT + "/a.csv");
    ASSERT_TRUE(tab.shown_df());
    ASSERT_EQ(previews().size(), 1u);

    // Typing: nothing selected, no rows, the default sampling.
    tab.selected_key = ROOT + "/data/x";
    explorer.forget_selection();
    EXPECT_FALSE(explorer.selected_tree_element);
    EXPECT_FALSE(view->currentIndex().isValid());
    EXPECT_TRUE(view->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(tab.view_rows(), 0);
    EXPECT_FALSE(tab.preview_manager->estimated_total_rows());

    // A key the tree holds: its row becomes current and is clicked.
    tab.selected_key = ROOT + "/a.parquet";
    explorer.select_typed_key(tab.selected_key);
    EXPECT_EQ(view->currentIndex(), index_of(ROOT + "/a.parquet"));
    EXPECT_EQ(explorer.selected_tree_element, element_of(ROOT + "/a.parquet"));
    ASSERT_EQ(previews().size(), 2u);
    EXPECT_EQ(path_of_preview(previews()[1]), ROOT + "/a.parquet");
    ASSERT_TRUE(tab.shown_df());
    EXPECT_EQ(tab.shown_df()->cell(0, 0).toString(), ROOT + "/a.parquet");

    // A key in a folder never opened: the folder is listed and opened, then the key's row is
    // selected and previewed.
    ASSERT_TRUE(element_of(ROOT + "/data")->needs_load());
    tab.selected_key = ROOT + "/data/x.csv";
    explorer.select_typed_key(tab.selected_key);
    EXPECT_EQ(listings().back().prefix, ROOT + "/data");
    EXPECT_TRUE(view->isExpanded(index_of(ROOT + "/data")));
    EXPECT_EQ(view->currentIndex(), index_of(ROOT + "/data/x.csv"));
    EXPECT_EQ(explorer.selected_tree_element, element_of(ROOT + "/data/x.csv"));
    EXPECT_FALSE(explorer.selection_is_typed());
    ASSERT_EQ(previews().size(), 3u);
    EXPECT_EQ(path_of_preview(previews()[2]), ROOT + "/data/x.csv");
    ASSERT_TRUE(tab.shown_df());
    EXPECT_EQ(tab.shown_df()->cell(0, 0).toString(), ROOT + "/data/x.csv");

    // A key the opened folders do not hold: selected without a row, previewed by its suffix.
    const auto listed = listings().size();
    tab.selected_key = ROOT + "/data/y.csv";
    explorer.select_typed_key(tab.selected_key);
    EXPECT_EQ(listings().size(), listed);
    EXPECT_FALSE(view->currentIndex().isValid());
    ASSERT_TRUE(explorer.selected_tree_element);
    EXPECT_EQ(explorer.selected_tree_element->key, ROOT + "/data/y.csv");
    EXPECT_FALSE(explorer.selected_tree_element->is_folder);
    EXPECT_TRUE(explorer.selection_is_typed());
    ASSERT_EQ(previews().size(), 4u);
    EXPECT_EQ(path_of_preview(previews()[3]), ROOT + "/data/y.csv");

    // A key no click previews: selected, the table emptied, nothing sent.
    tab.selected_key = ROOT + "/notes.txt";
    explorer.select_typed_key(tab.selected_key);
    EXPECT_EQ(explorer.selected_tree_element->key, ROOT + "/notes.txt");
    EXPECT_EQ(previews().size(), 4u);
    EXPECT_EQ(tab.view_rows(), 0);

    // A folder's key with a trailing "/" is its row.
    tab.selected_key = ROOT + "/data/";
    explorer.select_typed_key(tab.selected_key);
    EXPECT_EQ(explorer.selected_tree_element, element_of(ROOT + "/data"));
    EXPECT_EQ(tab.selected_key, ROOT + "/data");  // as the row announces it

    // An empty key selects nothing.
    explorer.select_typed_key("");
    EXPECT_FALSE(explorer.selected_tree_element);
    EXPECT_EQ(previews().size(), 4u);
}
