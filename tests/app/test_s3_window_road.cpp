// The S3 road through the application window on a fresh local test node: choose S3, accept the
// cloud setup, load the buckets, browse the sample bucket, open its folders, click a CSV key,
// see its preview and answer the task with Ok.

#include "bucket_scout/s3_explorer.h"
#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "scout_sample/preview_manager.h"
#include "scout_sample/preview_widget.h"
#include "app/worksheet_desk.h"
#include "app/worksheet_tab.h"
#include "app/file_transfer_service.h"
#include "host_interfaces/grid_model.h"
#include "tests/app/main_window_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace korvanecore;

namespace {

class S3WindowRoadTest : public MainWindowTest {
protected:
    // Chooses S3 (accepting the cloud setup), loads the buckets and browses the sample bucket.
    S3Explorer* browse_sample_bucket(ExploreTab& tab)
    {
        prompts->answers.push_back(QMessageBox::Yes);
        tab.conn_type_list_widget->setCurrentRow(2);
        auto* s3 = dynamic_cast<S3Explorer*>(window->state.active_conn_explorer);
        EXPECT_TRUE(s3 && s3->widget);
        if (!s3 || !s3->widget)
            return nullptr;
        QComboBox* buckets = s3->widget->ui.bucket_combo;
        buckets->setCurrentIndex(buckets->findText(S3Explorer::LOAD_BUCKETS));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return buckets->findText(local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET) > 0; }, 5000));
        buckets->setCurrentIndex(buckets->findText(local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET));
        QTest::mouseClick(s3->widget->ui.browse_bucket_button, Qt::LeftButton);
        return s3;
    }

    static QModelIndex index_of(const S3Explorer& s3, const QString& key)
    {
        auto* model = dynamic_cast<KRVDirectoryTreeModel*>(s3.navigate_tree_view->model());
        return model ? model->find_by_key(key) : QModelIndex();
    }

    // A real click on the row of `key`.
    static void click(const S3Explorer& s3, const QString& key)
    {
        QTreeView* tree = s3.navigate_tree_view;
        const QModelIndex index = index_of(s3, key);
        tree->scrollTo(index);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(index).center());
    }

    void press_ok(ExploreTab& tab)
    {
        testing::internal::CaptureStdout();
        tab.button_box->button(QDialogButtonBox::Ok)->click();
        testing::internal::GetCapturedStdout();
    }
};

}  // namespace

TEST_F(S3WindowRoadTest, CloudSetupLoadBucketsBrowsePreviewAndOk)
{
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    // The local test node's account is active from the start; here a setting has removed it.
    core_conf_glbl.set_cloud_config_list({});

    // S3 is the third kind; choosing it without an account asks for the cloud setup.
    ASSERT_GE(tab.conn_type_list_widget->count(), 3);
    EXPECT_EQ(tab.conn_type_list_widget->item(2)->text(), KRVConnNames::get_name(KRVConn::S3));
    prompts->answers.push_back(QMessageBox::Yes);
    tab.conn_type_list_widget->setCurrentRow(2);
    ASSERT_EQ(prompts->of_kind("question").size(), 1u);
    EXPECT_EQ(prompts->of_kind("question")[0].title, "Cloud setup");
    auto* s3 = dynamic_cast<S3Explorer*>(w.state.active_conn_explorer);
    ASSERT_NE(s3, nullptr);
    ASSERT_TRUE(s3->widget);
    EXPECT_TRUE(s3->widget_box->isVisible());

    // The new account is offered at once, as the default; its keys need no typing.
    QComboBox* accounts = s3->widget->ui.cloud_config_combo;
    EXPECT_EQ(accounts->currentText(), "local - local-test-node - Default");
    EXPECT_FALSE(s3->widget->ui.aws_access_key_edit->isVisible());

    QComboBox* buckets = s3->widget->ui.bucket_combo;
    buckets->setCurrentIndex(buckets->findText(S3Explorer::LOAD_BUCKETS));
    ASSERT_TRUE(QTest::qWaitFor([&] { return buckets->findText(local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET) > 0; }, 5000));
    buckets->setCurrentIndex(buckets->findText(local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET));
    QTest::mouseClick(s3->widget->ui.browse_bucket_button, Qt::LeftButton);

    QTreeView* tree = s3->navigate_tree_view;
    auto index_of = [&](const QString& key) {
        auto* model = dynamic_cast<KRVDirectoryTreeModel*>(tree->model());
        return model ? model->find_by_key(key) : QModelIndex();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("sales/").isValid(); }, 5000));
    tree->expand(index_of("sales/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("sales/2024/").isValid(); }, 5000));
    tree->expand(index_of("sales/2024/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("sales/2024/q1.csv").isValid(); }, 5000));

    // A real click on the key's row.
    const QModelIndex key = index_of("sales/2024/q1.csv");
    tree->scrollTo(key);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(key).center());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tab.preview_manager->widget && tab.preview_manager->widget->df; }, 5000));
    EXPECT_EQ(tab.preview_manager->widget->df->row_count(), 3);
    EXPECT_TRUE(tab.preview_manager->is_visible());

    QPushButton* ok = tab.button_box->button(QDialogButtonBox::Ok);
    ASSERT_TRUE(ok->isEnabled());
    testing::internal::CaptureStdout();
    ok->click();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(printed.contains("S3ConnConf(s3_bucket=scout-samples, s3_keys=[sales/2024/q1.csv]"))
        << printed.toStdString();
    EXPECT_TRUE(printed.contains("node local")) << printed.toStdString();
    EXPECT_FALSE(printed.contains(local_node::LOCAL_TEST_NODE_SECRET_ACCESS_KEY));
    EXPECT_TRUE(prompts->of_kind("error").empty());
}

// Ok on a folder loads the rows of all its CSV files, as many as the tree estimates.
TEST_F(S3WindowRoadTest, OkOnAFolderOpensAWorksheetOfAllItsFiles)
{
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    S3Explorer* s3 = browse_sample_bucket(tab);
    ASSERT_TRUE(s3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(*s3, "sales/").isValid(); }, 5000));
    s3->navigate_tree_view->expand(index_of(*s3, "sales/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(*s3, "sales/2024/").isValid(); }, 5000));

    click(*s3, "sales/2024/");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.preview_manager->widget && tab.preview_manager->widget->df; }, 5000));
    EXPECT_EQ(tab.preview_manager->widget->df->row_count(), 7);
    // The tree's estimate for the folder.
    EXPECT_TRUE(index_of(*s3, "sales/2024/")
                    .siblingAtColumn(KRVDirectoryTreeModel::COLUMN_INDEX_SIZE)
                    .data()
                    .toString()
                    .contains("7 rows"));

    press_ok(tab);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w.worksheets->worksheets().size() == 1 && w.worksheets->pending_reads() == 0; }, 5000));
    WorksheetTab& ws = *w.worksheets->worksheets()[0];
    EXPECT_EQ(ws.table_model->rowCount(), 7);
    EXPECT_EQ(ws.row_count_label->text(), "7 rows");
    EXPECT_TRUE(prompts->of_kind("error").empty());
}

// Ok with a configuration the explorer refuses says why instead of doing nothing.
TEST_F(S3WindowRoadTest, OkWithAConfigurationErrorShowsIt)
{
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    S3Explorer* s3 = browse_sample_bucket(tab);
    ASSERT_TRUE(s3);
    QComboBox* accounts = s3->widget->ui.cloud_config_combo;
    accounts->setCurrentIndex(accounts->count() - 1);  // "I will enter my credentials", none typed
    Q_EMIT accounts->activated(accounts->count() - 1);

    press_ok(tab);

    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg, "Please select or enter AWS access key id");
    EXPECT_TRUE(w.worksheets->worksheets().empty());
}

// A paste into the folder on preview ends that preview and the tree's row count for it: they
// describe the files before the paste. A new click previews the folder as it now is.
TEST_F(S3WindowRoadTest, APasteIntoTheFolderOnPreviewDropsItsPreviewAndRowCount)
{
    ScoutMainWindow& w = open_window();  // seeds the sample bucket
    ExploreTab& tab = *w.explore_tab;
    const QString bucket = node_root() + "/buckets/" + local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET;
    QFile q1(bucket + "/sales/2024/q1.csv");
    ASSERT_TRUE(q1.open(QIODevice::ReadOnly));
    ASSERT_TRUE(QDir().mkpath(bucket + "/incoming"));
    QFile q3(bucket + "/incoming/q3.csv");
    ASSERT_TRUE(q3.open(QIODevice::WriteOnly));
    q3.write(q1.readAll());  // 3 rows, the columns of the folder's files
    q3.close();

    S3Explorer* s3 = browse_sample_bucket(tab);
    ASSERT_TRUE(s3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(*s3, "incoming/").isValid(); }, 5000));
    s3->navigate_tree_view->expand(index_of(*s3, "incoming/"));
    s3->navigate_tree_view->expand(index_of(*s3, "sales/"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return index_of(*s3, "incoming/q3.csv").isValid() && index_of(*s3, "sales/2024/").isValid(); }, 5000));
    click(*s3, "incoming/q3.csv");
    tab._find_action("copy")->trigger();

    const auto rows_in_tree = [&] {
        return index_of(*s3, "sales/2024/").siblingAtColumn(KRVDirectoryTreeModel::COLUMN_INDEX_SIZE).data().toString();
    };
    const auto previewed_rows = [&] {
        const auto& df = tab.preview_manager->widget ? tab.preview_manager->widget->df : nullptr;
        return df ? df->row_count() : -1;
    };
    click(*s3, "sales/2024/");
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewed_rows() == 7; }, 5000));
    ASSERT_TRUE(rows_in_tree().contains("7 rows")) << rows_in_tree().toStdString();
    ASSERT_EQ(tab.preview_manager->estimated_total_rows(), 7);

    const int ended = w.transfer_service->ended_count();
    tab._find_action("paste")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.transfer_service->ended_count() > ended; }, 10000));
    ASSERT_TRUE(QFileInfo::exists(bucket + "/sales/2024/q3.csv")) << w.statusBar()->currentMessage().toStdString();

    EXPECT_EQ(previewed_rows(), -1);
    EXPECT_FALSE(tab.preview_manager->estimated_total_rows());
    EXPECT_FALSE(rows_in_tree().contains("rows")) << rows_in_tree().toStdString();
    // The selection stays: a click previews the folder with the pasted file.
    EXPECT_EQ(tab.selected_key_line_edit->text(), "sales/2024/");
    click(*s3, "sales/2024/");
    ASSERT_TRUE(QTest::qWaitFor([&] { return previewed_rows() == 10; }, 5000));
    EXPECT_TRUE(rows_in_tree().contains("10 rows")) << rows_in_tree().toStdString();
    EXPECT_TRUE(prompts->of_kind("error").empty());
}
