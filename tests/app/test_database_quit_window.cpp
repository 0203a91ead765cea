// Leaving the application while a database query runs on the local test node: the status bar
// says a query is out, and closing the window does not wait for the query.

#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "sql_scout/relational_explorer.h"
#include "sql_scout/relational_widget.h"
#include "sql_scout/sql_query_widget.h"
#include "tests/app/main_window_fixture.h"

#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <thread>

using namespace korvanecore;

TEST_F(MainWindowTest, ClosingTheWindowDuringASlowQueryDoesNotWaitForIt)
{
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    const auto items = tab.conn_type_list_widget->findItems(KRVConnNames::get_name(KRVConn::SQLITE), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    tab.conn_type_list_widget->setCurrentItem(items[0]);
    auto* explorer = dynamic_cast<RelationalExplorer*>(w.state.active_conn_explorer);
    ASSERT_TRUE(explorer);
    QTest::keyClicks(explorer->widget->ui->dynamic_field_line_edits[0], "/home/ubuntu/databases/sample.db");
    // Minutes of work for SQLite, and no row before the end.
    explorer->sql_query_widget->sql_query_text_edit->setPlainText(
        "with recursive c(x) as (select 1 union all select x + 1 from c where x < 4000000000) select max(x) from c");

    // Without a cloud account the user is asked twice: set one up, then use the local test node.
    prompts->answers = {QMessageBox::Yes, QMessageBox::Yes};
    QTest::mouseClick(explorer->sql_query_widget->run_query_button, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QString("Running the query..."), 10000);
    QTest::qWait(500);  // the statement is under way on the node
    EXPECT_EQ(status(), "Running the query...");
    EXPECT_TRUE(prompts->of_kind("error").empty());

    const auto start = std::chrono::steady_clock::now();
    window.reset();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 2.0) << "closing waited for the query";
}
