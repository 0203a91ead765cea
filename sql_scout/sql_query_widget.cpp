/*
 * Builds the SQL panel in its constructor: a vertical layout holding the query editor above the
 * Run Query button. All three are created with this widget as parent, so Qt deletes them with it.
 * The two shared pointers are stored and nothing here uses them.
 */
#include "sql_scout/sql_query_widget.h"

#include "host_interfaces/common_widgets.h"
#include "scout_base/explore_task.h"

#include <QFont>
#include <QPushButton>
#include <QVBoxLayout>

SQLQueryWidget::SQLQueryWidget(QWidget* parent, std::shared_ptr<korvanecore::ConnConf> conn_conf,
                               std::shared_ptr<ExploreTask> explore_task, Qt::WindowFlags f)
    : QWidget(parent, f), conn_conf(std::move(conn_conf)), explore_task(std::move(explore_task))
{
    // One policy object is reused for both children. Only its height-for-width flag is copied from
    // each child before assignment, so the editor and the button are both Fixed in both
    // directions.
    QSizePolicy size_policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    size_policy.setHorizontalStretch(0);
    size_policy.setVerticalStretch(0);

    vertical_layout = new QVBoxLayout(this);
    vertical_layout->setObjectName("vertical_layout");

    sql_query_text_edit = new KRVSQLTextEdit(this);
    sql_query_text_edit->setObjectName("sql_query_text_edit");
    // One point above the application's default font (a pixel-sized font keeps its size).
    QFont font;
    // A font sized in pixels reports a point size of -1, so the bump is skipped rather than
    // turning -1 into a point size of 0.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 1);
    sql_query_text_edit->setFont(font);
    size_policy.setHeightForWidth(sql_query_text_edit->sizePolicy().hasHeightForWidth());
    sql_query_text_edit->setSizePolicy(size_policy);
    // The fixed policy, the font and this cap of 800 by 150 set the editor's size.
    sql_query_text_edit->setMaximumSize(QSize(QUERY_BOX_MAX_WIDTH, QUERY_BOX_MAX_HEIGHT));
    vertical_layout->addWidget(sql_query_text_edit);

    run_query_button = new QPushButton(this);
    run_query_button->setObjectName("run_query_button");
    run_query_button->setText("Run Query");
    size_policy.setHeightForWidth(run_query_button->sizePolicy().hasHeightForWidth());
    run_query_button->setSizePolicy(size_policy);
    vertical_layout->addWidget(run_query_button);
}
