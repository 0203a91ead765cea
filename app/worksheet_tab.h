#pragma once
// A worksheet: a tab showing a table the application loaded, with its source and row count,
// and a "Worksheet" menu whose "Quick Upload" sends the table to the ready cloud node.

#include "app/elided_label.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/sheet_hub.h"
#include "host_interfaces/page_base.h"

#include <QString>

#include <memory>

class DataFrame;
class KRVTM;
class QLabel;
class QTableView;

class WorksheetTab : public Tab {
public:
    struct Args {
        int tab_id = 0;
        QString tab_name;
        AppState* runtime_hub = nullptr;
        std::shared_ptr<korvanecore::ConnConf> conn_conf;  // where the table came from
        std::shared_ptr<DataFrame> df;
        QString source;                                    // the source as shown to the user
    };
    explicit WorksheetTab(Args args);
    ~WorksheetTab() override;

    static inline const QString ACTION_NAME_QUICK_UPLOAD = QStringLiteral("quick_upload");
    // Rows put into the table view at once, and then per turn of the event loop until all are in.
    static constexpr int ROWS_PER_TURN = 200'000;

    std::shared_ptr<korvanecore::ConnConf> conn_conf;
    korvanecore::WorksheetManager wsm;
    QString source;

    ElidedLabel* source_label = nullptr;  // "Source: " and the source, elided to fit
    QLabel* row_count_label = nullptr;
    QTableView* table_view = nullptr;
    KRVTM* table_model = nullptr;

    // Sends the table with quick upload; a failure is logged and shown, never thrown.
    void _on_quick_upload();

protected:
    void _create_actions() override;
    void _create_widgets() override;
};
