/*
 * Specialises the tree explorer for the files of the ready cloud node. The constructor marks the
 * connection kind and subscribes to changes of the selected node. Each such change refreshes the
 * node-to-client map, then either lists the root again (when this explorer is the active one) or
 * hides the panel. Listing, folder creation and the double-click quick load all run through the
 * inherited tree machinery and the runtime hub's signals.
 */
#include "remote_scout/node_file_explorer.h"

#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_base/explore_task.h"
#include "scout_sample/preview_manager.h"

#include <QTreeView>

using korvanecore::KRVConn;
using korvanecore::NodeFileConnConf;
using korvanecore::text_or_none;

NodeFileExplorer::NodeFileExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                                   std::shared_ptr<PreviewManager> preview_manager,
                                   std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                                   std::shared_ptr<ExploreTask> explore_task)
    : NavigateTreeExplorer(parent_widget, parent_v_layout, std::move(preview_manager), std::move(rpc_hub),
                           runtime_hub, std::move(explore_task))
{
    conn_type = KRVConn::NODE_FILE;
    _connect_to_global_signals();
}

void NodeFileExplorer::_connect_to_global_signals()
{
    // The handle unsubscribes when this explorer is destroyed.
    _selected_cloud_node_changed_subscription = runtime_hub->signals.connect_to_on_selected_cloud_node_changed([this] {
        // The handler runs from the hub's signal, and any exception is logged here so that it does
        // not leave the callback.
        try {
            _on_selected_cloud_node_changed();
        } catch (...) {
            logger.error("Exception occurred while following the selected cloud node", true);
        }
    });
}

void NodeFileExplorer::_on_selected_cloud_node_changed()
{
    // The client map is refreshed before the ready-node check, so it follows the selection even
    // while the panel ends up hidden.
    update_node_instance_id_webs_client_dict();
    if (!runtime_hub->current_ready_node()) {
        hide();
        return;
    }
    if (runtime_hub->active_conn_explorer == this)
        _on_browse();
    else
        hide();
}

void NodeFileExplorer::_on_browse()
{
    if (!_verify_cloud_node())
        return;
    // The widgets are built lazily, by whichever of browse or display comes first.
    if (!navigate_widget_box)
        create_widgets_and_event_handlers();
    get_tree_view_elements();
}

void NodeFileExplorer::display()
{
    logger.debug("Explore opening for tab: " +
                 text_or_none(explore_task ? explore_task->tab_id : std::optional<int>()));
    if (!navigate_widget_box)
        create_widgets_and_event_handlers();
    _show_widget(true);
    // Without a ready node the tree is emptied. With one, the root is listed only when there is no
    // view or no model yet, so displaying again keeps an existing listing.
    if (!runtime_hub->current_ready_node())
        _reset_ui();
    else if (!navigate_tree_view || !navigate_tree_view->model())
        _on_browse();
}

void NodeFileExplorer::_reset_ui()
{
    logger.debug("Resetting UI started");
    _replace_model(nullptr);
    logger.debug("Resetting UI finished");
}

void NodeFileExplorer::show_ui()
{
    _show_widget(true);
    // the hint no longer holds once the tree shows a listing
    if (_hint_shown && navigate_tree_view && navigate_tree_view->model()) {
        _hint_shown = false;
        withdraw_status();
    }
}

void NodeFileExplorer::_on_show_without_model()
{
    // The flag lets show_ui withdraw only a status that this explorer put there itself.
    _hint_shown = true;
    _show_status(NO_NODE_HINT);
}

bool NodeFileExplorer::_click_previews(const KRVDirectoryTreeElement& element) const
{
    // The suffix decides, whether the key is a file or a folder.
    return explore_task && explore_task->mode == ExploreMode::LOAD &&
           (element.key.endsWith(".csv") || element.key.endsWith(".parquet"));
}

void NodeFileExplorer::_on_tree_view_item_double_click(const QModelIndex& index)
{
    // A save task, or no task at all, never loads on double click.
    if (!explore_task || explore_task->mode == ExploreMode::SAVE)
        return;
    const KRVDirectoryTreeElementPtr element = _element_at(index);
    if (!element)
        return;
    selected_tree_element = element;
    // Only a file triggers the quick load; a folder just becomes the selection.
    if (!element->is_folder)
        runtime_hub->signals.on_quick_load();
}

ConnConfResult NodeFileExplorer::get_conn_conf()
{
    const QString key = _selected_key();
    return {std::make_shared<NodeFileConnConf>(key), std::nullopt};
}

bool NodeFileExplorer::create_folder(const QString& full_path)
{
    return _create_folder_through_worker(full_path);
}

QString NodeFileExplorer::_tree_key_of_typed(const QString& key) const
{
    // Only the local test node maps a key to its own path. Any other node type, or no ready node
    // (the cast then gives null), keeps the key unchanged.
    const auto local = std::dynamic_pointer_cast<korvanecore::LocalTestCloudNode>(runtime_hub->current_ready_node());
    return local ? local->local_path(key) : key;
}
