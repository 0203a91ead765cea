#pragma once
// The "Navigate" panel of the tree explorers (local files, node files, S3): a collapsible box
// holding one tree view over a lazily loaded directory-tree model, filled one level at a time.
//
// The tree's current row and the tab's key field agree: a click selects the row and announces
// its key; a row the keyboard makes current is selected at once the same way and clicked once
// it has rested for REST_MS (holding an arrow key previews only the row it stops on); Enter on
// a row acts as a double-click. A key typed into the tab's field drops the selection and its
// preview; confirmed with Enter, its row is selected and clicked, the folders above it opened
// (and listed) as needed. Hiding the panel drops the selection: what is not on show is not
// chosen.

#include "fold_box/collapsible_box.h"
#include "scout_base/cloud_node_explorer.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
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
    // Hides the shared preview panel, then this panel when it is built, and drops the selection
    // (no element, no current row, no row waiting to rest or to be opened).
    void hide() override;
    // Lists the root level again; it replaces the whole tree.
    void reload() override;
    // Installs one level: an absent or empty uuid replaces the model with a new root level;
    // otherwise the level becomes the children of that folder (dropped when the folder is no
    // longer in the tree), more than LEVEL_PART of them in parts of that size, one part per
    // turn of the event loop (the parts still to come are dropped when the folder goes or is
    // listed again). Builds the panel first when it was never built.
    void on_tree_view_elements_ready(KRVDirectoryTreeElementList elements,
                                     const std::optional<QString>& parent_element_uuid = std::nullopt) override;

    // The tab's key field was edited: no row is current or selected any more and the preview
    // table is emptied, its sampling back at the default (a typed key loads with it until it is
    // previewed).
    void forget_selection();
    // A key typed into the tab's field and confirmed: its row (a trailing "/" does not count)
    // becomes current and is clicked, once the folders above it are open; a folder that was
    // never listed is listed first, and the key is looked for again when its level arrives.
    // A key the tree does not hold is selected without a row and previewed when a click on a
    // row of that key would preview it. An empty key forgets the selection.
    void select_typed_key(const QString& key);
    // True when the selection is a typed key that the tree does not hold (no row is selected).
    bool selection_is_typed() const;
    // An empty key field answers no load.
    std::optional<QString> load_refusal(const korvanecore::ConnConf& conn_conf) const override;
    // A transfer wrote into the folder of `key` (its trailing "/" does not count): what the tree
    // and the preview said of it and of what is in it no longer holds. The row counts of that
    // folder and of every row below it go, and so does the preview on show when its key is one
    // of them (the table emptied, the sampling back at the default, the selection kept), as a
    // Reload would drop them; the folder is listed again when its level had been. False when
    // no folder row of the tree has that key.
    bool on_folder_written(const QString& key);

    // How long a row made current by the keyboard rests before it is clicked.
    static constexpr int REST_MS = 200;
    // The most rows of a folder's level built in one turn of the event loop.
    static constexpr int LEVEL_PART = 5000;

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
    // table (its rows stay greyed until a new preview arrives). Null for an index of no model
    // row (nothing happens then).
    KRVDirectoryTreeElementPtr _select_clicked_element(const QModelIndex& index);
    // A click on an element (of a row, or of a typed key): selects it and announces its key,
    // then previews it when _click_previews says so; otherwise empties the preview table.
    void _click_element(const KRVDirectoryTreeElementPtr& element);
    // Whether a click on the element starts its preview; the base previews nothing.
    virtual bool _click_previews(const KRVDirectoryTreeElement& element) const;
    // Called whenever the selection changes (a row selected by a click or the keyboard, a typed
    // key, or none), once selected_tree_element holds it and before its key is announced.
    virtual void _on_selection_changed() {}
    // The key typed or selected in the tab ("" while no tab has installed its getter).
    QString _selected_key() const;

    // Lists the root level.
    virtual void _on_browse() = 0;
    // A click on a row; the base clicks its element (_click_element).
    virtual void _on_tree_view_item_click(const QModelIndex& index);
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

private:
    void _on_current_moved_by_key(const QModelIndex& index);
    // Clicks the current row, while this explorer is on show.
    void _on_current_row_rested();
    void _on_tree_view_enter(const QModelIndex& index);
    // No row is current or selected.
    void _clear_current_row();
    // No element, no current row, nothing resting or waiting for a level; the preview is left
    // to the caller.
    void _drop_selection();
    // Walks the tree down to the typed key (see select_typed_key).
    void _reveal_typed_key(const QString& key);
    // A typed key in the form the tree's rows carry (the same key by default).
    virtual QString _tree_key_of_typed(const QString& key) const { return key; }

    // Adds the next part of a folder's level on the next turn of the event loop, unless the
    // folder has gone or `level` is no longer its latest listing.
    void _append_level_part(const QString& folder_uuid, quint64 level, KRVDirectoryTreeElementList rest);
    // A level is wholly in the tree: the columns are fitted and a typed key waiting for it is
    // looked for.
    void _on_level_installed(const std::optional<QString>& parent_element_uuid);
    // How many levels of each folder (by uuid) were installed: a part of an older one is dropped.
    std::map<QString, quint64> _levels_installed;

    // A typed key waiting for the level of a folder above it.
    struct PendingKey {
        QString key;
        QString folder_uuid;
    };
    std::optional<PendingKey> _pending_typed_key;
    // The element made for the latest typed key the tree did not hold.
    KRVDirectoryTreeElementPtr _typed_element;

    // Single shot: runs _on_current_row_rested once the keyboard has left a row current for
    // REST_MS. Stopped by a click, a new model, hiding and a typed key.
    std::unique_ptr<QTimer> _rest_timer;
};
