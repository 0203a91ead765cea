#pragma once
// A stand-in for the Explore tab around a file explorer: the tab's widget and primary layout,
// the one preview manager, and the selected-key field fed by the hub, as the tab keeps them.
// Header only: the test executables that include it link the preview library.

#include "frame/data_frame.h"
#include "host_interfaces/app_def.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_sample/preview_manager.h"
#include "scout_sample/preview_widget.h"

#include <QAbstractItemModel>
#include <QStringList>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

struct FilesTabStandIn {
    explicit FilesTabStandIn(AppState* state) : state(state)
    {
        layout = new QVBoxLayout(&widget);
        layout->addStretch(100);
        preview_manager = std::make_shared<PreviewManager>(PreviewManager::Args{
            .parent_widget = &widget,
            .runtime_hub = state,
            .parent_v_layout = layout,
            .on_preview_ready = [this] { ++preview_ready_calls; }});
        _key = state->signals.connect_to_on_explore_select_key([this](std::optional<QString> key) {
            announced.push_back(key);
            selected_key = key.value_or(QString());
        });
        _quick_load = state->signals.connect_to_on_quick_load([this] { ++quick_loads; });
        _status = state->signals.connect_to_on_show_status_bar([this](QString text) { status_texts << text; });
        // As the window's status bar: a withdrawn message goes only while it is still shown.
        _withdrawn = state->signals.connect_to_on_withdraw_status_bar([this](QString text) {
            if (!status_texts.isEmpty() && status_texts.back() == text)
                status_texts << QString();
        });
        state->get_explorer_selected_key = [this] { return selected_key; };
        state->active_tab_id = AppDef::TAB_ID_EXPLORE;
    }

    ~FilesTabStandIn()
    {
        state->get_explorer_selected_key = nullptr;
        state->active_conn_explorer = nullptr;
    }

    // The table the preview panel shows, or null (also after the table was emptied).
    std::shared_ptr<DataFrame> shown_df() const
    {
        return preview_manager->widget ? preview_manager->widget->df : nullptr;
    }

    // The rows the table view shows, also greyed ones of a dropped table; 0 before the panel.
    int view_rows() const
    {
        const QAbstractItemModel* model = preview_manager->widget ? preview_manager->widget->ui.table_view->model() : nullptr;
        return model ? model->rowCount() : 0;
    }

    AppState* state;
    QWidget widget;
    QVBoxLayout* layout = nullptr;
    std::shared_ptr<PreviewManager> preview_manager;
    QString selected_key;                          // the selected-key field
    std::vector<std::optional<QString>> announced;  // on_explore_select_key, in order
    int quick_loads = 0;
    QStringList status_texts;  // what the status bar showed, in order; "" when it was cleared
    int preview_ready_calls = 0;

private:
    Subscription _key;
    Subscription _quick_load;
    Subscription _status;
    Subscription _withdrawn;
};
