#pragma once
// The "Navigate" panel of the tree explorers (local files, node files, S3): a collapsible box
// holding one tree view over a lazily loaded directory-tree model, filled one level at a time.

#include "fold_box/collapsible_box.h"
#include "scout_base/cloud_node_explorer.h"

#include <QObject>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>
#include <optional>

class QModelIndex;

class NavigateTreeExplorer : public CloudNodeExplorer {
public:
    NavigateTreeExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                         std::shared_ptr<PreviewManager> preview_manager,
                         std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                         std::shared_ptr<ExploreTask> explore_task);
    ~NavigateTreeExplorer() override;

    // Builds the panel once, at the top of the tab's layout, collapsed and hidden.
    void create_widgets_and_event_handlers() override;
    // Hides the shared preview panel, then this panel when it is built.
    void hide() override;
    // Lists the root level again; it replaces the whole tree.
    void reload() override;
    // Installs one level: an absent or empty uuid replaces the model with a new root level;
    // otherwise the level becomes the children of that folder (dropped when the folder is no
    // longer in the tree). Builds the panel first when it was never built.
    void on_tree_view_elements_ready(KRVDirectoryTreeElementList elements,
                                     const std::optional<QString>& parent_element_uuid = std::nullopt) override;

    QPointer<CollapsibleBox> navigate_widget_box;  // null until the panel is built
    QPointer<QVBoxLayout> navigate_v_layout;

protected:
    // true: expands and shows the panel when the tree has a model, else _on_show_without_model();
    // false: collapses and hides it.
    void _show_widget(bool show);
    // What showing the panel does while the tree has no model.
    virtual void _on_show_without_model() {}
    // Lists a folder that was never listed; fits the columns in every case.
    void _on_tree_view_expand(const QModelIndex& index);
    void _resize_columns_to_navigate_tree_view_contents();
    // Gives the view `model` (null: none) and releases the previous model.
    void _replace_model(KRVDirectoryTreeModel* model);
    // The element of a row of the current model; null for an index of no model row.
    KRVDirectoryTreeElementPtr _element_at(const QModelIndex& index) const;
    // A click on a row: selects its element, announces its key and drops the shown preview
    // table. Null for an index of no model row (nothing happens then).
    KRVDirectoryTreeElementPtr _select_clicked_element(const QModelIndex& index);
    // The key typed or selected in the tab ("" while no tab has installed its getter).
    QString _selected_key() const;

    // Lists the root level.
    virtual void _on_browse() = 0;
    virtual void _on_tree_view_item_click(const QModelIndex& index) = 0;
    virtual void _on_tree_view_item_double_click(const QModelIndex& index) = 0;

    // Runs a widget slot; nothing it throws may reach Qt.
    template <typename F>
    void _guarded(const char* what, F&& handler)
    {
        try {
            handler();
        } catch (...) {
            logger.error(QStringLiteral("Exception occurred in %1 of %2").arg(QString::fromLatin1(what), class_name()),
                         true);
        }
    }

    // Context of the widget connections: they end with this explorer.
    std::unique_ptr<QObject> _connections = std::make_unique<QObject>();
};
