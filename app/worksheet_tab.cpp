#include "app/worksheet_tab.h"

#include "fast_send/cloud_node_quick_upload.h"
#include "frame/data_frame.h"
#include "host_interfaces/grid_model.h"
#include "host_interfaces/grid_view.h"
#include "host_interfaces/shown_text.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

using korvanecore::ConnConf;
using korvanecore::InMemoryConnConf;
using korvanecore::LocalFileConnConf;

WorksheetTab::WorksheetTab(Args args)
    : Tab({.tab_id = args.tab_id, .tab_name = args.tab_name, .runtime_hub = args.runtime_hub, .state = TabState::OPEN}),
      conn_conf(std::move(args.conn_conf)),
      source(std::move(args.source))
{
    wsm.tab_name = tab_name;
    wsm.ws->df = args.df ? std::move(args.df) : std::make_shared<DataFrame>();
    build();
}

WorksheetTab::~WorksheetTab() = default;

void WorksheetTab::_create_actions()
{
    create_action({.name = "worksheet_menu", .text = "Worksheet", .location = QString("main_menu")});
    create_action({.name = ACTION_NAME_QUICK_UPLOAD,
                   .text = "Quick Upload",
                   .icon = icons.upload_icon,
                   .on_action = [this] { _on_quick_upload(); },
                   .tooltip = QString("Send this worksheet's table to the cloud node's uploads folder"),
                   .menu_parent_name = QString("worksheet_menu")});
}

void WorksheetTab::_create_widgets()
{
    tab_widget->setObjectName("worksheet_tab");
    auto* layout = new QVBoxLayout(tab_widget);
    // Elided to the room it gets: a long path never widens the window.
    source_label = new ElidedLabel("Source: " + source, tab_widget);
    source_label->setObjectName("source_label");
    source_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    source_label->setToolTip(ShownText::tool_tip(source));
    const qint64 rows = wsm.ws->df->row_count();
    row_count_label = new QLabel(QLocale(QLocale::English).toString(rows) + (rows == 1 ? " row" : " rows"), tab_widget);
    row_count_label->setObjectName("row_count_label");
    // Type-to-find and a selected column's header cost what the rows on show do, not the table.
    table_view = new KRVTableView(tab_widget);
    table_view->setObjectName("table_view");
    // Sized before the model comes: set after, the header would resize each of its rows.
    table_view->verticalHeader()->setDefaultSectionSize(table_view->fontMetrics().height() + 6);
    // A large table's rows go into the view a part per turn of the event loop: its header makes
    // an entry per row, which for millions of rows would hold the window at once.
    table_model = new KRVTM({.df = wsm.ws->df, .rows_at_first = ROWS_PER_TURN}, table_view);
    table_view->setModel(table_model);
    if (table_model->rows_not_shown() > 0) {
        auto* more_rows = new QTimer(table_view);
        more_rows->setInterval(0);
        QObject::connect(more_rows, &QTimer::timeout, more_rows, [model = table_model, more_rows] {
            if (model->show_more_rows(ROWS_PER_TURN) == 0)
                more_rows->deleteLater();
        });
        more_rows->start();
    }
    layout->addWidget(source_label);
    layout->addWidget(row_count_label);
    layout->addWidget(table_view, 1);
}

void WorksheetTab::_on_quick_upload()
{
    // A table read from a local file goes as that file's worksheet; any other as the table itself.
    std::shared_ptr<ConnConf> upload_conf = std::dynamic_pointer_cast<LocalFileConnConf>(conn_conf)
                                                ? conn_conf
                                                : std::make_shared<InMemoryConnConf>(wsm.ws->df);
    try {
        CloudNodeQuickUpload(runtime_hub, upload_conf, wsm, *prompts).ask_for_cloud_node();
    } catch (const std::exception& e) {
        logger.error("Quick upload of " + tab_name + " failed", true);
        prompts->error("Quick upload of " + tab_name + " failed:\n" + QString::fromUtf8(e.what()));
    } catch (...) {
        logger.error("Quick upload of " + tab_name + " failed", true);
        prompts->error("Quick upload of " + tab_name + " failed");
    }
}
