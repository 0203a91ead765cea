// The S3 explorer's panels: lazy building, showing and hiding, and changes of the selected node.

#include "s3_explorer_fixture.h"
#include "tests/support/other_explorer.h"

#include <QLabel>

using namespace korvanecore;

// Before display() nothing is built: no panels, no last browsed bucket and no selected cloud
// config. In every explore mode, get_conn_conf reports that the configuration is not ready rather
// than reading a form that does not exist.
TEST_F(S3Test, NothingIsBuiltBeforeTheFirstShow)
{
    EXPECT_EQ(explorer.conn_type, KRVConn::S3);
    EXPECT_EQ(explorer.class_name(), "S3Explorer");
    EXPECT_EQ(explorer.get_name(), KRVConnNames::get_name(KRVConn::S3));
    EXPECT_EQ(explorer.machine_conf, &core_conf);
    EXPECT_FALSE(explorer.widget_box);
    EXPECT_FALSE(explorer.widget);
    EXPECT_FALSE(explorer.last_browsed_bucket);
    EXPECT_EQ(explorer.selected_cloud_config(), nullptr);
    EXPECT_EQ(tab.layout->count(), 1);  // the tab's stretch only

    for (ExploreMode mode : {ExploreMode::LOAD, ExploreMode::SAVE, ExploreMode::SELECT_PATH}) {
        explorer.update_explore_task(std::make_shared<ExploreTask>(mode, 3));
        auto [conf, err] = explorer.get_conn_conf();
        EXPECT_FALSE(conf);
        EXPECT_EQ(err, QString("Conn Conf is not ready"));
    }

    // hide() before the first show hides only the preview panel; refresh_ui() does nothing.
    tab.preview_manager->display_simple(DataFrame::from_csv("a\n1\n"));
    ASSERT_TRUE(preview_shown());
    // refresh_ui() runs on the unbuilt explorer first, so the hide() after it still finds no
    // panels and acts only on the preview.
    explorer.refresh_ui();
    explorer.hide();
    EXPECT_FALSE(preview_shown());
    EXPECT_FALSE(explorer.widget_box);
    EXPECT_EQ(tab.layout->count(), 2);  // the stretch and the preview panel
}

// display() puts the properties box at index 0 and the navigate box at index 1, each with no
// stretch and top alignment, so both sit above the tab's stretch.
TEST_F(S3Test, DisplayBuildsBothPanelsOnceAtTheTopOfTheTab)
{
    explorer.display();
    ASSERT_TRUE(explorer.widget_box && explorer.widget && explorer.navigate_widget_box && explorer.navigate_tree_view);
    EXPECT_EQ(explorer.widget_box->toggle_button->text(), "S3 Properties");
    EXPECT_EQ(explorer.navigate_widget_box->toggle_button->text(), "Navigate");
    EXPECT_EQ(tab.layout->indexOf(explorer.widget_box), 0);
    EXPECT_EQ(tab.layout->indexOf(explorer.navigate_widget_box), 1);
    // The casts give both boxes one type, so they fit in a single initializer list.
    for (QWidget* box : {static_cast<QWidget*>(explorer.widget_box), static_cast<QWidget*>(explorer.navigate_widget_box)}) {
        const int at = tab.layout->indexOf(box);
        EXPECT_EQ(tab.layout->stretch(at), 0);
        EXPECT_EQ(tab.layout->itemAt(at)->alignment(), Qt::AlignTop);
    }
    EXPECT_TRUE(shown(explorer.widget_box));
    EXPECT_TRUE(shown(explorer.navigate_widget_box));

    // The form's controls are inside the properties panel; the tree has no model yet.
    EXPECT_TRUE(explorer.widget_box->content_area->isAncestorOf(bucket_combo()));
    EXPECT_TRUE(explorer.widget_box->content_area->isAncestorOf(explorer.widget->ui.browse_bucket_button));
    EXPECT_TRUE(bucket_combo()->isEditable());
    EXPECT_EQ(explorer.widget->ui.aws_secret_key_edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(explorer.navigate_tree_view->objectName(), "navigate_tree_view");
    EXPECT_EQ(explorer.navigate_tree_view->minimumHeight(), 150);
    EXPECT_EQ(explorer.navigate_tree_view->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
    EXPECT_EQ(explorer.navigate_tree_view->model(), nullptr);
    EXPECT_TRUE(explorer.widget->s3_keys.isEmpty());
    // The explore task handed to the constructor is passed on to the form as the same pointer.
    EXPECT_EQ(explorer.widget->explore_task, task);

    // A second build adds nothing and Browse still runs once per press.
    auto* box = explorer.widget_box.data();
    // Calling the builder directly and then display() again must reuse the same box. A count of 3
    // is the two boxes and the stretch, so no second pair was inserted.
    explorer.create_widgets_and_event_handlers();
    explorer.display();
    EXPECT_EQ(explorer.widget_box, box);
    EXPECT_EQ(tab.layout->count(), 3);
    // With a node set but no bucket chosen, one click gives exactly one error, so the second build
    // wired no extra click handler.
    app.set_node();
    explorer.widget->ui.browse_bucket_button->click();
    EXPECT_EQ(error_texts(), std::vector<QString>({"Please select a bucket to browse"}));
}

// Hiding and showing again keeps the model, the combo text, the selected keys and the last browsed
// bucket, and the bucket list is not asked for a second time.
TEST_F(S3Test, HideKeepsWhatThePanelsHold)
{
    app.set_node();
    explorer.display();
    // Choosing the LOAD_BUCKETS entry is what asks for the bucket list; the single
    // ListBucketsRequest counted at the end is this one.
    choose_bucket(S3Explorer::LOAD_BUCKETS);
    choose_bucket("sales-data");
    explorer.widget->ui.browse_bucket_button->click();
    click("a.csv");
    ASSERT_TRUE(preview_shown());
    auto* tree = model();

    explorer.hide();
    EXPECT_FALSE(preview_shown());
    // hide() collapses each box as well as hiding it, so its toggle ends unchecked.
    for (const CollapsibleBox* box : {explorer.widget_box.data(), explorer.navigate_widget_box.data()}) {
        EXPECT_TRUE(box->isHidden());
        EXPECT_FALSE(box->toggle_button->isChecked());
    }

    explorer.display();
    EXPECT_TRUE(shown(explorer.widget_box));
    EXPECT_TRUE(shown(explorer.navigate_widget_box));
    EXPECT_EQ(model(), tree);
    EXPECT_EQ(bucket_combo()->currentText(), "sales-data");
    EXPECT_EQ(explorer.widget->s3_keys, QStringList({"a.csv"}));
    EXPECT_EQ(explorer.last_browsed_bucket, QString("sales-data"));
    // Still one request: the second display() reused the combo's items and did not list again.
    EXPECT_EQ(sent<ListBucketsRequest>().size(), 1u);
}

// What a change of the selected node does, by which explorer is on show. The cached worker of
// a node that is gone is dropped first, whatever follows.
TEST_F(S3Test, NodeChangesByExplorerOnShow)
{
    // Each case sets whether the new node is ready and which explorer the hub holds as active. It
    // then states what should follow: a listing, shown panels, a shown preview.
    struct Case {
        const char* name;
        bool node_ready;
        bool s3_on_show;
        bool lists;
        bool panels_shown;
        bool preview_shown;
    };
    const Case cases[] = {
        {"no node, S3 on show", false, true, false, false, false},
        {"a node, S3 on show", true, true, true, true, false},
        {"a node, another explorer on show", true, false, false, false, true},
        {"no node, another explorer on show", false, false, false, false, true},
    };
    // An explorer of another kind, made active only in the cases where S3 is not on show.
    OtherExplorer other(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from gone-node, whose worker display() caches, with a preview on show,
        // so both the drop and the hiding can be seen.
        auto gone = app.set_node("gone-node");
        app.state.active_conn_explorer = &explorer;
        explorer.display();
        ASSERT_TRUE(explorer.get_explore_webs_client());  // cached for gone-node
        tab.preview_manager->display_simple(DataFrame::from_csv("a\n1\n"));
        const auto listed_before = sent<ListBucketsRequest>().size();
        prompts->boxes.clear();

        // The old node is marked not ready before the hub moves on, so its cached worker belongs
        // to a node that is gone.
        gone->ready = false;
        app.state.active_conn_explorer = c.s3_on_show ? static_cast<IExploreConnections*>(&explorer) : &other;
        // The cast to void gives both branches of the conditional the same type, since clear_node
        // yields void.
        c.node_ready ? (void)app.set_node("new-node") : app.clear_node();

        EXPECT_FALSE(explorer.node_instance_id_webs_client_dict->contains("gone-node"));
        // Only a ready node with S3 on show lists the buckets again, one request more than before.
        EXPECT_EQ(sent<ListBucketsRequest>().size(), listed_before + (c.lists ? 1 : 0));
        EXPECT_EQ(shown(explorer.widget_box), c.panels_shown);
        EXPECT_EQ(shown(explorer.navigate_widget_box), c.panels_shown);
        // The preview stays up only when another explorer is on show; with S3 on show it is hidden
        // whether or not a node follows.
        EXPECT_EQ(preview_shown(), c.preview_shown);
        EXPECT_TRUE(prompts->boxes.empty());
    }
}

// A node change lists again quietly: empty typed keys send nothing, and a refused listing leaves
// only a warning log line.
TEST_F(S3Test, ANodeChangeListsAgainWithoutBoxes)
{
    app.set_node("node-1");
    explorer.display();

    // Typed credentials with an empty key: nothing is shown and nothing is sent.
    type_keys("", "");
    app.set_node("node-2");
    EXPECT_TRUE(sent<ListBucketsRequest>().empty());
    EXPECT_TRUE(prompts->boxes.empty());

    // A listing the node refuses: no box either, and the combo is left as it was.
    type_keys("typed-id", "typed-secret");
    // Every listing from here on is answered with a failed result, as a node refusing the keys
    // would answer.
    app.api->set_handler("ListBucketsRequest", [](const RpcRequest&) {
        auto reply = std::make_shared<ListBucketsResponse>();
        reply->op_result = OPResult::failed("Access denied");
        return reply;
    });
    app.set_node("node-3");
    ASSERT_EQ(sent<ListBucketsRequest>().size(), 1u);
    // The request carries the typed pair, not the stored account's pair.
    auto conf = std::dynamic_pointer_cast<S3ConnConf>(sent<ListBucketsRequest>()[0].conn_conf);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->aws_access_key_id, QString("typed-id"));
    EXPECT_TRUE(prompts->boxes.empty());
    // The combo keeps only the LOAD_BUCKETS entry it already had.
    EXPECT_EQ(items(bucket_combo()), QStringList({S3Explorer::LOAD_BUCKETS}));
    EXPECT_TRUE(log.contains(LogLevel::WARNING, "Loading the buckets failed: Access denied"));
}

// Destroying an explorer clears the hub's active pointer, so a later node change reaches only the
// explorer that still exists.
TEST_F(S3Test, ADestroyedExplorerIsNoLongerCalledByTheHub)
{
    {
        S3Explorer gone(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
        gone.machine_conf = &core_conf;
        gone.display();
        app.state.active_conn_explorer = &gone;
    }
    EXPECT_EQ(app.state.active_conn_explorer, nullptr);
    // The living explorer is made active again before the node is set, so exactly one listing is
    // expected.
    app.state.active_conn_explorer = &explorer;
    explorer.display();
    app.set_node();
    EXPECT_EQ(sent<ListBucketsRequest>().size(), 1u);  // only the living explorer listed
}
