// The configuration built from the form and the editor, the one error box of an invalid form,
// and "Run Query" previewing the editor's query.

#include "sql_explorer_fixture.h"

#include "frame/data_frame.h"

using namespace korvanecore;
using sql_test::ScriptedConnConf;

namespace {

using ScriptedExplorer = DatabaseExplorer<ScriptedConnConf, KRVConn::CUSTOM_DB>;
using CollidingExplorer = DatabaseExplorer<sql_test::CollidingConnConf, KRVConn::CUSTOM_DB>;

// Scripts the shared result that ScriptedConnConf's validator returns: first is the field, second
// the error text. The destructor clears both, so later cases and tests see a validation that
// passes.
struct ScriptedValidation {
    ScriptedValidation(const std::optional<QString>& field, const std::optional<QString>& error)
    {
        sql_test::scripted_validation().first = field;
        sql_test::scripted_validation().second = error;
    }
    ~ScriptedValidation()
    {
        sql_test::scripted_validation().first.reset();
        sql_test::scripted_validation().second.reset();
    }
};

}  // namespace

// What validate() reports, and the message and box that get_conn_conf() makes of it.
TEST_F(SqlExplorerTest, AnInvalidFormGivesOneBoxNamingTheFieldAndKeepsTheConfiguration)
{
    // The message uses the field's visible name when it is non-empty. Otherwise it uses the raw
    // name, even for fields without form metadata or not in the class. A hidden field still uses
    // its visible name. With no field, "The connection is not valid." is used. An empty error text
    // passes.
    const struct {
        const char* what;
        std::optional<QString> field;  // what validate() reports
        std::optional<QString> error;
        std::optional<QString> message;  // absent: valid
    } cases[] = {
        {"valid", std::nullopt, std::nullopt, std::nullopt},
        {"empty error text counts as valid", "alpha", "", std::nullopt},
        {"field with a visible name", "alpha", "Too short", "Alpha field is not valid.\nError: Too short"},
        {"empty visible name", "nameless", "Bad", "nameless field is not valid.\nError: Bad"},
        {"field without form metadata", "no_ui", "Bad", "no_ui field is not valid.\nError: Bad"},
        {"not a field of the class", "ghost", "Bad", "ghost field is not valid.\nError: Bad"},
        {"field not displayed", "hidden", "Bad", "Hidden Field field is not valid.\nError: Bad"},
        {"error without a field", std::nullopt, "Bad", "The connection is not valid.\nError: Bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorded boxes are cleared so each case counts only its own box.
        prompts->boxes.clear();
        // "alpha" is filled so the field rules pass and only the scripted result decides.
        auto explorer = make_built<ScriptedExplorer>({{"alpha", "a"}});
        const auto before = explorer->conn_conf;
        // It lives until the end of the loop body, so the scripted result is cleared after each
        // case.
        ScriptedValidation scripted(c.field, c.error);

        const auto [conf, error] = explorer->get_conn_conf();
        EXPECT_EQ(error, c.message);
        if (c.message) {
            EXPECT_FALSE(conf);
            EXPECT_EQ(explorer->conn_conf, before);
            ASSERT_EQ(prompts->boxes.size(), 1u);
            EXPECT_EQ(prompts->boxes[0].kind, "error");
            EXPECT_EQ(prompts->boxes[0].msg, *c.message);
            EXPECT_TRUE(prompts->boxes[0].user_error);
            EXPECT_FALSE(prompts->boxes[0].details);
            EXPECT_FALSE(prompts->boxes[0].title);
            // update_conn_conf hands back the validator's unformatted error, which must match what
            // was scripted.
            const auto [visible_name, raw_error] = explorer->update_conn_conf();
            EXPECT_EQ(raw_error, c.error);
        } else {
            EXPECT_TRUE(prompts->boxes.empty());
            ASSERT_TRUE(conf);
            // A valid call replaces conn_conf with a new object, which is also the one returned.
            EXPECT_NE(conf, before);
            EXPECT_EQ(conf, explorer->conn_conf);
        }
    }
}

TEST_F(SqlExplorerTest, FormTextsAndQueryTravelAsTyped)
{
    const QString query = "  select *\n  from t\n\twhere x = ' a '  \n";
    // The spaces around the host, the empty password and the query's indentation and trailing
    // blanks must all reach the configuration unchanged.
    auto explorer = make_built<PostgreSQLExplorer>(
        {{"host", " db.local "}, {"port", "5432"}, {"database", "shop"}, {"user", "ann"}, {"password", ""}}, query);
    const auto [conf, error] = explorer->get_conn_conf();
    ASSERT_FALSE(error) << error->toStdString();
    const auto pg = std::dynamic_pointer_cast<PostgreSQLConnConf>(conf);
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->values(), (QMap<QString, QString>{{"host", " db.local "},
                                                     {"port", "5432"},
                                                     {"database", "shop"},
                                                     {"user", "ann"},
                                                     {"password", ""}}));
    EXPECT_EQ(pg->sql_query, query);
    // The fixture's task is a LOAD and no destination was typed, so no target table is set.
    EXPECT_FALSE(pg->target_table_name);
}

TEST_F(SqlExplorerTest, DestinationTableIsCopiedWhenFilledAndOnlyWithAValidForm)
{
    auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM);
    explorer->display();  // a load: the destination row is hidden
    // The destination is typed while its row is hidden, and it is still copied.
    explorer->widget->ui->target_table_line_edit->setText("orders_copy");
    auto [conf, error] = explorer->get_conn_conf();
    ASSERT_TRUE(conf);
    EXPECT_EQ(std::dynamic_pointer_cast<RelationalConnConf>(conf)->target_table_name, "orders_copy");

    explorer->widget->ui->target_table_line_edit->setText("other");
    edit_of(*explorer, "db_file_path")->setText("");
    std::tie(conf, error) = explorer->get_conn_conf();
    EXPECT_EQ(error, "Database File field is not valid.\nError: A value is required");
    // The invalid call leaves conn_conf as it was, so the target is still "orders_copy", not
    // "other".
    EXPECT_EQ(explorer->conn_conf->target_table_name, "orders_copy");
}

TEST_F(SqlExplorerTest, ASaveStillSendsTheHiddenQueryAndItsTimedTable)
{
    task = std::make_shared<ExploreTask>(ExploreMode::SAVE);
    auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM);
    // The SAVE task is given before display(), which then hides the query editor box.
    explorer->update_explore_task(task);
    explorer->display();
    ASSERT_TRUE(explorer->sql_query_widget_box->isHidden());
    const auto [conf, error] = explorer->get_conn_conf();
    ASSERT_TRUE(conf);
    const auto sqlite = std::dynamic_pointer_cast<SqLiteConnConf>(conf);
    EXPECT_EQ(sqlite->sql_query, explorer->get_sample_sql());
    EXPECT_TRUE(sqlite->target_table_name->startsWith("table_"));
    // The generated name is "table_" plus a suffix; its length must equal that of the fixed
    // example string.
    EXPECT_EQ(sqlite->target_table_name->size(), QString("table_240305_140709").size());
}

TEST_F(SqlExplorerTest, EachValidCallBuildsAFreshConfiguration)
{
    auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM);
    // Changing the first result's sampling must not reach the second, which is built from scratch.
    const auto first = explorer->get_conn_conf().first;
    first->sampling_method = "RANDOM";
    first->sample_size = 5;
    const auto second = explorer->get_conn_conf().first;
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    EXPECT_EQ(explorer->conn_conf, second);
    EXPECT_FALSE(second->sampling_method);
    EXPECT_FALSE(second->sample_size);
    EXPECT_EQ(first->sampling_method, "RANDOM");
}

TEST_F(SqlExplorerTest, AFieldNamedLikeAConstructionArgumentIsAProgrammingError)
{
    auto explorer = make_built<CollidingExplorer>({{"sql_query", "x"}});
    const auto before = explorer->conn_conf;
    // The exception leaves conn_conf untouched and shows no box.
    EXPECT_THROW(explorer->get_conn_conf(), std::invalid_argument);
    EXPECT_EQ(explorer->conn_conf, before);
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(SqlExplorerTest, RunQueryPreviewsTheEditorsQuery)
{
    app.set_node();
    app.state.active_conn_explorer = nullptr;
    auto reply = std::make_shared<PreviewResponse>();
    reply->csv_str = "id,name\n1,a\n2,b\n";
    reply->selection_stats = SelectionStats{.total_size_in_bytes = 30, .sample_size_in_bytes = 20,
                                            .size_per_row = 10, .total_rows = 2};
    // The one reply is queued for the single PreviewRequest the click should send.
    app.api->queue_reply("PreviewRequest", reply);

    const QString query = "select id, name\nfrom people ";
    auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM, query);
    // The test makes this explorer the active explorer before the click.
    app.state.active_conn_explorer = explorer.get();
    explorer->display();
    explorer->sql_query_widget->run_query_button->click();

    EXPECT_TRUE(log.texts(LogLevel::DEBUG).contains("Query: " + query));
    const auto previews = app.api->sent_of<PreviewRequest>();
    ASSERT_EQ(previews.size(), 1u);
    const auto sent = std::dynamic_pointer_cast<SqLiteConnConf>(previews[0].conn_conf);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->sql_query, query);
    EXPECT_EQ(sent->value("db_file_path"), SQLITE_FORM["db_file_path"]);
    // The preview carries sampling "TOP" and size 1000, although the form sets neither.
    EXPECT_EQ(sent->sampling_method, "TOP");
    EXPECT_EQ(sent->sample_size, 1000);
    ASSERT_TRUE(tab.shown_df());
    // The CSV's two data lines become two rows in the dataframe the tab shows.
    EXPECT_EQ(tab.shown_df()->row_count(), 2);
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(SqlExplorerTest, RunQueryWithAnInvalidFormShowsOneBoxAndSendsNothing)
{
    app.set_node();
    // No fields are filled, so the required database file is missing.
    auto explorer = make_built<SqLiteExplorer>();
    app.state.active_conn_explorer = explorer.get();
    explorer->sql_query_widget->run_query_button->click();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].msg, "Database File field is not valid.\nError: A value is required");
    EXPECT_TRUE(prompts->boxes[0].user_error);
    EXPECT_TRUE(app.api->sent().empty());
}

TEST_F(SqlExplorerTest, RunQueryWithAnEmptyEditorAndTwoClicksStartsTwoPreviews)
{
    app.set_node();
    auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM, "");
    app.state.active_conn_explorer = explorer.get();
    explorer->sql_query_widget->run_query_button->click();
    explorer->sql_query_widget->run_query_button->click();
    // An empty editor still logs "Query: " and sends a preview on each click. The button is
    // enabled again afterwards.
    EXPECT_EQ(log.texts(LogLevel::DEBUG).count("Query: "), 2);
    EXPECT_EQ(app.api->sent_of<PreviewRequest>().size(), 2u);
    EXPECT_TRUE(explorer->sql_query_widget->run_query_button->isEnabled());
}

TEST_F(SqlExplorerTest, RunQueryWithoutANodeSaysSo)
{
    // set_node is not called here, so the click is refused with the node message and nothing is
    // sent.
    auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM);
    explorer->sql_query_widget->run_query_button->click();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].msg, "You must select a cloud node for this operation");
    EXPECT_TRUE(app.api->sent().empty());
}
