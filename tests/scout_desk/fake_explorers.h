#pragma once
// Explorers for the tab's tests: they record what the tab calls on them, in one shared log,
// and answer get_conn_conf from a script.

#include "disk_scout/local_file_explorer.h"
#include "scout_base/cloud_node_explorer.h"
#include "scout_base/i_explore_connections.h"
#include "scout_desk/explorer_registry.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QVBoxLayout;

// "<class>.<call>" entries in call order, shared by every fake of one registry.
using CallLog = std::shared_ptr<QStringList>;

// What a fake received and how it answers.
struct FakeExplorerState {
    QString class_name;
    CallLog log;
    QWidget* parent_widget = nullptr;
    QVBoxLayout* parent_v_layout = nullptr;
    std::shared_ptr<PreviewManager> preview_manager;
    std::shared_ptr<korvanecore::APIManager> rpc_hub;
    AppState* runtime_hub = nullptr;
    std::shared_ptr<ExploreTask> explore_task;
    int get_conn_conf_calls = 0;
    // Unset: a configuration of the kind's class holding the tab's selected key.
    std::function<ConnConfResult()> conn_conf_script;

    void record(const QString& call) const { log->append(class_name + "." + call); }
    ConnConfResult answer(korvanecore::KRVConn kind, AppState* runtime_hub);
    // Keeps the six constructor arguments the tab passed.
    void keep_arguments(const IExploreConnections& explorer);
};

// A tree explorer (the kinds local files, node files and S3).
class FakeTreeExplorer : public CloudNodeExplorer {
public:
    FakeTreeExplorer(korvanecore::KRVConn kind, FakeExplorerState state, QWidget* parent_widget,
                     QVBoxLayout* parent_v_layout, std::shared_ptr<PreviewManager> preview_manager,
                     std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                     std::shared_ptr<ExploreTask> explore_task);

    QString class_name() const override { return fake.class_name; }
    void create_widgets_and_event_handlers() override { fake.record("create_widgets_and_event_handlers"); }
    void display() override { fake.record("display"); }
    void hide() override { fake.record("hide"); }
    void reload() override { fake.record("reload"); }
    void on_tree_view_elements_ready(KRVDirectoryTreeElementList, const std::optional<QString>&) override {}
    bool create_folder(const QString& full_path) override
    {
        fake.record("create_folder " + full_path);
        return true;
    }
    ConnConfResult get_conn_conf() override;

    // A tree view listing one file under `prefix`.
    void give_tree(const QString& prefix);

    FakeExplorerState fake;
};

// The local-file kind: the real class (the tab tests for it), with the recorded calls.
class FakeLocalExplorer : public LocalFileExplorer {
public:
    FakeLocalExplorer(FakeExplorerState state, QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                      std::shared_ptr<PreviewManager> preview_manager,
                      std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                      std::shared_ptr<ExploreTask> explore_task);

    QString class_name() const override { return fake.class_name; }
    void create_widgets_and_event_handlers() override { fake.record("create_widgets_and_event_handlers"); }
    void display() override { fake.record("display"); }
    void hide() override { fake.record("hide"); }
    void reload() override { fake.record("reload"); }
    bool create_folder(const QString& full_path) override
    {
        fake.record("create_folder " + full_path);
        return true;
    }
    ConnConfResult get_conn_conf() override;

    FakeExplorerState fake;
};

// A database explorer: no tree, shows its own errors.
class FakeDbExplorer : public IExploreConnections {
public:
    FakeDbExplorer(korvanecore::KRVConn kind, FakeExplorerState state, QWidget* parent_widget,
                   QVBoxLayout* parent_v_layout, std::shared_ptr<PreviewManager> preview_manager,
                   std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                   std::shared_ptr<ExploreTask> explore_task);

    QString class_name() const override { return fake.class_name; }
    void create_widgets_and_event_handlers() override { fake.record("create_widgets_and_event_handlers"); }
    void display() override { fake.record("display"); }
    void hide() override { fake.record("hide"); }
    void refresh_ui() override {}
    void reload() override { fake.record("reload"); }
    void show_ui() override {}
    void display_default_data() override {}
    void on_preview_ready(const std::optional<QString>&, qint64) override {}
    ConnConfResult get_conn_conf() override;
    bool _shows_conn_conf_errors() const override { return true; }

    FakeExplorerState fake;
};

// The fifteen kinds in the tab's order.
const std::vector<korvanecore::KRVConn>& registry_order();

// A registry of fakes for `kinds` (in the given order), all writing to `log`.
ExplorerRegistry fake_registry(const CallLog& log,
                               const std::vector<korvanecore::KRVConn>& kinds = registry_order());

// The fake state of an explorer made by fake_registry.
FakeExplorerState& fake_of(IExploreConnections* explorer);
