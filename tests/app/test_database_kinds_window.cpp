// The database kinds in the application window, on its local test node.

#include "fold_box/collapsible_box.h"
#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/basics.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "sql_scout/relational_explorer.h"
#include "sql_scout/relational_widget.h"
#include "sql_scout/sql_query_widget.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/shown_texts.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

using namespace korvanecore;

// The test selects PostgreSQL and presses Ok twice: first with an empty form, which must give a
// field error, then with the form filled, which must print a configuration with the password
// masked.
TEST_F(MainWindowTest, ADatabaseKindShowsItsFormAndOkHandsOverItsConfigurationWithoutSecrets)
{
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    QStringList names;
    // The kinds are collected by their item text, so each kind below is found by its display name
    // and not by its row.
    for (int row = 0; row < tab.conn_type_list_widget->count(); ++row)
        names << tab.conn_type_list_widget->item(row)->text();
    // Each of these twelve kinds must be listed; a failure names the missing kind through
    // krv_conn_name.
    for (KRVConn kind : {KRVConn::REDSHIFT, KRVConn::ATHENA, KRVConn::SNOWFLAKE, KRVConn::HIVE_HADOOP,
                         KRVConn::POSTGRESQL, KRVConn::MYSQL, KRVConn::SQLITE, KRVConn::MSSQL, KRVConn::ORACLE,
                         KRVConn::ELASTIC_SEARCH, KRVConn::AWS_ELASTIC_SEARCH, KRVConn::CUSTOM_DB})
        EXPECT_TRUE(names.contains(KRVConnNames::get_name(kind))) << krv_conn_name(kind).toStdString();

    // Choosing the row that holds PostgreSQL's name makes the active explorer a
    // RelationalExplorer; for any other explorer the dynamic_cast gives null and the next
    // assertion fails.
    tab.conn_type_list_widget->setCurrentRow(names.indexOf(KRVConnNames::get_name(KRVConn::POSTGRESQL)));
    auto* explorer = dynamic_cast<RelationalExplorer*>(w.state.active_conn_explorer);
    ASSERT_TRUE(explorer);
    ASSERT_TRUE(explorer->widget_box);
    EXPECT_TRUE(explorer->widget_box->isVisible());
    EXPECT_TRUE(explorer->sql_query_widget_box->isVisible());
    EXPECT_EQ(explorer->sql_query_widget->sql_query_text_edit->toPlainText(), explorer->get_sample_sql());

    // Ok with an empty form: one field error, no answer.
    prompts->boxes.clear();
    // The prompts were cleared just before, so exactly one error here means this click raised it.
    tab.button_box->button(QDialogButtonBox::Ok)->click();
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg, "Host field is not valid.\nError: A value is required");
    EXPECT_FALSE(status().startsWith("Explore result"));

    const QMap<QString, QString> form = {{"host", "localhost"}, {"database", "shop"}, {"user", "ann"},
                                         {"password", "hunter2"}};
    // Edits are matched by their field_name property; any field missing from the map stays empty.
    for (QLineEdit* edit : explorer->widget->ui->dynamic_field_line_edits)
        if (form.contains(edit->property("field_name").toString()))
            edit->setText(form[edit->property("field_name").toString()]);
    // Stdout is captured around the click because the explore result is printed there, and the
    // check needs its masked password.
    testing::internal::CaptureStdout();
    tab.button_box->button(QDialogButtonBox::Ok)->click();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(printed.startsWith("Explore result: PostgreSQLConnConf(host=localhost")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("password=*****")) << printed.toStdString();
    EXPECT_FALSE(printed.contains("hunter2"));
    // The status bar says what is read, with the printed line as its tool tip.
    EXPECT_TRUE(status().startsWith("Loading PostgreSQLConnConf(host=localhost")) << status().toStdString();
    EXPECT_FALSE(status().contains("hunter2"));
    // The tool tip holds the printed line without its trailing newline, so one newline is added
    // before comparing.
    EXPECT_EQ(shown_texts::of_tool_tip(w.statusBar()->toolTip()) + "\n", printed);
}
