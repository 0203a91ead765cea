#pragma once
// The SQL panel of a database kind: the query editor and the "Run Query" button under it. The
// editor's text is the query; the panel keeps none of its own.

#include "host_interfaces/korvanecore/rpc_base.h"

#include <QWidget>

#include <memory>

class ExploreTask;
class KRVSQLTextEdit;
class QPushButton;
class QVBoxLayout;

class SQLQueryWidget : public QWidget {
public:
    static constexpr int QUERY_BOX_MAX_WIDTH = 800;
    static constexpr int QUERY_BOX_MAX_HEIGHT = 150;

    SQLQueryWidget(QWidget* parent, std::shared_ptr<korvanecore::ConnConf> conn_conf,
                   std::shared_ptr<ExploreTask> explore_task, Qt::WindowFlags f = {});

    // Kept as given when the panel was built; never read back.
    std::shared_ptr<korvanecore::ConnConf> conn_conf;
    std::shared_ptr<ExploreTask> explore_task;
    QVBoxLayout* vertical_layout = nullptr;
    KRVSQLTextEdit* sql_query_text_edit = nullptr;
    QPushButton* run_query_button = nullptr;
};
