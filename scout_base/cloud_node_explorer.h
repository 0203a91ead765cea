#pragma once
// Base of the explorers that show their store as a directory tree, filled one level at a time.

#include "host_interfaces/korvanecore/rpc_types.h"
#include "host_interfaces/outline_model.h"
#include "scout_base/i_explore_connections.h"

#include <QPointer>
#include <QTreeView>

#include <optional>
#include <vector>

class GetNavigateTreeViewElementsThread;

class CloudNodeExplorer : public IExploreConnections {
public:
    CloudNodeExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                      std::shared_ptr<PreviewManager> preview_manager,
                      std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                      std::shared_ptr<ExploreTask> explore_task);

    void create_widgets_and_event_handlers() override = 0;
    void display() override = 0;
    void hide() override = 0;
    void refresh_ui() override {}
    void reload() override {}
    void show_ui() override {}
    void display_default_data() override {}
    // Writes the row count into the tree element of `key` (nothing when it is not in the tree).
    void on_preview_ready(const std::optional<QString>& key, qint64 total_rows) override;

    // Takes one converted level. An absent or empty uuid: the root level, which replaces the
    // whole tree. Otherwise the children of the folder with that uuid; a folder that is no
    // longer in the tree (the root was listed again meanwhile) must be dropped.
    virtual void on_tree_view_elements_ready(KRVDirectoryTreeElementList elements,
                                             const std::optional<QString>& parent_element_uuid = std::nullopt) = 0;
    // Creates the folder; returns when the attempt is over, true when the folder was made, and
    // reports its own failures.
    virtual bool create_folder(const QString& full_path) = 0;

    // Asks for a folder name under the selected folder (or the root) and creates it, then
    // lists the parent again; after a failure the tree stays as it was (open folders open).
    void on_new_folder();

    // Lists one level on a worker thread (absent prefix: the root); true when started.
    virtual bool get_tree_view_elements(std::optional<QString> prefix = std::nullopt,
                                        std::optional<QString> element_uuid = std::nullopt);

    // Set by the subclass when it builds its widgets.
    QPointer<QTreeView> navigate_tree_view;

protected:
    // Storage metadata of one level to tree elements: folders first, then by lower-cased key
    // (stable); sorts `cloud_node_file_meta_list`, and every loaded children list, in place.
    static KRVDirectoryTreeElementList _convert_to_tree_element_list(
        std::vector<korvanecore::ObjectStorageMeta>& cloud_node_file_meta_list);
    // The same for a list the caller no longer needs: its texts move into the elements.
    static KRVDirectoryTreeElementList _convert_to_tree_element_list(
        std::vector<korvanecore::ObjectStorageMeta>&& cloud_node_file_meta_list);
    // Completion of a tree-level thread (UI thread). A successful level's message is a note
    // for the user ("Showing the first 1,000 of 1,234 entries"), shown in the status bar while
    // the explorer is on show; a root level that replaces the tree withdraws the note before.
    void _on_api_get_tree_view_elements(GetNavigateTreeViewElementsThread* thread);
    // A root listing has ended (UI thread): `listed` once its level is in the tree, false when
    // it failed without entries or brought no reply (this base then leaves the tree as it was).
    virtual void _on_root_listing_done(const GetNavigateTreeViewElementsThread& /*thread*/, bool /*listed*/) {}
    // False for a level that no longer belongs to what the explorer shows (listed with a
    // configuration the form has left since): it is dropped unseen. The base takes every level.
    virtual bool _accepts_level(const GetNavigateTreeViewElementsThread& /*thread*/) const { return true; }
    // Where New Folder creates a folder while the listed tree is empty (no entry tells the
    // root); absent, the default: nowhere.
    virtual std::optional<QString> _empty_tree_root_key() const { return std::nullopt; }
    // How New Folder's question names the folder of this path; the base: the path itself.
    virtual QString _folder_location_text(const QString& path) const;
    void _set_estimated_total_rows_for_key(const std::optional<QString>& key, qint64 total_rows);
    // Creates the folder through the ready node's worker, waiting for the reply on this thread.
    // A configuration error, a refusal, a missing reply or a failed send is shown in an error
    // box (and nothing is sent after a configuration error); nothing is thrown. True when the
    // node made the folder.
    bool _create_folder_through_worker(const QString& full_path);
    // The tree view's model when it is a directory-tree model, else null.
    KRVDirectoryTreeModel* _tree_model() const;

private:
    // Both conversions; take_texts moves the texts out of the list instead of copying them.
    static KRVDirectoryTreeElementList _convert(std::vector<korvanecore::ObjectStorageMeta>& cloud_node_file_meta_list,
                                                bool take_texts);
};
