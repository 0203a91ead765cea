/*
 * Builds the explorer fakes handed to the tab through an ExplorerRegistry. Each fake holds its own
 * FakeExplorerState, with class name "Fake" plus the kind's name and the registry's shared log.
 * After the base constructor runs, each fake copies its six arguments into that state so tests can
 * inspect them. get_conn_conf always goes through answer, which counts and logs the call and then
 * returns either the test's script or a default configuration for the kind. fake_of recovers the
 * state from an explorer pointer for tests.
 */
#include "tests/scout_desk/fake_explorers.h"

#include "host_interfaces/outline_model.h"
#include "host_interfaces/runtime_hub.h"

#include <QTreeView>

#include <stdexcept>

using korvanecore::KRVConn;

ConnConfResult FakeExplorerState::answer(KRVConn kind, AppState* hub)
{
    // Counted and logged before the script runs, so scripted answers show up in both the count and
    // the log.
    ++get_conn_conf_calls;
    record("get_conn_conf");
    if (conn_conf_script)
        return conn_conf_script();
    // An empty key when the hub has no selected-key callback installed.
    const QString key = hub->get_explorer_selected_key ? hub->get_explorer_selected_key() : QString();
    if (kind == KRVConn::LOCAL_FILE)
        return {std::make_shared<korvanecore::LocalFileConnConf>(key), std::nullopt};
    if (kind == KRVConn::NODE_FILE)
        return {std::make_shared<korvanecore::NodeFileConnConf>(key), std::nullopt};
    // Every other kind, database kinds included, gets an S3 configuration holding the key as its
    // one entry.
    return {std::make_shared<korvanecore::S3ConnConf>(korvanecore::S3ConnConf::Args{.s3_keys = QStringList{key}}),
            std::nullopt};
}

void FakeExplorerState::keep_arguments(const IExploreConnections& explorer)
{
    // Read from the base class after its constructor has stored them, so these are the values the
    // explorer actually keeps.
    parent_widget = explorer.parent_widget;
    parent_v_layout = explorer.parent_v_layout;
    preview_manager = explorer.preview_manager;
    rpc_hub = explorer.rpc_hub;
    runtime_hub = explorer.runtime_hub;
    explore_task = explorer.explore_task;
}

FakeTreeExplorer::FakeTreeExplorer(KRVConn kind, FakeExplorerState state, QWidget* parent_widget,
                                   QVBoxLayout* parent_v_layout, std::shared_ptr<PreviewManager> preview_manager,
                                   std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                                   std::shared_ptr<ExploreTask> explore_task)
    : CloudNodeExplorer(parent_widget, parent_v_layout, preview_manager, rpc_hub, runtime_hub, explore_task),
      fake(std::move(state))
{
    // Set before any get_conn_conf call, since answer dereferences the optional conn_type.
    conn_type = kind;
    fake.keep_arguments(*this);
}

ConnConfResult FakeTreeExplorer::get_conn_conf()
{
    // `runtime_hub` is the base's stored pointer, the same one keep_arguments copied.
    return fake.answer(*conn_type, runtime_hub);
}

void FakeTreeExplorer::give_tree(const QString& prefix)
{
    // Parented to parent_widget, and the model to the view, so Qt deletes both with their parents.
    navigate_tree_view = new QTreeView(parent_widget);
    auto element = std::make_shared<KRVDirectoryTreeElement>(
        KRVDirectoryTreeElement::Args{.name = "a.csv", .key = prefix + "/a.csv", .prefix = prefix});
    navigate_tree_view->setModel(new KRVDirectoryTreeModel({element}, navigate_tree_view));
}

FakeLocalExplorer::FakeLocalExplorer(FakeExplorerState state, QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                                     std::shared_ptr<PreviewManager> preview_manager,
                                     std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                                     std::shared_ptr<ExploreTask> explore_task)
    : LocalFileExplorer(parent_widget, parent_v_layout, preview_manager, rpc_hub, runtime_hub, explore_task),
      fake(std::move(state))
{
    fake.keep_arguments(*this);
}

ConnConfResult FakeLocalExplorer::get_conn_conf()
{
    // The kind is passed explicitly because this constructor never assigns conn_type.
    return fake.answer(KRVConn::LOCAL_FILE, runtime_hub);
}

FakeDbExplorer::FakeDbExplorer(KRVConn kind, FakeExplorerState state, QWidget* parent_widget,
                               QVBoxLayout* parent_v_layout, std::shared_ptr<PreviewManager> preview_manager,
                               std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                               std::shared_ptr<ExploreTask> explore_task)
    : IExploreConnections(parent_widget, parent_v_layout, preview_manager, rpc_hub, runtime_hub, explore_task),
      fake(std::move(state))
{
    conn_type = kind;
    fake.keep_arguments(*this);
}

ConnConfResult FakeDbExplorer::get_conn_conf()
{
    return fake.answer(*conn_type, runtime_hub);
}

const std::vector<KRVConn>& registry_order()
{
    // A function-local static built once, so the returned reference stays valid for the whole run.
    static const std::vector<KRVConn> order = {
        KRVConn::LOCAL_FILE, KRVConn::NODE_FILE, KRVConn::S3,     KRVConn::REDSHIFT,       KRVConn::ATHENA,
        KRVConn::SNOWFLAKE,  KRVConn::HIVE_HADOOP, KRVConn::POSTGRESQL, KRVConn::MYSQL,   KRVConn::SQLITE,
        KRVConn::MSSQL,      KRVConn::ORACLE,    KRVConn::ELASTIC_SEARCH, KRVConn::AWS_ELASTIC_SEARCH,
        KRVConn::CUSTOM_DB};
    return order;
}

ExplorerRegistry fake_registry(const CallLog& log, const std::vector<KRVConn>& kinds)
{
    ExplorerRegistry registry;
    for (KRVConn kind : kinds) {
        const QString class_name = "Fake" + korvanecore::krv_conn_name(kind);
        const bool tree = kind == KRVConn::LOCAL_FILE || kind == KRVConn::NODE_FILE || kind == KRVConn::S3;
        // `log` is captured as a shared_ptr copy, so every explorer built from this registry
        // appends to one list.
        registry.add(class_name, [kind, class_name, log, tree](QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                                                              std::shared_ptr<PreviewManager> preview_manager,
                                                              std::shared_ptr<korvanecore::APIManager> rpc_hub,
                                                              AppState* runtime_hub,
                                                              std::shared_ptr<ExploreTask> explore_task)
                         -> std::unique_ptr<IExploreConnections> {
            // Fresh on each factory call, so a rebuilt explorer starts with zero calls and no
            // script.
            FakeExplorerState state{.class_name = class_name, .log = log};
            // LOCAL_FILE is checked before `tree`, so it gets the local-file fake even though it
            // also counts as a tree kind.
            if (kind == KRVConn::LOCAL_FILE)
                return std::make_unique<FakeLocalExplorer>(state, parent_widget, parent_v_layout, preview_manager,
                                                           rpc_hub, runtime_hub, explore_task);
            if (tree)
                return std::make_unique<FakeTreeExplorer>(kind, state, parent_widget, parent_v_layout, preview_manager,
                                                          rpc_hub, runtime_hub, explore_task);
            return std::make_unique<FakeDbExplorer>(kind, state, parent_widget, parent_v_layout, preview_manager,
                                                    rpc_hub, runtime_hub, explore_task);
        });
    }
    return registry;
}

FakeExplorerState& fake_of(IExploreConnections* explorer)
{
    // A nullptr explorer fails all three casts and reaches the throw.
    if (auto* tree = dynamic_cast<FakeTreeExplorer*>(explorer))
        return tree->fake;
    if (auto* local = dynamic_cast<FakeLocalExplorer*>(explorer))
        return local->fake;
    if (auto* db = dynamic_cast<FakeDbExplorer*>(explorer))
        return db->fake;
    throw std::logic_error("not a fake explorer");
}
