/*
 * Implements a tree-based explorer: a collapsible Navigate box holding a NavigateTreeView whose
 * KRVDirectoryTreeModel is filled one folder level at a time. Expanding a folder that needs
 * loading requests its level. on_tree_view_elements_ready either replaces the whole model for the
 * root, or installs a level under its folder in parts of LEVEL_PART, one part per event-loop turn.
 * A per-folder counter drops parts from a superseded install. A click selects and may preview at
 * once. A key move selects at once but previews only after _rest_timer fires. A typed key is
 * walked down the tree and waits in _pending_typed_key for levels still loading.
 */
#include "scout_base/navigate_tree_explorer.h"

#include "fold_box/collapsible_box.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_base/navigate_tree_view.h"
#include "scout_sample/preview_manager.h"

#include <QAbstractScrollArea>
#include <QItemSelectionModel>
#include <QModelIndex>
#include <QSizePolicy>
#include <QTreeView>

#include <algorithm>
#include <iterator>
#include <utility>

using korvanecore::text_or_none;

NavigateTreeExplorer::NavigateTreeExplorer(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                                           std::shared_ptr<PreviewManager> preview_manager,
                                           std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                                           std::shared_ptr<ExploreTask> explore_task)
    : CloudNodeExplorer(parent_widget, parent_v_layout, std::move(preview_manager), std::move(rpc_hub), runtime_hub,
                        std::move(explore_task)),
      _rest_timer(std::make_unique<QTimer>())
{
    // The timer is single-shot, so a run of key presses restarts one wait of REST_MS instead of
    // queuing several previews.
    _rest_timer->setSingleShot(true);
    _rest_timer->setInterval(REST_MS);
    // The receiver is the object held in _connections, so the connection lasts only as long as
    // that object.
    QObject::connect(_rest_timer.get(), &QTimer::timeout, _connections.get(),
                     [this] { _guarded("_on_current_row_rested", [&] { _on_current_row_rested(); }); });
}

NavigateTreeExplorer::~NavigateTreeExplorer() = default;

void NavigateTreeExplorer::create_widgets_and_event_handlers()
{
    // Building happens once: a second call returns here, so the connections below are not made
    // twice.
    if (navigate_widget_box)
        return;

    navigate_widget_box = new CollapsibleBox(parent_widget, "Navigate");

    auto* view = new NavigateTreeView(parent_widget);
    navigate_tree_view = view;
    navigate_tree_view->setObjectName("navigate_tree_view");
    navigate_tree_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    navigate_tree_view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    navigate_tree_view->setMinimumHeight(150);
    // Every row is one line. Without this, fitting the view to its contents measures every
    // row of a level: about a second for a folder of 100,000 files.
    navigate_tree_view->setUniformRowHeights(true);

    navigate_v_layout = new QVBoxLayout();
    navigate_v_layout->setObjectName("navigate_v_layout");
    navigate_v_layout->setContentsMargins(15, 5, 10, 0);
    navigate_v_layout->addWidget(navigate_tree_view);

    navigate_widget_box->setContentLayout(navigate_v_layout);
    // Inserting at index 0 places the Navigate box above whatever the parent layout already holds.
    parent_v_layout->insertWidget(0, navigate_widget_box, 0, Qt::AlignTop);
    _show_widget(false);

    QObject::connect(view, &QTreeView::expanded, _connections.get(), [this](const QModelIndex& index) {
        _guarded("_on_tree_view_expand", [&] { _on_tree_view_expand(index); });
    });
    QObject::connect(view, &QTreeView::clicked, _connections.get(), [this](const QModelIndex& index) {
        _rest_timer->stop();  // the click decides now
        _pending_typed_key.reset();
        _guarded("_on_tree_view_item_click", [&] { _on_tree_view_item_click(index); });
    });
    QObject::connect(view, &QTreeView::doubleClicked, _connections.get(), [this](const QModelIndex& index) {
        _guarded("_on_tree_view_item_double_click", [&] { _on_tree_view_item_double_click(index); });
    });
    // Key moves and Enter reach the explorer through the view's own callbacks rather than signals,
    // each wrapped in _guarded like the signal handlers.
    view->on_current_moved_by_key = [this](const QModelIndex& index) {
        _guarded("_on_current_moved_by_key", [&] { _on_current_moved_by_key(index); });
    };
    view->on_enter = [this](const QModelIndex& index) {
        _guarded("_on_tree_view_enter", [&] { _on_tree_view_enter(index); });
    };
}

void NavigateTreeExplorer::_show_widget(bool show)
{
    if (!navigate_widget_box)
        return;
    if (show) {
        // Showing with no model yet hands over to _on_show_without_model and leaves the box as it
        // was.
        if (!navigate_tree_view || !navigate_tree_view->model()) {
            _on_show_without_model();
            return;
        }
        navigate_widget_box->expand_layout();
        navigate_widget_box->setVisible(true);
    } else {
        navigate_widget_box->collapse_layout();
        navigate_widget_box->setVisible(false);
    }
}

void NavigateTreeExplorer::_on_tree_view_expand(const QModelIndex& index)
{
    const KRVDirectoryTreeElementPtr element = _element_at(index);
    // Only an element that reports needs_load triggers a listing. Expanding again just refits the
    // columns.
    if (element && element->needs_load())
        get_tree_view_elements(element->key, element->uuid);
    _resize_columns_to_navigate_tree_view_contents();
}

void NavigateTreeExplorer::on_tree_view_elements_ready(KRVDirectoryTreeElementList elements,
                                                       const std::optional<QString>& parent_element_uuid)
{
    // A level can arrive before the widgets exist; they are built here so it has somewhere to go.
    if (!navigate_widget_box)
        create_widgets_and_event_handlers();
    if (!navigate_tree_view)
        return;

    // An absent or empty parent uuid marks the root listing, which replaces the whole model
    // instead of merging into it.
    if (!parent_element_uuid || parent_element_uuid->isEmpty()) {
        _replace_model(new KRVDirectoryTreeModel(std::move(elements)));
    } else {
        auto* model = _tree_model();
        const QModelIndex parent_index = model ? model->find_by_uuid(*parent_element_uuid) : QModelIndex();
        KRVDirectoryTreeNode* parent = model ? model->get_node(parent_index) : nullptr;
        if (!parent || !parent->ref) {
            // The root was listed again while this level was under way.
            logger.debug("Tree level dropped: the folder " + text_or_none(parent_element_uuid) +
                         " is no longer in the tree");
            return;
        }
        // The folder is marked loaded as soon as its first part is installed.
        parent->ref->children_loaded = true;
        // A large level goes in by parts, one per turn of the event loop: building the rows of
        // 100,000 entries at once would hold the user-interface thread for about 100 ms.
        KRVDirectoryTreeElementList rest;
        // For example, 2,500 entries with a part size of 1,000 go in as 1,000 now, then 1,000 and
        // 500 on the next two turns.
        if (elements.size() > std::size_t(LEVEL_PART)) {
            rest.assign(std::make_move_iterator(elements.begin() + LEVEL_PART), std::make_move_iterator(elements.end()));
            elements.resize(LEVEL_PART);
        }
        model->refresh_children(parent_index, elements);
        // Each install of this folder's level bumps its counter. Queued parts carry the value they
        // started with and are dropped once it changes.
        const quint64 level = ++_levels_installed[*parent_element_uuid];
        if (!rest.empty()) {
            _append_level_part(*parent_element_uuid, level, std::move(rest));
            return;
        }
    }
    _on_level_installed(parent_element_uuid);
}

void NavigateTreeExplorer::_append_level_part(const QString& folder_uuid, quint64 level,
                                              KRVDirectoryTreeElementList rest)
{
    // A zero-delay single shot runs the part on the next event-loop turn, in the context of
    // _connections, so no part runs after that object is gone.
    QTimer::singleShot(0, _connections.get(), [this, folder_uuid, level, rest = std::move(rest)]() mutable {
        _guarded("_append_level_part", [&] {
            auto* model = _tree_model();
            const QModelIndex parent_index = model ? model->find_by_uuid(folder_uuid) : QModelIndex();
            // dropped when the folder has gone or its level was installed again since
            if (!parent_index.isValid() || _levels_installed[folder_uuid] != level)
                return;
            KRVDirectoryTreeElementList part;
            const std::size_t take = std::min(rest.size(), std::size_t(LEVEL_PART));
            part.assign(std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.begin() + take));
            rest.erase(rest.begin(), rest.begin() + take);
            model->append_children(parent_index, part);
            // Each turn queues the next until rest is empty; only the last part calls
            // _on_level_installed.
            if (!rest.empty())
                _append_level_part(folder_uuid, level, std::move(rest));
            else
                _on_level_installed(folder_uuid);
        });
    });
}

void NavigateTreeExplorer::_on_level_installed(const std::optional<QString>& parent_element_uuid)
{
    _resize_columns_to_navigate_tree_view_contents();
    // A typed key waiting for this level is looked for again.
    if (_pending_typed_key && parent_element_uuid && _pending_typed_key->folder_uuid == *parent_element_uuid)
        _reveal_typed_key(std::exchange(_pending_typed_key, std::nullopt)->key);
}

void NavigateTreeExplorer::_resize_columns_to_navigate_tree_view_contents()
{
    if (!navigate_tree_view)
        return;
    navigate_tree_view->resizeColumnToContents(KRVDirectoryTreeModel::COLUMN_INDEX_NAME);
    navigate_tree_view->resizeColumnToContents(KRVDirectoryTreeModel::COLUMN_INDEX_LAST_MODIFIED);
    navigate_tree_view->resizeColumnToContents(KRVDirectoryTreeModel::COLUMN_INDEX_SIZE);
}

void NavigateTreeExplorer::_replace_model(KRVDirectoryTreeModel* model)
{
    // A new model invalidates any pending rest or typed-key walk that refers to rows of the old
    // one.
    _rest_timer->stop();
    _pending_typed_key.reset();
    if (!navigate_tree_view) {
        // Without a view the model has no owner, so it is deleted here.
        delete model;
        return;
    }
    QAbstractItemModel* old_model = navigate_tree_view->model();
    QItemSelectionModel* old_selection = navigate_tree_view->selectionModel();
    // Parenting the model to the view makes Qt delete it along with the view.
    if (model)
        model->setParent(navigate_tree_view);
    navigate_tree_view->setModel(model);
    // The view neither deletes the model it drops nor the selection model it made for it.
    // Later, not now: this may run inside a signal of the old model's view.
    if (old_selection && old_selection != navigate_tree_view->selectionModel())
        old_selection->deleteLater();
    // Only a model this code parented to the view is deleted; a model owned elsewhere is left
    // alone.
    if (old_model && old_model != model && old_model->parent() == navigate_tree_view.data())
        old_model->deleteLater();
}

KRVDirectoryTreeElementPtr NavigateTreeExplorer::_element_at(const QModelIndex& index) const
{
    auto* model = _tree_model();
    // An index of another model, such as one from before a replacement, gives null rather than a
    // node of this model.
    if (!model || index.model() != model)
        return nullptr;
    KRVDirectoryTreeNode* node = model->get_node(index);
    return node ? node->ref : nullptr;
}

void NavigateTreeExplorer::hide()
{
    if (preview_manager)
        preview_manager->hide();
    if (navigate_widget_box)
        _show_widget(false);
    // Hiding also drops the selection, so showing again starts with nothing selected.
    _drop_selection();
}

void NavigateTreeExplorer::reload()
{
    _on_browse();
}

KRVDirectoryTreeElementPtr NavigateTreeExplorer::_select_clicked_element(const QModelIndex& index)
{
    KRVDirectoryTreeElementPtr element = _element_at(index);
    if (!element)
        return nullptr;
    selected_tree_element = element;
    _on_selection_changed();
    // The old rows are greyed but no preview is started here; the rest timer or a click does that.
    runtime_hub->signals.on_explore_select_key(element->key);
    if (preview_manager)
        preview_manager->hide_data();
    return element;
}

QString NavigateTreeExplorer::_selected_key() const
{
    // The getter on the app state may be unset, and the empty key then counts as nothing selected.
    return runtime_hub->get_explorer_selected_key ? runtime_hub->get_explorer_selected_key() : QString();
}

void NavigateTreeExplorer::_click_element(const KRVDirectoryTreeElementPtr& element)
{
    if (!element)
        return;
    selected_tree_element = element;
    _on_selection_changed();
    runtime_hub->signals.on_explore_select_key(element->key);
    // _click_previews is false in this class, so an override decides which elements preview on
    // click.
    if (_click_previews(*element)) {
        // The old rows stay greyed until the new ones arrive.
        if (preview_manager)
            preview_manager->hide_data();
        get_preview_data();
    } else if (preview_manager) {
        // No preview follows: no rows of another key may stay under this one.
        preview_manager->clear_data();
    }
}

bool NavigateTreeExplorer::_click_previews(const KRVDirectoryTreeElement&) const
{
    return false;
}

void NavigateTreeExplorer::_on_tree_view_item_click(const QModelIndex& index)
{
    _click_element(_element_at(index));
}

void NavigateTreeExplorer::_on_current_moved_by_key(const QModelIndex& index)
{
    // The key field follows the row at once; the preview waits until the row has rested.
    _pending_typed_key.reset();
    // Selection happens now. The timer is restarted on each move, so it previews only the row the
    // keys stop on.
    _select_clicked_element(index);
    _rest_timer->start();
}

void NavigateTreeExplorer::_on_current_row_rested()
{
    // The key field and the preview belong to the explorer on show.
    if (!navigate_tree_view || runtime_hub->active_conn_explorer != this)
        return;
    // The current index is read afresh rather than taken from the key move, so the preview follows
    // where the keys stopped.
    const QModelIndex current = navigate_tree_view->currentIndex();
    if (_element_at(current))
        _on_tree_view_item_click(current);
}

void NavigateTreeExplorer::_on_tree_view_enter(const QModelIndex& index)
{
    const KRVDirectoryTreeElementPtr element = _element_at(index);
    if (!element)
        return;
    // As with the mouse, the click comes before the double-click.
    if (_rest_timer->isActive()) {
        _rest_timer->stop();
        _on_tree_view_item_click(index);
    }
    // Enter toggles a folder only when the view expands on double-click, matching what a mouse
    // double-click does.
    if (element->is_folder && navigate_tree_view && navigate_tree_view->expandsOnDoubleClick())
        navigate_tree_view->setExpanded(index, !navigate_tree_view->isExpanded(index));
    _on_tree_view_item_double_click(index);
}

void NavigateTreeExplorer::_clear_current_row()
{
    if (!navigate_tree_view || !navigate_tree_view->selectionModel())
        return;
    navigate_tree_view->selectionModel()->clear();
}

void NavigateTreeExplorer::_drop_selection()
{
    // The pending rest and the typed key are dropped first, so neither can reselect after the
    // selection is cleared.
    _rest_timer->stop();
    _pending_typed_key.reset();
    selected_tree_element = nullptr;
    _on_selection_changed();
    _clear_current_row();
}

void NavigateTreeExplorer::forget_selection()
{
    _drop_selection();
    // Unlike hide, forgetting also empties the preview table.
    if (preview_manager)
        preview_manager->clear_data();
}

namespace {

// A key as the tree compares it: without its trailing "/" (a folder's key may have one).
QString without_trailing_slash(const QString& key)
{
    // A lone "/" keeps its slash, so a key is never chopped down to empty.
    return key.size() > 1 && key.endsWith('/') ? key.chopped(1) : key;
}

// True when `folder` (compared without its trailing "/") is a folder above `key`.
bool is_above(const QString& folder, const QString& key)
{
    // An empty folder is above nothing. For example, folder "a" or "a/" is above "a/b.csv" but not
    // above "ab.csv".
    return !folder.isEmpty() && key.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

}  // namespace

void NavigateTreeExplorer::select_typed_key(const QString& key)
{
    // An empty typed key clears the selection and the preview instead of searching.
    if (key.isEmpty()) {
        forget_selection();
        return;
    }
    _rest_timer->stop();
    _pending_typed_key.reset();
    _reveal_typed_key(key);
}

void NavigateTreeExplorer::_reveal_typed_key(const QString& key)
{
    auto* model = _tree_model();
    // _tree_key_of_typed maps the typed text to the tree's key form before the slashes are trimmed
    // for comparison.
    const QString target = without_trailing_slash(_tree_key_of_typed(key));
    QModelIndex level;  // the root level first
    while (model) {
        QModelIndex below;
        // Each pass scans one level: a row equal to the target is selected, a folder above the
        // target is descended into, and otherwise the walk ends.
        for (int row = 0; row < model->rowCount(level); ++row) {
            const QModelIndex index = model->index(row, 0, level);
            const KRVDirectoryTreeNode* node = model->get_node(index);
            if (!node || !node->ref)
                continue;
            const QString row_key = without_trailing_slash(node->ref->key);
            if (row_key == target) {
                // Made current by code, not by a key of the view: nothing waits for it to rest.
                navigate_tree_view->setCurrentIndex(index);
                navigate_tree_view->scrollTo(index);
                _on_tree_view_item_click(index);
                return;
            }
            if (node->ref->is_folder && is_above(row_key, target)) {
                below = index;
                break;
            }
        }
        // No row matched or led deeper, so the key is not in the loaded tree.
        if (!below.isValid())
            break;
        const KRVDirectoryTreeElementPtr folder = model->get_node(below)->ref;
        // A folder that still needs its level stops the walk; _on_level_installed resumes it with
        // the stored key.
        if (folder->needs_load()) {
            // Its level arrives later: the walk goes on from there.
            _pending_typed_key = PendingKey{.key = key, .folder_uuid = folder->uuid};
            // An already expanded folder emits no expanded signal, so its listing is requested
            // directly.
            if (navigate_tree_view->isExpanded(below))
                get_tree_view_elements(folder->key, folder->uuid);
            else
                navigate_tree_view->expand(below);  // lists it
            return;
        }
        navigate_tree_view->expand(below);
        level = below;
    }
    // A key the tree does not hold is still selected, as a detached element built from the text,
    // with no row current.
    _clear_current_row();
    const bool is_folder = key.endsWith('/');
    // The name is the last path section, or the one before a trailing slash: "a/b/" gives "b" and
    // "a/c.csv" gives "c.csv".
    const QString name = key.section('/', is_folder ? -2 : -1, is_folder ? -2 : -1);
    _typed_element = std::make_shared<KRVDirectoryTreeElement>(
        KRVDirectoryTreeElement::Args{.name = name, .key = key, .is_folder = is_folder});
    _click_element(_typed_element);
}

bool NavigateTreeExplorer::on_folder_written(const QString& key)
{
    auto* model = _tree_model();
    if (!model || key.isEmpty())
        return false;
    // Both spellings of a folder key are tried: first as given, then with the trailing slash
    // toggled.
    QModelIndex index = model->find_by_key(key);
    if (!index.isValid())
        index = model->find_by_key(key.endsWith('/') ? key.chopped(1) : key + '/');
    const KRVDirectoryTreeNode* node = model->get_node(index);
    if (!node || !node->ref || !node->ref->is_folder)
        return false;
    const KRVDirectoryTreeElementPtr folder = node->ref;

    // An explicit stack visits the folder and every node below it, clearing each element's
    // remembered row count.
    std::vector<const KRVDirectoryTreeNode*> below{node};
    while (!below.empty()) {
        const KRVDirectoryTreeNode* at = below.back();
        below.pop_back();
        if (at->ref)
            at->ref->total_rows.reset();
        for (const auto& sub : at->sub_nodes)
            below.push_back(sub.get());
    }
    model->reset_data();

    // Only the explorer on show has a preview on show.
    const QString written = without_trailing_slash(folder->key);
    if (selected_tree_element && runtime_hub->active_conn_explorer == this) {
        const QString selected = without_trailing_slash(selected_tree_element->key);
        // The preview is emptied when the selection is the written folder itself or anything
        // inside it.
        if (selected == written || is_above(written, selected))
            _drop_preview_rows();
    }
    // Only a folder whose level was already loaded is listed again; an unloaded one is listed when
    // it is first expanded.
    if (folder->children_loaded)
        get_tree_view_elements(folder->key, folder->uuid);
    return true;
}

bool NavigateTreeExplorer::selection_is_typed() const
{
    // A typed selection is the detached element made by _reveal_typed_key, not a tree row.
    return selected_tree_element && selected_tree_element == _typed_element;
}

std::optional<QString> NavigateTreeExplorer::load_refusal(const korvanecore::ConnConf&) const
{
    // This refuses only when no key is selected; it does not check that the key names a file.
    if (_selected_key().isEmpty())
        return QStringLiteral("Nothing is chosen to load: select a file in the tree or type its path.");
    return std::nullopt;
}
