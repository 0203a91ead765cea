// The twelve database kinds: their kind, configuration class and sample query, and how the
// base builds, shows and hides their two boxes.

#include "sql_explorer_fixture.h"

#include "scout_sample/preview_manager.h"

#include <QApplication>
#include <QBoxLayout>

#include <functional>

using namespace korvanecore;

namespace {

// A Kind row holds the facts expected of one explorer class, checked through its base-class
// interface.
struct Kind {
    QString class_name;
    KRVConn conn_type;
    QString conf_class;
    QString sample;       // without arguments
    QString sample_50;    // table "t", 50 rows
};

// These are four sample shapes shared by several kinds. PLAIN_T has no row limit, so for those
// kinds the row count leaves the text unchanged.
const QString LOWER = "select * \nfrom table1 \n-- where col1 > 1 and col2 > 2 \nlimit 1000";
const QString LOWER_50 = "select * \nfrom t \n-- where col1 > 1 and col2 > 2 \nlimit 50";
const QString UPPER_50 = "SELECT * \nFROM t \n-- WHERE col1 > 1 AND col2 > 2 \nLIMIT 50";
// The doubled space after SELECT and the trailing spaces are part of the expected text.
const QString PLAIN_T = "SELECT  * \nFROM t  ";

// There are twelve rows, and the makers map below must have one factory per row.
const Kind KINDS[] = {
    {"SqLiteExplorer", KRVConn::SQLITE, "SqLiteConnConf", LOWER, LOWER_50},
    {"MYSQLExplorer", KRVConn::MYSQL, "MYSQLConnConf", LOWER, LOWER_50},
    {"PostgreSQLExplorer", KRVConn::POSTGRESQL, "PostgreSQLConnConf", LOWER, LOWER_50},
    {"RedshiftExplorer", KRVConn::REDSHIFT, "RedshiftConnConf",
     "SELECT * \nFROM public.sales \n-- WHERE col1 > 1 AND col2 > 2 \nLIMIT 1000", UPPER_50},
    {"SnowflakeExplorer", KRVConn::SNOWFLAKE, "SnowflakeConnConf",
     "SELECT * \nFROM ITEM \n-- WHERE col1 > 1 AND col2 > 2 \nLIMIT 1000", UPPER_50},
    {"MSSQLExplorer", KRVConn::MSSQL, "MSSQLConnConf",
     "SELECT TOP 1000 * \nFROM user_details \n-- WHERE col1 > 1 AND col2 > 2 ",
     "SELECT TOP 50 * \nFROM t \n-- WHERE col1 > 1 AND col2 > 2 "},
    {"OracleExplorer", KRVConn::ORACLE, "OracleConnConf", "SELECT  * \nFROM user_details \nWHERE ROWNUM <= 1000 ",
     "SELECT  * \nFROM t \nWHERE ROWNUM <= 50 "},
    {"HiveHadoopExplorer", KRVConn::HIVE_HADOOP, "HiveHadoopConnConf", "SELECT  * \nFROM student  ", PLAIN_T},
    {"AthenaExplorer", KRVConn::ATHENA, "AthenaConnConf", "SELECT  * \nFROM userdata2_parquet  ", PLAIN_T},
    {"ElasticSearchExplorer", KRVConn::ELASTIC_SEARCH, "ElasticSearchConnConf", "SELECT  * \nFROM \"\"  ",
     "SELECT  * \nFROM \"t\"  "},
    {"AWSElasticSearchExplorer", KRVConn::AWS_ELASTIC_SEARCH, "AWSElasticSearchConnConf", "SELECT  * \nFROM books  ",
     PLAIN_T},
    {"CustomExplorer", KRVConn::CUSTOM_DB, "CustomDBConnConf", LOWER, LOWER_50},
};

}  // namespace

TEST_F(SqlExplorerTest, EachKindHasItsClassAndSampleQueryThroughTheBase)
{
    using Make = std::function<std::unique_ptr<RelationalExplorer>()>;
    // Each class name maps to a factory, so the loop can build the kind named in its row. make
    // leaves the widgets unbuilt, so widget_box starts null.
    const std::map<QString, Make> makers = {
        {"SqLiteExplorer", [&] { return make<SqLiteExplorer>(); }},
        {"MYSQLExplorer", [&] { return make<MYSQLExplorer>(); }},
        {"PostgreSQLExplorer", [&] { return make<PostgreSQLExplorer>(); }},
        {"RedshiftExplorer", [&] { return make<RedshiftExplorer>(); }},
        {"SnowflakeExplorer", [&] { return make<SnowflakeExplorer>(); }},
        {"MSSQLExplorer", [&] { return make<MSSQLExplorer>(); }},
        {"OracleExplorer", [&] { return make<OracleExplorer>(); }},
        {"HiveHadoopExplorer", [&] { return make<HiveHadoopExplorer>(); }},
        {"AthenaExplorer", [&] { return make<AthenaExplorer>(); }},
        {"ElasticSearchExplorer", [&] { return make<ElasticSearchExplorer>(); }},
        {"AWSElasticSearchExplorer", [&] { return make<AWSElasticSearchExplorer>(); }},
        {"CustomExplorer", [&] { return make<CustomExplorer>(); }},
    };
    // These are exact sizes for some samples. For example, the lower-case sample is "select * " (9
    // characters), a newline, "from table1 " (12), a newline, the comment line (31), a newline and
    // "limit 1000" (10), which gives 9+1+12+1+31+1+10 = 65.
    const std::map<QString, int> lengths = {
        {"SqLiteExplorer", 65}, {"RedshiftExplorer", 71}, {"SnowflakeExplorer", 63}, {"MSSQLExplorer", 69},
        {"OracleExplorer", 51}, {"HiveHadoopExplorer", 25}, {"AthenaExplorer", 35}, {"ElasticSearchExplorer", 20},
        {"AWSElasticSearchExplorer", 23},
    };
    // The sizes are equal, and map::at throws on a missing name, so every row must have a factory.
    ASSERT_EQ(makers.size(), std::size(KINDS));
    for (const Kind& kind : KINDS) {
        SCOPED_TRACE(kind.class_name.toStdString());
        std::unique_ptr<RelationalExplorer> explorer = makers.at(kind.class_name)();
        EXPECT_EQ(explorer->class_name(), kind.class_name);
        EXPECT_EQ(explorer->conn_type, kind.conn_type);
        EXPECT_EQ(explorer->conn_conf_class->class_name(), kind.conf_class);
        EXPECT_EQ(explorer->conn_conf->class_name(), kind.conf_class);
        EXPECT_FALSE(explorer->widget_box);
        EXPECT_FALSE(explorer->test_relational_conn_thread);

        // The calls go through a RelationalExplorer reference, so each kind's own text must reach
        // callers through the base's interface.
        const RelationalExplorer& base = *explorer;
        EXPECT_EQ(base.get_sample_sql(), kind.sample);
        if (lengths.count(kind.class_name)) {
            EXPECT_EQ(base.get_sample_sql().size(), lengths.at(kind.class_name));
        }
        EXPECT_EQ(base.get_sample_sql("t", 50), kind.sample_50);

        // The editor starts with the sample of the object's own class.
        explorer->create_widgets_and_event_handlers();
        EXPECT_EQ(explorer->sql_query_widget->sql_query_text_edit->toPlainText(), kind.sample);
        // The form box's title is the connection's display name followed by " Connection".
        EXPECT_EQ(explorer->widget_box->toggle_button->text(), KRVConnNames::get_name(kind.conn_type) + " Connection");
    }
}

// The table name is inserted as given, with no quoting. A row count alone keeps the default table.
// For the plain shape, the count changes nothing.
TEST_F(SqlExplorerTest, SampleQueryTakesTheTableAsGiven)
{
    const auto redshift = make<RedshiftExplorer>();
    const auto hive = make<HiveHadoopExplorer>();
    const RelationalExplorer& r = *redshift;
    EXPECT_EQ(r.get_sample_sql("my \"odd\" table"), "SELECT * \nFROM my \"odd\" table \n-- WHERE col1 > 1 AND col2 > 2 \nLIMIT 1000");
    EXPECT_EQ(r.get_sample_sql(std::nullopt, 7), "SELECT * \nFROM public.sales \n-- WHERE col1 > 1 AND col2 > 2 \nLIMIT 7");
    const RelationalExplorer& h = *hive;
    EXPECT_EQ(h.get_sample_sql(std::nullopt, 5), h.get_sample_sql());
}

// Hiding an explorer that was never built hides only the preview: it adds no layout items and
// creates no widgets.
TEST_F(SqlExplorerTest, HideBeforeTheBuildHidesOnlyThePreview)
{
    tab.preview_manager->display_simple();
    ASSERT_TRUE(preview_shown());
    const int items = tab.layout->count();
    auto explorer = make<SqLiteExplorer>();
    explorer->hide();
    EXPECT_FALSE(preview_shown());
    EXPECT_EQ(tab.layout->count(), items);
    EXPECT_FALSE(explorer->widget_box);
}

// display builds the widgets when they are missing. A later explicit build and a second display
// add no further items, so the layout gains exactly the two boxes.
TEST_F(SqlExplorerTest, DisplayBuildsOncePutsBoxesOnTopAndHidesTheEmptyForm)
{
    const int items = tab.layout->count();
    auto explorer = make<PostgreSQLExplorer>();
    explorer->display();
    explorer->create_widgets_and_event_handlers();
    explorer->display();
    ASSERT_EQ(tab.layout->count(), items + 2);

    // Both boxes go to the top and are aligned to the top: the form box without stretch, and the
    // SQL box with stretch 1.
    const struct {
        CollapsibleBox* box;
        int stretch;
    } boxes[] = {{explorer->widget_box, 0}, {explorer->sql_query_widget_box, 1}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(tab.layout->itemAt(i)->widget(), boxes[i].box);
        EXPECT_EQ(tab.layout->stretch(i), boxes[i].stretch);
        EXPECT_EQ(tab.layout->itemAt(i)->alignment(), Qt::AlignTop);
    }
    EXPECT_EQ(explorer->sql_query_widget_box->toggle_button->text(), "SQL Query");
    EXPECT_EQ(explorer->sql_query_widget->objectName(), "sql_query_widget");
    EXPECT_EQ(explorer->sql_query_v_layout->contentsMargins(), QMargins(15, 5, 10, 0));
    EXPECT_EQ(explorer->sql_query_widget->parentWidget(), explorer->sql_query_widget_box->content_area);
    // The form's widgets moved into the box; the emptied form stays hidden.
    EXPECT_EQ(explorer->widget->ui->test_connection_button->parentWidget(), explorer->widget_box->content_area);
    EXPECT_TRUE(explorer->widget->isHidden());
    // The form's layout was taken apart when its widgets moved, so the form has no layout left.
    EXPECT_FALSE(explorer->widget->layout());

    // One click, one run: the empty form gives one field error per click.
    explorer->sql_query_widget->run_query_button->click();
    // One box per click shows that each button's handler is connected once, despite the repeated
    // build and display.
    EXPECT_EQ(prompts->boxes.size(), 1u);
    explorer->widget->ui->test_connection_button->click();
    EXPECT_EQ(prompts->boxes.size(), 2u);
}

TEST_F(SqlExplorerTest, BuildNeedsTheDisplayName)
{
    // This explorer is constructed directly rather than through make. Building it throws
    // AssertionError and leaves widget_box unset.
    SqLiteExplorer explorer(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
    EXPECT_THROW(explorer.create_widgets_and_event_handlers(), AssertionError);
    EXPECT_FALSE(explorer.widget_box);
}

// Visibility after a sequence of displays (and hides), by explore mode.
TEST_F(SqlExplorerTest, DisplayShowsTheBoxesTheModeAsksFor)
{
    // The fixed start time feeds the explorer's clock in each case.
    const QDateTime first(QDate(2024, 3, 5), QTime(14, 7, 9));
    const struct {
        const char* what;
        std::vector<std::optional<ExploreMode>> steps;  // a display in that mode; absent: hide()
        bool sql_box;
        bool target_row;
        QString target_text;
    } cases[] = {
        {"load", {ExploreMode::LOAD}, true, false, ""},
        {"save", {ExploreMode::SAVE}, false, true, "table_240305_140709"},
        {"save again a second later", {ExploreMode::SAVE, std::nullopt, ExploreMode::SAVE}, false, true,
         "table_240305_140710"},
        {"load after save", {ExploreMode::SAVE, std::nullopt, ExploreMode::LOAD}, true, false, "table_240305_140709"},
        {"select path, never loaded", {ExploreMode::SELECT_PATH}, false, true, ""},
        {"select path after a load and a hide", {ExploreMode::LOAD, std::nullopt, ExploreMode::SELECT_PATH}, false,
         false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto explorer = make<MYSQLExplorer>();
        QDateTime now = first;
        // Each call to current_time returns the time and moves it on by one second. So a second
        // save names its target one second later, while a load after a save keeps the name the
        // save produced.
        explorer->current_time = [&now] {
            const QDateTime t = now;
            now = now.addSecs(1);
            return t;
        };
        for (const auto& step : c.steps) {
            if (!step) {
                explorer->hide();
                continue;
            }
            explorer->update_explore_task(std::make_shared<ExploreTask>(*step));
            // The host field can be typed into only once the form exists. The check further down
            // shows that later displays keep the text.
            if (explorer->widget_box)
                edit_of(*explorer, "host")->setText("typed");
            explorer->display();
        }
        const auto& ui = *explorer->widget->ui;
        // The form box is shown in every mode; only the SQL box and the target row depend on the
        // mode.
        EXPECT_TRUE(shown(explorer->widget_box));
        EXPECT_EQ(shown(explorer->sql_query_widget_box), c.sql_box);
        EXPECT_EQ(!ui.target_table_label->isHidden(), c.target_row);
        EXPECT_EQ(!ui.target_table_line_edit->isHidden(), c.target_row);
        EXPECT_EQ(ui.target_table_line_edit->text(), c.target_text);
        // Only the multi-step cases typed before a later display, so only they can show that the
        // text survived.
        if (c.steps.size() > 1) {
            EXPECT_EQ(edit_of(*explorer, "host")->text(), "typed");
        }
    }
}

// hide collapses both boxes, unchecking the toggle and hiding the content. Rebuilding and
// displaying afterwards keeps what was typed.
TEST_F(SqlExplorerTest, HideCollapsesBothBoxesAndTextsSurviveASwitch)
{
    auto explorer = make<SqLiteExplorer>();
    explorer->display();
    tab.preview_manager->display_simple();
    fill(*explorer, SQLITE_FORM);
    explorer->sql_query_widget->sql_query_text_edit->setPlainText("select 42");

    explorer->hide();
    EXPECT_FALSE(preview_shown());
    for (CollapsibleBox* box : {explorer->widget_box, explorer->sql_query_widget_box}) {
        EXPECT_TRUE(box->isHidden());
        EXPECT_FALSE(box->toggle_button->isChecked());
        EXPECT_TRUE(box->content_area->isHidden());
    }

    // A second build must not reset the editor to the sample or clear the form.
    explorer->create_widgets_and_event_handlers();
    explorer->display();
    EXPECT_EQ(explorer->sql_query_widget->sql_query_text_edit->toPlainText(), "select 42");
    EXPECT_EQ(edit_of(*explorer, "db_file_path")->text(), SQLITE_FORM["db_file_path"]);
}

TEST_F(SqlExplorerTest, SqlPanelKeepsItsEditorSmallAndItsButtonUnstretched)
{
    auto explorer = make<SqLiteExplorer>();
    explorer->display();
    // The tab is shown at a large size so the layout sets real widths and heights. The editor must
    // still stay within its maximum sizes, and the button at its size hint.
    tab.widget.resize(1600, 1200);
    tab.widget.show();
    QApplication::processEvents();
    const SQLQueryWidget& panel = *explorer->sql_query_widget;
    EXPECT_EQ(panel.vertical_layout->objectName(), "vertical_layout");
    EXPECT_EQ(panel.sql_query_text_edit->objectName(), "sql_query_text_edit");
    EXPECT_LE(panel.sql_query_text_edit->width(), SQLQueryWidget::QUERY_BOX_MAX_WIDTH);
    EXPECT_LE(panel.sql_query_text_edit->height(), SQLQueryWidget::QUERY_BOX_MAX_HEIGHT);
    EXPECT_EQ(panel.sql_query_text_edit->maximumSize(), QSize(800, 150));
    EXPECT_EQ(panel.run_query_button->objectName(), "run_query_button");
    EXPECT_EQ(panel.run_query_button->text(), "Run Query");
    EXPECT_EQ(panel.run_query_button->width(), panel.run_query_button->sizeHint().width());
    EXPECT_EQ(panel.run_query_button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(panel.sql_query_text_edit->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);

    const QFont default_font;
    // The editor's font is one point larger than the default font, while the button keeps the
    // default size.
    EXPECT_DOUBLE_EQ(panel.sql_query_text_edit->font().pointSizeF(), default_font.pointSizeF() + 1);
    EXPECT_DOUBLE_EQ(panel.run_query_button->font().pointSizeF(), default_font.pointSizeF());
    // The tab is hidden again, so its window does not stay on show for later tests.
    tab.widget.hide();
}

// The panel keeps the exact shared pointers it was given and applies the window flags. Built
// alone, its editor starts empty rather than holding a sample.
TEST(SqlQueryWidgetTest, KeepsWhatItWasGivenAndPassesWindowFlags)
{
    const auto conf = korvanecore::SqLiteConnConf::conn_conf_class().make_empty();
    const auto task = std::make_shared<ExploreTask>(ExploreMode::LOAD);
    SQLQueryWidget panel(nullptr, conf, task, Qt::Tool);
    EXPECT_EQ(panel.conn_conf, conf);
    EXPECT_EQ(panel.explore_task, task);
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(panel.sql_query_text_edit->toPlainText().isEmpty());
}
