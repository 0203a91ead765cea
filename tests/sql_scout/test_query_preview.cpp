// "Run Query" while earlier queries are still out: the status bar while one is outstanding,
// the superseded query cancelled on the node and its answer dropped, and what the node says
// about the total: its note, and a lower bound the panel shows as one.

#include "sql_explorer_fixture.h"

#include "frame/data_frame.h"
#include "host_interfaces/app_def.h"
#include "scout_base/preview_thread.h"
#include "scout_sample/preview_widget.h"

#include <QComboBox>
#include <QTextCursor>
#include <functional>

using namespace korvanecore;

namespace {

const SelectionStats STATS{.total_size_in_bytes = 5000, .sample_size_in_bytes = 50, .size_per_row = 5.0,
                           .total_rows = 1000};

std::shared_ptr<PreviewResponse> reply(const QString& csv, OPResult op_result = OPResult::ok())
{
    auto r = std::make_shared<PreviewResponse>();
    r->csv_str = csv;
    r->selection_stats = STATS;
    r->op_result = std::move(op_result);
    return r;
}

// A SQLite explorer in front on the Explore tab, its previews held until the test runs them;
// the node answers "select <n>" with the rows 1..n of a column "n".
struct QueryPreviewTest : SqlExplorerTest {
    QueryPreviewTest()
    {
        app.inline_threads->mode = InlineThreadManager::Mode::DEFERRED;
        app.set_node();
        explorer = make_built<SqLiteExplorer>(SQLITE_FORM);
        explorer->display();
        app.state.active_conn_explorer = explorer.get();
        app.api->set_handler("PreviewRequest", [](const RpcRequest& request) -> ScriptedAPIManager::Response {
            const auto conf = std::dynamic_pointer_cast<RelationalConnConf>(std::get<PreviewRequest>(request).conn_conf);
            const int n = conf->sql_query.value_or("").section(' ', 1).toInt();
            QString csv = "n\n";
            for (int i = 1; i <= n; ++i)
                csv += QString::number(i) + "\n";
            return reply(csv);
        });
    }

    void run_query(int rows)
    {
        explorer->sql_query_widget->sql_query_text_edit->setPlainText(QStringLiteral("select %1").arg(rows));
        explorer->sql_query_widget->run_query_button->click();
    }

    InlineThreadManager& threads() { return *app.inline_threads; }
    qint64 shown_rows() const { return tab.shown_df() ? tab.shown_df()->row_count() : -1; }
    QString status() const { return tab.status_texts.value(tab.status_texts.size() - 1, "<none>"); }

    std::unique_ptr<SqLiteExplorer> explorer;
};

}  // namespace

TEST_F(QueryPreviewTest, TheStatusBarSaysAQueryIsOutstandingUntilItsAnswer)
{
    run_query(3);
    ASSERT_EQ(threads().pending(), 1);
    EXPECT_EQ(status(), "Running the query...");

    threads().run(0);
    EXPECT_EQ(status(), "");
    EXPECT_EQ(shown_rows(), 3);
}

TEST_F(QueryPreviewTest, ANewQuerySupersedesTheOutstandingOneWhicheverAnswersFirst)
{
    for (const bool older_first : {true, false}) {
        SCOPED_TRACE(older_first ? "the older answers first" : "the newer answers first");
        const size_t sent = app.api->sent_of<PreviewRequest>().size();
        run_query(1);
        run_query(2);
        ASSERT_EQ(threads().pending(), 2);

        threads().run(older_first ? 0 : 1);
        EXPECT_EQ(app.api->sent_of<PreviewRequest>().size(), sent + 1);
        if (older_first) {
            EXPECT_EQ(status(), "Running the query...") << "the newer one is still out";
            EXPECT_NE(shown_rows(), 1);
        } else {
            EXPECT_EQ(status(), "");
            EXPECT_EQ(shown_rows(), 2);
        }
        threads().run(0);
        EXPECT_EQ(app.api->sent_of<PreviewRequest>().size(), sent + 2) << "each click sends its query";
        EXPECT_EQ(shown_rows(), 2) << "the superseded answer never shows";
        EXPECT_EQ(status(), "");
        EXPECT_TRUE(log.texts(LogLevel::DEBUG).contains("A later query superseded this one. Its preview will not be shown"));
    }
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(QueryPreviewTest, ASupersededQueryIsCancelledOnTheNodeByItsRequestId)
{
    run_query(1);
    ASSERT_EQ(threads().pending(), 1);
    const QString first = static_cast<PreviewThread*>(threads().pending_thread(0))->request_id;
    EXPECT_TRUE(app.api->cancelled_requests().empty()) << "nothing to supersede yet";

    run_query(2);
    ASSERT_EQ(threads().pending(), 2);
    const QString second = static_cast<PreviewThread*>(threads().pending_thread(1))->request_id;
    EXPECT_NE(first, second);
    EXPECT_EQ(app.api->cancelled_requests(), std::vector<QString>{first});

    threads().run(0);
    threads().run(0);
    const auto sent = app.api->sent_of<PreviewRequest>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request_id, first) << "the request carries the id the cancel names";
    EXPECT_EQ(sent[1].request_id, second);

    // Once the latest has answered, a new query supersedes nothing.
    run_query(3);
    EXPECT_EQ(app.api->cancelled_requests(), std::vector<QString>{first});
    threads().run(0);
    EXPECT_EQ(shown_rows(), 3);
}

TEST_F(QueryPreviewTest, ALowerBoundReachesThePanelAsOne)
{
    auto bounded = reply("n\n1\n2\n", OPResult::ok("The query gives at least 1,001 rows"));
    bounded->selection_stats->total_rows = 1001;
    bounded->selection_stats->total_rows_at_least = true;
    app.api->queue_reply("PreviewRequest", bounded);
    run_query(2);
    threads().run(0);
    EXPECT_EQ(tab.preview_manager->estimated_total_rows(), 1001);
    EXPECT_TRUE(tab.preview_manager->total_rows_at_least());
    EXPECT_EQ(tab.preview_manager->widget->ui.read_percentage_app_spin_box->text(), PreviewManager::UNKNOWN_PERCENTAGE);
    EXPECT_EQ(status(), "The query gives at least 1,001 rows");
}

TEST_F(QueryPreviewTest, TheNodesNoteOnAShownAnswerGoesToTheStatusBar)
{
    const QString note = "The total of 10010 rows is the PostgreSQL planner's estimate";
    const struct {
        const char* what;
        OPResult result;
        bool in_front;
        QString status;
        size_t boxes;
    } cases[] = {
        {"a note", OPResult::ok(note), true, note, 0},
        {"no note", OPResult::ok(), true, "", 0},
        {"a failure", OPResult::failed("no such table: t"), true, "", 1},
        {"a note while another kind is in front", OPResult::ok(note), false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->boxes.clear();
        app.state.active_conn_explorer = explorer.get();
        app.api->queue_reply("PreviewRequest", reply("n\n1\n2\n", c.result));
        run_query(2);
        if (!c.in_front)
            app.state.active_conn_explorer = nullptr;
        threads().run(0);
        EXPECT_EQ(status(), c.status);
        ASSERT_EQ(prompts->boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_FALSE(prompts->boxes[0].modal) << "a failed answer's box must not keep the window from closing";
        }
    }
}

// A Run Query that starts no preview shows why and leaves the last preview and its sampling
// (the text and the fields unchanged: an edit ends the preview by itself).
TEST_F(QueryPreviewTest, ARunQueryThatStartsNoPreviewLeavesTheLastPreviewAndItsSampling)
{
    struct Case {
        const char* what;
        std::function<void()> break_it;
        std::function<void()> mend_it;
        QString box;
    };
    const Case cases[] = {
        {"no node", [&] { app.clear_node(); }, [&] { app.set_node(); }, "You must select a cloud node for this operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run_query(3);
        threads().run(0);
        ASSERT_EQ(shown_rows(), 3);
        PreviewWidget& panel = *tab.preview_manager->widget;
        panel.ui.sampling_technique_combobox->setCurrentText("Bottom");
        panel.ui.read_rows_app_line_edit->setText("2");
        prompts->boxes.clear();

        c.break_it();
        explorer->sql_query_widget->run_query_button->click();
        EXPECT_EQ(threads().pending(), 0);
        ASSERT_FALSE(prompts->boxes.empty());
        EXPECT_EQ(prompts->boxes.back().msg, c.box);
        EXPECT_EQ(shown_rows(), 3);
        EXPECT_EQ(tab.view_rows(), 3);
        EXPECT_EQ(panel.ui.sampling_technique_combobox->currentText(), "Bottom");
        EXPECT_EQ(panel.ui.read_rows_app_line_edit->text(), "2");
        EXPECT_EQ(tab.preview_manager->estimated_total_rows(), STATS.total_rows);
        c.mend_it();
    }
}

// The status bar's words on a query belong to its kind: withdrawn when another kind is shown
// (as the tab does), not brought back by an answer that arrives meanwhile, said again when the
// kind comes back while the query still runs.
TEST_F(QueryPreviewTest, TheQuerysStatusBelongsToItsKind)
{
    const QString note = "The total of 10010 rows is the PostgreSQL planner's estimate";
    run_query(2);
    ASSERT_EQ(status(), "Running the query...");

    // Another kind shown.
    explorer->withdraw_status();
    explorer->hide();
    app.state.active_conn_explorer = nullptr;
    EXPECT_EQ(status(), "");
    tab.status_texts << "Another kind's message";

    // Back while it runs.
    explorer->display();
    app.state.active_conn_explorer = explorer.get();
    EXPECT_EQ(status(), "Running the query...");

    // Away again; the answer, with a note, arrives meanwhile.
    explorer->withdraw_status();
    explorer->hide();
    app.state.active_conn_explorer = nullptr;
    tab.status_texts << "Another kind's message";
    app.api->queue_reply("PreviewRequest", reply("n\n1\n2\n", OPResult::ok(note)));
    threads().run(0);
    EXPECT_EQ(status(), "Another kind's message");
    explorer->display();
    EXPECT_EQ(status(), "Another kind's message");
}

// Ok loads what is on show: an edit of the query text or of any connection field ends the
// preview, whose rows and sampling rows belonged to the source before, and supersedes a query
// still running. The technique on show stays the user's choice.
TEST_F(QueryPreviewTest, AnEditOfTheTextOrAFieldEndsThePreviewAndItsRows)
{
    QLineEdit* db_file = edit_of(*explorer, "db_file_path");
    ASSERT_TRUE(db_file);
    struct Case {
        const char* what;
        std::function<void()> edit;
        QString query;    // the query a load answers afterwards
        QString db_file;  // and its database
    };
    const Case cases[] = {
        {"the whole text replaced", [&] { explorer->sql_query_widget->sql_query_text_edit->setPlainText("select 5000"); },
         "select 5000", SQLITE_FORM["db_file_path"]},
        {"one character typed", [&] { explorer->sql_query_widget->sql_query_text_edit->insertPlainText("0"); },
         "select 30", SQLITE_FORM["db_file_path"]},
        {"the database field", [&] { db_file->setText("/home/ubuntu/databases/other.db"); }, "select 3",
         "/home/ubuntu/databases/other.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db_file->setText(SQLITE_FORM["db_file_path"]);
        run_query(3);
        threads().run(0);
        ASSERT_EQ(shown_rows(), 3);
        PreviewWidget& panel = *tab.preview_manager->widget;
        panel.ui.sampling_technique_combobox->setCurrentText("Bottom");
        panel.ui.read_rows_app_line_edit->setText("2");
        QTextCursor end = explorer->sql_query_widget->sql_query_text_edit->textCursor();
        end.movePosition(QTextCursor::End);
        explorer->sql_query_widget->sql_query_text_edit->setTextCursor(end);

        c.edit();
        EXPECT_EQ(shown_rows(), -1);
        EXPECT_EQ(tab.view_rows(), 0) << "no rows of the text before stay on show";
        EXPECT_EQ(panel.ui.read_rows_app_line_edit->text(), "1,000");
        EXPECT_EQ(panel.ui.sampling_technique_combobox->currentText(), "Bottom");
        EXPECT_FALSE(tab.preview_manager->estimated_total_rows());
        const auto settings = tab.preview_manager->get_selected_sampling_settings();
        EXPECT_EQ(settings->sampling_technique, "Bottom");
        EXPECT_EQ(settings->sample_size_app, 1000);
        const auto [conf, error] = explorer->get_conn_conf();
        ASSERT_FALSE(error);
        const auto* database = dynamic_cast<const RelationalConnConf*>(conf.get());
        ASSERT_TRUE(database);
        EXPECT_EQ(database->sql_query, c.query);
        EXPECT_EQ(database->value("db_file_path"), c.db_file);
    }
}

TEST_F(QueryPreviewTest, AnEditWhileAQueryRunsCancelsItAndDropsItsAnswer)
{
    run_query(3);
    ASSERT_EQ(threads().pending(), 1);
    const QString request = static_cast<PreviewThread*>(threads().pending_thread(0))->request_id;
    ASSERT_EQ(status(), "Running the query...");

    explorer->sql_query_widget->sql_query_text_edit->insertPlainText(" ");
    EXPECT_EQ(app.api->cancelled_requests(), std::vector<QString>{request});
    EXPECT_EQ(status(), "");

    threads().run(0);
    EXPECT_EQ(shown_rows(), -1) << "the answer of the text before the edit never shows";
    EXPECT_EQ(status(), "");

    // An invalid field ends the preview too; Run Query then says why and starts nothing.
    run_query(2);
    threads().run(0);
    ASSERT_EQ(shown_rows(), 2);
    prompts->boxes.clear();
    edit_of(*explorer, "db_file_path")->setText("");
    EXPECT_EQ(tab.view_rows(), 0);
    explorer->sql_query_widget->run_query_button->click();
    EXPECT_EQ(threads().pending(), 0);
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].msg, "Database File field is not valid.\nError: A value is required");
}
