#pragma once
// The application window with its Explore tab at hand: picking kinds, finding and opening rows
// of a tree, browsing a bucket, typing a key, pressing Ok, and the answers the tab gave.

#include "app/worksheet_desk.h"
#include "bucket_scout/s3_explorer.h"
#include "scout_base/explore_result.h"
#include "scout_base/navigate_tree_explorer.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "scout_sample/preview_manager.h"
#include "scout_sample/preview_widget.h"
#include "sql_scout/relational_explorer.h"
#include "sql_scout/relational_widget.h"
#include "sql_scout/sql_query_widget.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/wait_for.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPushButton>
#include <QTreeView>

#include <memory>
#include <vector>

class ExploreWindowTest : public MainWindowTest {
protected:
    ExploreTab& tab() { return *window->explore_tab; }
    WorksheetDesk& desk() { return *window->worksheets; }
    QLineEdit* key_field() { return tab().selected_key_line_edit; }
    PreviewManager& preview() { return *tab().preview_manager; }

    void SetUp() override
    {
        open_window();
        _answers = window->state.signals.connect_to_on_explore_task_finished(
            [this](std::shared_ptr<ExploreTask>, std::shared_ptr<ExploreResult> result) { answers.push_back(result); });
    }

    void pick(korvanecore::KRVConn kind)
    {
        for (int row = 0; row < tab().conn_type_list_widget->count(); ++row) {
            QListWidgetItem* item = tab().conn_type_list_widget->item(row);
            if (item->data(Qt::UserRole).toInt() == static_cast<int>(kind)) {
                tab().conn_type_list_widget->setCurrentItem(item);
                return;
            }
        }
        ADD_FAILURE() << "kind not listed";
    }

    // SQLite on show, its form on the sample database and its query on the customers.
    RelationalExplorer* show_sqlite()
    {
        pick(korvanecore::KRVConn::SQLITE);
        auto* sqlite = dynamic_cast<RelationalExplorer*>(window->state.active_conn_explorer);
        EXPECT_TRUE(sqlite);
        if (!sqlite)
            return nullptr;
        for (QLineEdit* edit : sqlite->widget->ui->dynamic_field_line_edits)
            edit->setText("/home/ubuntu/databases/sample.db");
        sqlite->sql_query_widget->sql_query_text_edit->setPlainText("select * from customers");
        return sqlite;
    }

    static QModelIndex index_of(const NavigateTreeExplorer& explorer, const QString& key)
    {
        auto* model = dynamic_cast<KRVDirectoryTreeModel*>(explorer.navigate_tree_view->model());
        return model ? model->find_by_key(key) : QModelIndex();
    }

    // Opens the folder's row and waits until `child` is listed in it.
    static bool open_folder(const NavigateTreeExplorer& explorer, const QString& folder, const QString& child)
    {
        if (!QTest::qWaitFor([&] { return index_of(explorer, folder).isValid(); }, 5000))
            return false;
        explorer.navigate_tree_view->expand(index_of(explorer, folder));
        return QTest::qWaitFor([&] { return index_of(explorer, child).isValid(); }, 5000);
    }

    // Loads the buckets and browses `bucket`.
    void browse(S3Explorer& s3, const QString& bucket)
    {
        QComboBox* buckets = s3.widget->ui.bucket_combo;
        buckets->setCurrentIndex(buckets->findText(S3Explorer::LOAD_BUCKETS));
        ASSERT_TRUE(QTest::qWaitFor([&] { return buckets->findText(bucket) > 0; }, 5000));
        buckets->setCurrentIndex(buckets->findText(bucket));
        s3.widget->ui.browse_bucket_button->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return s3.last_browsed_bucket == bucket.toLower(); }, 5000));
    }

    // Clicks the row and waits for its preview.
    void click_and_preview(const NavigateTreeExplorer& explorer, const QString& key)
    {
        Q_EMIT explorer.navigate_tree_view->clicked(index_of(explorer, key));
        ASSERT_TRUE(QTest::qWaitFor([&] { return preview().widget && preview().widget->df; }, 5000));
        ASSERT_TRUE(preview().estimated_total_rows());
    }

    // Writes a file, making the folders above it.
    static void write(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    void type_key(const QString& key)
    {
        key_field()->setFocus();
        key_field()->selectAll();
        QTest::keyClick(key_field(), Qt::Key_Backspace);
        QTest::keyClicks(key_field(), key);
        ASSERT_EQ(key_field()->text(), key);
    }

    // Ok, with what it printed kept in `printed`.
    void press_ok()
    {
        testing::internal::CaptureStdout();
        tab().button_box->button(QDialogButtonBox::Ok)->click();
        printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    }

    void wait_for_reads() { ASSERT_EVENTUALLY(desk().pending_reads() == 0, 5000); }

    // The explore tab back in front after a worksheet opened.
    void back_to_explore() { window->tabs->setCurrentIndex(0); }

    std::vector<std::shared_ptr<ExploreResult>> answers;
    QString printed;

private:
    Subscription _answers;
};
