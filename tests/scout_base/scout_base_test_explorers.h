/*
 * Test doubles for the two explorer bases and the tab they sit in. TabHarness builds a widget, a
 * layout ending in a stretch and a PreviewManager whose ready hook counts calls, and tests pass
 * those into the explorers. TestExplorer and TestTreeExplorer subclass the abstract bases, expose
 * protected members through using-declarations and record in plain fields what the bases call back
 * into them. Each explorer draws its get_conn_conf answer from its own ScriptedConnConf. The free
 * helpers build storage metadata and API replies for scripted listings and previews.
 */
#pragma once
// Small explorers on the two bases, and a stand-in for the Explore tab around them.

#include "fold_box/collapsible_box.h"
#include "frame/data_frame.h"
#include "host_interfaces/app_def.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_base/scout_base.h"
#include "scout_sample/preview_manager.h"
#include "scout_sample/preview_widget.h"
#include "tests/support/test_app_state.h"

#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The tab's widget, its primary layout ending in a stretch, and the one preview manager whose
// hook counts the tables put into the panel.
struct TabHarness {
    explicit TabHarness(AppState* state)
    {
        // The layout is given &widget as parent, so Qt installs it on the widget, and the widget
        // owns it.
        layout = new QVBoxLayout(&widget);
        // With nothing else added, layout->count() is 1, only this stretch, which is how tests
        // tell that no panel was built.
        layout->addStretch(100);
        // The hook captures this, so each call increments this harness's counter. The harness
        // holds a QWidget by value and so cannot be copied or moved, which keeps that pointer
        // valid.
        preview_manager = std::make_shared<PreviewManager>(PreviewManager::Args{
            .parent_widget = &widget,
            .runtime_hub = state,
            .parent_v_layout = layout,
            .on_preview_ready = [this] { ++tab_preview_ready_calls; }});
    }

    // The table the preview panel shows, or null.
    std::shared_ptr<DataFrame> shown_df() const
    {
        // Null both when the manager has made no widget yet and when its widget holds no table.
        return preview_manager->widget ? preview_manager->widget->df : nullptr;
    }

    // The layout and the preview manager's parent pointer both refer to this widget, so they are
    // only usable while the harness lives.
    QWidget widget;
    QVBoxLayout* layout = nullptr;
    std::shared_ptr<PreviewManager> preview_manager;
    // Starts at zero and is never reset here.
    int tab_preview_ready_calls = 0;
};

// The configuration answer of get_conn_conf, scripted per test.
struct ScriptedConnConf {
    // By default this is a node file configuration for one fixed path with no error. Tests replace
    // conf, set error or set throws to script other answers.
    std::shared_ptr<korvanecore::ConnConf> conf = std::make_shared<korvanecore::NodeFileConnConf>("/data/a.csv");
    std::optional<QString> error;
    bool throws = false;
    int calls = 0;

    // The call is counted before anything else, so a throwing call still shows in calls. With
    // throws set it raises std::runtime_error. Otherwise it returns conf and error as they stand,
    // and conf is the same shared object on every call.
    ConnConfResult next()
    {
        ++calls;
        if (throws)
            throw std::runtime_error("configuration failed");
        return {conf, error};
    }
};

// An explorer without a tree, as the relational ones are.
class TestExplorer : public IExploreConnections {
public:
    using IExploreConnections::IExploreConnections;
    using IExploreConnections::_bound_get_explore_webs_client;
    using IExploreConnections::_on_api_get_preview_data;
    using IExploreConnections::_verify_cloud_node;

    QString class_name() const override { return "TestExplorer"; }
    // The UI hooks do nothing, so the base-class logic runs without widgets. hide is the only one
    // with an effect, on the shared preview manager.
    void create_widgets_and_event_handlers() override {}
    void display() override {}
    void hide() override { preview_manager->hide(); }
    void refresh_ui() override {}
    void reload() override {}
    void show_ui() override {}
    void display_default_data() override {}
    void on_preview_ready(const std::optional<QString>& key, qint64 total_rows) override
    {
        preview_ready.emplace_back(key, total_rows);
    }
    ConnConfResult get_conn_conf() override { return conn.next(); }

    ScriptedConnConf conn;
    std::vector<std::pair<std::optional<QString>, qint64>> preview_ready;
};

// A tree explorer that keeps the contract of the file explorers: a QTreeView, the two level
// branches (a folder no longer in the tree is dropped), recorded folder creations.
class TestTreeExplorer : public CloudNodeExplorer {
public:
    using CloudNodeExplorer::CloudNodeExplorer;
    using CloudNodeExplorer::_convert_to_tree_element_list;
    using CloudNodeExplorer::_on_api_get_tree_view_elements;
    using CloudNodeExplorer::_set_estimated_total_rows_for_key;

    QString class_name() const override { return "TestTreeExplorer"; }
    void create_widgets_and_event_handlers() override
    {
        // The view is built only once, so later calls keep the existing view and its model.
        if (!navigate_tree_view)
            navigate_tree_view = new QTreeView(parent_widget);
    }
    // Displaying only ensures the tree view exists and lists nothing.
    void display() override { create_widgets_and_event_handlers(); }
    void hide() override { preview_manager->hide(); }
    void show_ui() override { ++show_ui_calls; }
    ConnConfResult get_conn_conf() override { return conn.next(); }

    void on_tree_view_elements_ready(KRVDirectoryTreeElementList elements,
                                     const std::optional<QString>& parent_element_uuid = std::nullopt) override
    {
        // Every level is recorded before it is applied, including one that is then dropped. An
        // empty or absent parent uuid marks the root level, which replaces the whole model. Any
        // other uuid names the node that receives the elements as children.
        levels.emplace_back(elements, parent_element_uuid);
        if (!parent_element_uuid || parent_element_uuid->isEmpty()) {
            auto* old = navigate_tree_view->model();
            // The new model is set before the old one is deleted, so the view never points at a
            // freed model. The view is its parent, so the view's destruction frees it.
            navigate_tree_view->setModel(new KRVDirectoryTreeModel(std::move(elements), navigate_tree_view));
            delete old;
            return;
        }
        auto* model = _tree_model();
        const QModelIndex index = model ? model->find_by_uuid(*parent_element_uuid) : QModelIndex();
        // A level whose parent is no longer in the tree is dropped silently, for example one that
        // arrives after the root was replaced. It remains only in levels.
        if (!index.isValid())
            return;
        // Marks the parent's children as loaded, then has the model refresh that parent's children
        // from elements.
        model->get_node(index)->ref->children_loaded = true;
        model->refresh_children(index, elements);
    }

    bool create_folder(const QString& full_path) override
    {
        // Records the path and reports success without touching any storage.
        created_folders.push_back(full_path);
        return true;
    }
    void _on_root_listing_done(const GetNavigateTreeViewElementsThread&, bool listed) override
    {
        root_listings_done.push_back(listed);
    }

    // A public path to the protected _tree_model, for tests.
    KRVDirectoryTreeModel* tree_model() const { return _tree_model(); }

    ScriptedConnConf conn;
    int show_ui_calls = 0;
    std::vector<bool> root_listings_done;  // `listed` of each root listing's end, in order
    std::vector<QString> created_folders;
    std::vector<std::pair<KRVDirectoryTreeElementList, std::optional<QString>>> levels;
};

// Storage metadata for scripted listings.
inline korvanecore::ObjectStorageMeta meta_file(const QString& key, const QString& prefix = "")
{
    // The name is the last slash-separated part of the key: "data/a.csv" gives "a.csv", a key
    // without a slash is its own name, and a key ending in a slash gives an empty name. Every file
    // gets size 10.
    return {.name = key.section('/', -1), .key = key, .prefix = prefix, .size = 10, .is_folder = false};
}

inline korvanecore::ObjectStorageMeta meta_folder(
    const QString& key, const QString& prefix = "",
    korvanecore::StorageMetaChildrenLoadStatus status = korvanecore::StorageMetaChildrenLoadStatus::NOT_LOADED,
    std::vector<korvanecore::ObjectStorageMeta> children = {})
{
    // Named as in meta_file. Folders get size 0 and, unless a test passes a status and children
    // for a nested listing, start NOT_LOADED with no children.
    return {.name = key.section('/', -1),
            .key = key,
            .prefix = prefix,
            .size = 0,
            .is_folder = true,
            .children_loaded = status,
            .children = std::move(children)};
}

inline std::shared_ptr<korvanecore::GetObjectStorageMetaResponse> level_reply(
    std::optional<std::vector<korvanecore::ObjectStorageMeta>> metas,
    korvanecore::OPResult op_result = korvanecore::OPResult::ok())
{
    auto reply = std::make_shared<korvanecore::GetObjectStorageMetaResponse>();
    // Passing std::nullopt scripts a reply that has no list at all, which differs from an empty
    // vector.
    reply->meta_list = std::move(metas);
    reply->op_result = std::move(op_result);
    return reply;
}

inline std::shared_ptr<korvanecore::PreviewResponse> preview_reply(
    QString csv, std::optional<korvanecore::SelectionStats> stats = std::nullopt,
    korvanecore::OPResult op_result = korvanecore::OPResult::ok())
{
    auto reply = std::make_shared<korvanecore::PreviewResponse>();
    reply->csv_str = std::move(csv);
    // The stats stay absent unless given, and the result defaults to ok.
    reply->selection_stats = stats;
    reply->op_result = std::move(op_result);
    return reply;
}
