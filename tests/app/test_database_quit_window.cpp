// Leaving the application while a database query runs on the local test node: the status bar
// says a query is out, closing the window does not wait for the query, and the query no longer
// runs on its server. A query superseded by a new Run Query stops on its server at once, and the
// window still closes after a query reached its time limit.

#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "sql_scout/relational_explorer.h"
#include "sql_scout/relational_widget.h"
#include "sql_scout/sql_query_widget.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/showing_prompts.h"
#include "tests/support/wait_for.h"
#include "tests/local_node/test_databases.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTimer>
#include <QWindow>

#include <chrono>

using namespace korvanecore;
using local_node::SqlFlavour;

namespace {

class DatabaseQuitWindowTest : public MainWindowTest, public ::testing::WithParamInterface<SqlFlavour> {
protected:
    void SetUp() override
    {
        if (GetParam() == SqlFlavour::SQLITE)
            return;
        server = server_from_environment(GetParam());
        if (!server) {
            if (servers_required())
                FAIL() << missing_server_text(GetParam()).toStdString();
            GTEST_SKIP() << missing_server_text(GetParam()).toStdString();
        }
    }

    // The kind, its form and a query that runs for minutes without giving a row, its one column
    // named `marker`.
    struct Road {
        KRVConn kind;
        QMap<QString, QString> fields;
        QString query;
    };
    Road road(const QString& marker = "left_by_quitting") const
    {
        if (GetParam() == SqlFlavour::SQLITE)
            return {KRVConn::SQLITE,
                    {{"db_file_path", "/home/ubuntu/databases/sample.db"}},
                    "with recursive c(x) as (select 1 union all select x + 1 from c where x < 4000000000) "
                    "select max(x) as " + marker + " from c"};
        const QMap<QString, QString> fields{{"host", server->host},
                                            {"port", QString::number(server->port)},
                                            {"database", server->database},
                                            {"user", server->user},
                                            {"password", server->password}};
        if (GetParam() == SqlFlavour::POSTGRESQL)
            return {KRVConn::POSTGRESQL, fields, "select pg_sleep(600) as " + marker};
        return {KRVConn::MYSQL, fields, "select sleep(600) as " + marker};
    }

    // Opens the window on the road's kind with its form filled; the SQL panel holds its query.
    RelationalExplorer* open_on(const Road& r)
    {
        ScoutMainWindow& w = open_window();
        ExploreTab& tab = *w.explore_tab;
        const auto items = tab.conn_type_list_widget->findItems(KRVConnNames::get_name(r.kind), Qt::MatchExactly);
        EXPECT_EQ(items.size(), 1);
        if (items.size() != 1)
            return nullptr;
        tab.conn_type_list_widget->setCurrentItem(items[0]);
        auto* explorer = dynamic_cast<RelationalExplorer*>(w.state.active_conn_explorer);
        EXPECT_TRUE(explorer);
        if (!explorer)
            return nullptr;
        for (QLineEdit* edit : explorer->widget->ui->dynamic_field_line_edits) {
            const QString field = edit->property("field_name").toString();
            if (r.fields.contains(field))
                edit->setText(r.fields[field]);
        }
        explorer->sql_query_widget->sql_query_text_edit->setPlainText(r.query);
        return explorer;
    }

    // The server's statements that hold `marker`, from a connection of the test's own.
    int running_on_server(const QString& marker = "left_by_quitting") const
    {
        const QString name = "quit-watch";
        int count = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(local_node::qt_driver_name(GetParam()), name);
            db.setHostName(server->host);
            db.setPort(server->port);
            db.setDatabaseName(server->database);
            db.setUserName(server->user);
            db.setPassword(server->password);
            QSqlQuery query(db);
            const QString sql = GetParam() == SqlFlavour::POSTGRESQL
                                    ? "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> "
                                      "pg_backend_pid() AND query LIKE '%" + marker + "%'"
                                    : "SELECT count(*) FROM information_schema.processlist WHERE command = 'Query' "
                                      "AND id <> CONNECTION_ID() AND info LIKE '%" + marker + "%'";
            if (db.open() && query.exec(sql) && query.next())
                count = query.value(0).toInt();
            else
                ADD_FAILURE() << query.lastError().text().toStdString() << db.lastError().text().toStdString();
            query = QSqlQuery();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return count;
    }

    std::optional<local_node::SqlTarget> server;
};

}  // namespace

TEST_P(DatabaseQuitWindowTest, ClosingTheWindowDuringASlowQueryDoesNotWaitForIt)
{
    RelationalExplorer* explorer = open_on(road());
    ASSERT_TRUE(explorer);

    // Without a cloud account the user is asked twice: set one up, then use the local test node.
    prompts->answers = {QMessageBox::Yes, QMessageBox::Yes};
    QTest::mouseClick(explorer->sql_query_widget->run_query_button, Qt::LeftButton);
    ASSERT_EVENTUALLY(status() == "Running the query...", 10000);
    if (server) {
        ASSERT_EVENTUALLY(running_on_server() == 1, 10000);
    } else {
        QTest::qWait(500);  // the statement is under way on the node
    }
    EXPECT_EQ(status(), "Running the query...");
    EXPECT_TRUE(prompts->of_kind("error").empty());

    const auto start = std::chrono::steady_clock::now();
    window.reset();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 2.0) << "closing waited for the query";
    if (server) {
        ASSERT_EVENTUALLY(running_on_server() == 0, 1000);
    }
}

TEST_P(DatabaseQuitWindowTest, ASupersededQueryStopsOnItsServerAtOnce)
{
    RelationalExplorer* explorer = open_on(road("superseded_query"));
    ASSERT_TRUE(explorer);
    prompts->answers = {QMessageBox::Yes, QMessageBox::Yes};
    QTest::mouseClick(explorer->sql_query_widget->run_query_button, Qt::LeftButton);
    if (server) {
        ASSERT_EVENTUALLY(running_on_server("superseded_query") == 1, 10000);
    } else {
        QTest::qWait(500);  // the statement is under way on the node
    }

    explorer->sql_query_widget->sql_query_text_edit->setPlainText(road("superseding_query").query);
    QTest::mouseClick(explorer->sql_query_widget->run_query_button, Qt::LeftButton);
    if (server) {
        ASSERT_EVENTUALLY(running_on_server("superseded_query") == 0, 2000);
        ASSERT_EVENTUALLY(running_on_server("superseding_query") == 1, 10000);
    }
    EXPECT_EQ(status(), "Running the query...");
    EXPECT_TRUE(prompts->of_kind("error").empty()) << "the superseded query's end is not shown";
}

TEST_P(DatabaseQuitWindowTest, TheWindowClosesWhileTheBoxOfAQueryPastItsLimitIsOpen)
{
    auto showing = std::make_shared<ShowingPrompts>();
    showing->answers = {QMessageBox::Yes, QMessageBox::Yes};
    MsgBox::set_presenter(showing);
    RelationalExplorer* explorer = open_on(road());
    ASSERT_TRUE(explorer);
    ScoutMainWindow& w = *window;
    std::static_pointer_cast<local_node::LocalTestNodeAPIManager>(w.node_api)->set_statement_time_limit_seconds(1);
    QTest::mouseClick(explorer->sql_query_widget->run_query_button, Qt::LeftButton);
    QTest::mouseClick(explorer->sql_query_widget->run_query_button, Qt::LeftButton);  // supersedes the first

    // Once the second one's box is open, the window system asks the window to close.
    CloseWhenABoxShows closer(w, 50);
    ASSERT_EVENTUALLY(closer.asked, 10000);
    EXPECT_TRUE(closer.closed) << "the close request was dropped";
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(showing->of_kind("error").size(), 1u);
    EXPECT_TRUE(showing->of_kind("error")[0].msg.contains("did not finish within 1 s"))
        << showing->of_kind("error")[0].msg.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Databases, DatabaseQuitWindowTest, SCOUT_ALL_FLAVOURS);

// A connection test, or a query's connection attempt, that waits on a server which never answers
// is not waited for either: it is left to end with the process.
TEST_F(MainWindowTest, ClosingTheWindowDuringAConnectionAttemptDoesNotWaitForIt)
{
    const struct {
        const char* name;
        bool query;
    } cases[] = {{"Test connection", false}, {"Run Query", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer silent;  // takes the connection and never answers
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        ScoutMainWindow& w = open_window();
        ExploreTab& tab = *w.explore_tab;
        const auto items =
            tab.conn_type_list_widget->findItems(KRVConnNames::get_name(KRVConn::POSTGRESQL), Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1);
        tab.conn_type_list_widget->setCurrentItem(items[0]);
        auto* explorer = dynamic_cast<RelationalExplorer*>(w.state.active_conn_explorer);
        ASSERT_TRUE(explorer);
        const QMap<QString, QString> fields{{"host", "127.0.0.1"},
                                            {"port", QString::number(silent.serverPort())},
                                            {"database", "scout"},
                                            {"user", "scout"},
                                            {"password", "secret"}};
        for (QLineEdit* edit : explorer->widget->ui->dynamic_field_line_edits) {
            const QString field = edit->property("field_name").toString();
            if (fields.contains(field))
                edit->setText(fields[field]);
        }
        explorer->sql_query_widget->sql_query_text_edit->setPlainText("select 1 as answer");
        prompts->answers = {QMessageBox::Yes, QMessageBox::Yes};
        QPushButton* button =
            c.query ? explorer->sql_query_widget->run_query_button : explorer->widget->ui->test_connection_button;
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EVENTUALLY(silent.hasPendingConnections() || silent.waitForNewConnection(0), 5000);
        QTest::qWait(100);
        if (c.query)
            EXPECT_EQ(status(), "Running the query...");
        else
            EXPECT_FALSE(button->isEnabled()) << "the test still waits on the server";
        EXPECT_TRUE(prompts->of_kind("error").empty());

        const int left_before = ThreadManager::left_running();
        const auto start = std::chrono::steady_clock::now();
        window.reset();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, 2.0) << "closing waited for the connection attempt";
        // The process then ends without its exit handlers, which would destroy what the attempt reads.
        EXPECT_EQ(ThreadManager::left_running(), left_before + 1) << "the attempt is not left to end with the process";
    }
}
