// The SQLite road in the application window: the seeded sample database, a connection test and
// a query preview answered by the local test node, as a user clicks them.

#include "host_interfaces/common_widgets.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "scout_sample/preview_manager.h"
#include "scout_sample/preview_widget.h"
#include "sql_scout/relational_explorer.h"
#include "sql_scout/relational_widget.h"
#include "sql_scout/sql_query_widget.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/wait_for.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

using namespace korvanecore;

TEST_F(MainWindowTest, TheSampleSQLiteDatabaseIsTestedAndPreviewedThroughTheNode)
{
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    const auto items = tab.conn_type_list_widget->findItems(KRVConnNames::get_name(KRVConn::SQLITE), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    tab.conn_type_list_widget->setCurrentItem(items[0]);
    auto* explorer = dynamic_cast<RelationalExplorer*>(w.state.active_conn_explorer);
    ASSERT_TRUE(explorer);
    ASSERT_EQ(explorer->widget->ui->dynamic_field_line_edits.size(), 1);
    QLineEdit* path = explorer->widget->ui->dynamic_field_line_edits[0];
    EXPECT_EQ(path->placeholderText(), "/home/ubuntu/databases/sample.db") << "the tip names the seeded database";
    QTest::keyClicks(path, "/home/ubuntu/databases/sample.db");

    // Without a cloud account the user is asked twice: set one up, then use the local test node.
    prompts->answers = {QMessageBox::Yes, QMessageBox::Yes};
    QPushButton* test_button = explorer->widget->ui->test_connection_button;
    QTest::mouseClick(test_button, Qt::LeftButton);
    ASSERT_EVENTUALLY(prompts->of_kind("information").size() + prompts->of_kind("error").size() == 1u, 10000);
    ASSERT_EQ(prompts->of_kind("information").size(), 1u) << prompts->boxes.back().msg.toStdString();
    EXPECT_EQ(prompts->of_kind("information")[0].msg, "Connection Successful.");
    EXPECT_TRUE(test_button->isEnabled());

    // The sample query names a table the database does not have: the database says so.
    prompts->boxes.clear();
    QPushButton* run_query = explorer->sql_query_widget->run_query_button;
    QTest::mouseClick(run_query, Qt::LeftButton);
    ASSERT_EVENTUALLY(prompts->boxes.size() == 1u, 10000);
    EXPECT_EQ(prompts->boxes[0].kind, "error");
    EXPECT_TRUE(prompts->boxes[0].msg.contains("no such table: table1")) << prompts->boxes[0].msg.toStdString();

    explorer->sql_query_widget->sql_query_text_edit->setPlainText("select * \nfrom orders \nlimit 1000");
    QTest::mouseClick(run_query, Qt::LeftButton);
    ASSERT_EVENTUALLY(tab.preview_manager->widget && tab.preview_manager->widget->ui.table_view->model() &&
                                 tab.preview_manager->widget->ui.table_view->model()->rowCount() > 0,
                             10000);
    QTableView* table = tab.preview_manager->widget->ui.table_view;
    EXPECT_TRUE(table->isVisible());
    EXPECT_EQ(table->model()->rowCount(), 1000);
    EXPECT_EQ(table->model()->headerData(0, Qt::Horizontal).toString(), "order_id");
    EXPECT_EQ(prompts->boxes.size(), 1u) << "no further box";
}
