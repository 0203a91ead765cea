// The S3 explorer end to end against the local test node's buckets, on real worker threads:
// wrong keys refused, the seeded account's bucket list, browse, open a folder, preview a CSV
// key, create a folder, and a key that tries to leave its bucket.

#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "s3_explorer_fixture.h"
#include "tests/support/scoped_overrides.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace korvanecore;

TEST(S3ExplorerOnLocalNode, ListsBrowsesPreviewsAndCreatesFolders)
{
    QTemporaryDir base;
    const QString root = base.path() + "/node";
    ScopedHome home(base.path() + "/home");
    ASSERT_TRUE(local_node::seed_local_test_node(root).success);

    TestAppState app(TestAppState::Threads::REAL);
    FilesTabStandIn tab(&app.state);
    ScopedPrompts prompts;
    ScopedDialogs dialogs;
    LogCapture log;
    CoreConf core_conf;
    core_conf.set_cloud_config_list({test_account("local", local_node::LOCAL_TEST_NODE_ACCESS_KEY_ID,
                                                  local_node::LOCAL_TEST_NODE_SECRET_ACCESS_KEY)});
    core_conf.cloud_default_config_index = 0;
    auto api = std::make_shared<local_node::LocalTestNodeAPIManager>();
    S3Explorer explorer(&tab.widget, tab.layout, tab.preview_manager, api, &app.state,
                        std::make_shared<ExploreTask>(ExploreMode::LOAD, 3));
    explorer.machine_conf = &core_conf;
    app.state.active_conn_explorer = &explorer;
    app.state.set_current_ready_node(std::make_shared<LocalTestCloudNode>(root));
    explorer.display();
    QComboBox* buckets = explorer.widget->ui.bucket_combo;
    auto model = [&] { return dynamic_cast<KRVDirectoryTreeModel*>(explorer.navigate_tree_view->model()); };
    auto index_of = [&](const QString& key) { return model() ? model()->find_by_key(key) : QModelIndex(); };

    // Typed keys the node does not accept: the refusal is shown and "Load Buckets" comes back.
    explorer.widget->ui.cloud_config_combo->setCurrentIndex(1);
    Q_EMIT explorer.widget->ui.cloud_config_combo->activated(1);
    explorer.widget->ui.aws_access_key_edit->setText("WRONG");
    explorer.widget->ui.aws_secret_key_edit->setText("wrong-secret");
    buckets->setCurrentIndex(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts->of_kind("error").empty(); }, 5000));
    EXPECT_TRUE(prompts->of_kind("error")[0].msg.startsWith("Could not load the buckets:\nAccess denied"))
        << prompts->of_kind("error")[0].msg.toStdString();
    EXPECT_EQ(S3Harness::items(buckets), QStringList({S3Explorer::LOAD_BUCKETS}));

    // The seeded account lists the sample bucket.
    prompts->boxes.clear();
    explorer.widget->ui.cloud_config_combo->setCurrentIndex(0);
    Q_EMIT explorer.widget->ui.cloud_config_combo->activated(0);
    buckets->setCurrentIndex(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return buckets->count() > 1; }, 5000));
    EXPECT_EQ(S3Harness::items(buckets), QStringList({"Please Select", local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET}));
    buckets->setCurrentIndex(1);
    explorer.widget->ui.browse_bucket_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("sales/").isValid(); }, 5000));
    EXPECT_TRUE(index_of("customers/").isValid());
    EXPECT_TRUE(index_of("README.txt").isValid());

    explorer.navigate_tree_view->expand(index_of("sales/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("sales/2024/").isValid(); }, 5000));
    explorer.navigate_tree_view->expand(index_of("sales/2024/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("sales/2024/q2.csv").isValid(); }, 5000));

    Q_EMIT explorer.navigate_tree_view->clicked(index_of("sales/2024/q2.csv"));
    EXPECT_EQ(tab.selected_key, "sales/2024/q2.csv");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.shown_df() != nullptr; }, 5000));
    EXPECT_EQ(tab.shown_df()->row_count(), 4);
    EXPECT_EQ(tab.shown_df()->column_names(), QStringList({"order_id", "order_date", "region", "amount"}));

    // A folder: the rows of both its CSV files, as the tree's estimate says.
    Q_EMIT explorer.navigate_tree_view->clicked(index_of("sales/2024/"));
    EXPECT_EQ(explorer.widget->s3_keys, QStringList({"sales/2024/"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.preview_manager->estimated_total_rows() == 7; }, 5000));
    EXPECT_EQ(tab.shown_df()->row_count(), 7);
    EXPECT_EQ(model()->get_node(index_of("sales/2024/"))->ref->total_rows, 7);

    // A new folder in the selected folder, listed again.
    dialogs->text_answers.push_back({"made_by_node", true});
    explorer.on_new_folder();
    EXPECT_TRUE(QFileInfo(root + "/buckets/scout-samples/sales/2024/made_by_node").isDir());
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("sales/2024/made_by_node/").isValid(); }, 5000));

    // A key that tries to leave its bucket is refused, and the refusal is shown.
    EXPECT_TRUE(prompts->of_kind("error").empty());
    explorer.create_folder("../escaped_folder");
    EXPECT_FALSE(QFileInfo::exists(root + "/buckets/escaped_folder"));
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_TRUE(prompts->of_kind("error")[0].msg.contains("Refused")) << prompts->of_kind("error")[0].msg.toStdString();

    // A control character in a refused key is written out in the box and in every log line.
    explorer.create_folder("bad\nINFO forged/");
    ASSERT_EQ(prompts->of_kind("error").size(), 2u);
    EXPECT_EQ(prompts->of_kind("error")[1].msg, "Refused the key \"bad\\u000aINFO forged/\": it holds a control character");
    for (const auto& record : log.records())
        EXPECT_FALSE(record.text.contains("bad\n")) << record.text.toStdString();

    // Neither key of the pairs used went into a log line.
    for (const auto& record : log.records()) {
        EXPECT_FALSE(record.text.contains(local_node::LOCAL_TEST_NODE_SECRET_ACCESS_KEY)) << record.text.toStdString();
        EXPECT_FALSE(record.text.contains("wrong-secret")) << record.text.toStdString();
    }
}
