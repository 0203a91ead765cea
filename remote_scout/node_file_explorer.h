#pragma once
// The explorer of the ready cloud node's files: lists and previews through workers on the
// node, follows changes of the selected node and creates folders there.

#include "host_interfaces/hub_event.h"
#include "scout_base/navigate_tree_explorer.h"

class NodeFileExplorer : public NavigateTreeExplorer {
public:
    static inline const QString NO_NODE_HINT = "Please select or create a new cloud node to show the files of..";

    NodeFileExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                     std::shared_ptr<PreviewManager> preview_manager,
                     std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                     std::shared_ptr<ExploreTask> explore_task);

    QString class_name() const override { return "NodeFileExplorer"; }

    // Shows the panel (or the hint while the tree has no model); empties the tree without a
    // ready node, lists the root when there is no listing yet.
    void display() override;
    // After each listing that was answered; withdraws the no-node hint once the tree is listed.
    void show_ui() override;
    // (NodeFileConnConf on the selected key, absent); never an error.
    ConnConfResult get_conn_conf() override;
    // Sends a folder-creation request over the node's worker and waits for the reply; a
    // refusal, a missing reply or a failed send is shown in an error box.
    bool create_folder(const QString& full_path) override;

protected:
    void _connect_to_global_signals();
    void _on_selected_cloud_node_changed();
    void _on_browse() override;
    void _reset_ui();
    void _on_show_without_model() override;
    // In a load task, keys ending in ".csv" or ".parquet" (files or folders).
    bool _click_previews(const KRVDirectoryTreeElement& element) const override;
    void _on_tree_view_item_double_click(const QModelIndex& index) override;
    // A path below the user's home on the local test node names the row in the node's folder.
    QString _tree_key_of_typed(const QString& key) const override;

private:
    Subscription _selected_cloud_node_changed_subscription;
    bool _hint_shown = false;  // the status bar holds NO_NODE_HINT from this explorer
};
