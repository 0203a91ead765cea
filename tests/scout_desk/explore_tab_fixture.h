/*
 * A gtest fixture that builds an ExploreTab over fake explorers and records what the app's signals
 * emit while it runs. The constructor replaces the global cloud configuration list with one
 * default CloudConf and subscribes counters and recorders to the hub. The destructor destroys the
 * tab and then restores the saved list. make_tab must run before any helper that reads `tab`,
 * since they dereference it unchecked. ExploreTabOnNodeTest builds the tab first and only then
 * sets a node on the app state.
 */
#pragma once
// A tab on fake explorers, with recorded boxes and hub events, and one cloud account configured
// (so that kind switches ask nothing unless a test removes it).

#include "host_interfaces/app_def.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/transfer_hub.h"
#include "host_interfaces/outline_model.h"
#include "scout_base/explore_result.h"
#include "scout_base/explore_task.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "scout_sample/preview_manager.h"
#include "tests/scout_desk/fake_explorers.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_app_state.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

class ExploreTabTest : public ::testing::Test {
protected:
    using KRVConn = korvanecore::KRVConn;

    struct Answer {
        std::shared_ptr<ExploreTask> task;
        std::shared_ptr<ExploreResult> result;
    };

    ExploreTabTest()
    {
        // Saved so the destructor can put back whatever list the process had before this test.
        _saved_cloud_configs = korvanecore::core_conf_glbl.get_cloud_config_list();
        korvanecore::core_conf_glbl.set_cloud_config_list({std::make_shared<korvanecore::CloudConf>()});
        // Subscribed in the base constructor, so events emitted while make_tab builds the tab are
        // already recorded.
        _subscriptions.push_back(app->signals.connect_to_on_explore_task_finished(
            [this](std::shared_ptr<ExploreTask> task, std::shared_ptr<ExploreResult> result) {
                answers.push_back({task, result});
            }));
        _subscriptions.push_back(app->signals.connect_to_on_explore_select_key(
            [this](std::optional<QString> key) { announced_keys.push_back(key); }));
        _subscriptions.push_back(app->signals.connect_to_on_settings([this] { ++settings_calls; }));
        _subscriptions.push_back(app->signals.connect_to_on_create_new_node([this] { ++new_node_calls; }));
        _subscriptions.push_back(app->signals.connect_to_on_file_transfer_request(
            [this](std::shared_ptr<korvanecore::FileTransferDef> def) { transfers.push_back(def); }));
    }

    ~ExploreTabTest() override
    {
        // Destroyed while this test's single cloud configuration is still installed, before the
        // saved list returns.
        tab.reset();
        korvanecore::core_conf_glbl.set_cloud_config_list(_saved_cloud_configs);
    }

    static std::shared_ptr<ExploreTask> task_of(ExploreTask::Args args)
    {
        return std::make_shared<ExploreTask>(std::move(args));
    }

    // Replaces any earlier tab. Every fake made for `kinds` appends to this fixture's `log`, in
    // the order given.
    ExploreTab& make_tab(std::shared_ptr<ExploreTask> task = nullptr,
                         const std::vector<KRVConn>& kinds = registry_order())
    {
        tab = std::make_unique<ExploreTab>(AppDef::TAB_ID_EXPLORE, "Explore", &app.state, std::move(task), TabState::UNKNOWN,
                                           fake_registry(log, kinds));
        return *tab;
    }

    IExploreConnections* explorer(KRVConn kind) const
    {
        // Linear search by conn_type. Returns nullptr when the tab built no explorer of that kind.
        for (const auto& e : tab->connection_explorers)
            if (e->conn_type == kind)
                return e.get();
        return nullptr;
    }
    // fake_of throws std::logic_error when explorer returns nullptr, so an unlisted kind fails
    // loudly here.
    FakeExplorerState& fake(KRVConn kind) const { return fake_of(explorer(kind)); }

    // Makes the kind's item current, as a user's click would.
    void pick(KRVConn kind)
    {
        for (int row = 0; row < tab->conn_type_list_widget->count(); ++row) {
            QListWidgetItem* item = tab->conn_type_list_widget->item(row);
            // Items carry their kind as an int under Qt::UserRole, the same encoding current_kind
            // and listed_kinds decode.
            if (item->data(Qt::UserRole).toInt() == static_cast<int>(kind)) {
                tab->conn_type_list_widget->setCurrentItem(item);
                return;
            }
        }
        // A non-fatal failure: the test goes on with the current item unchanged.
        ADD_FAILURE() << "kind not listed: " << korvanecore::krv_conn_name(kind).toStdString();
    }

    // Makes `key` the kind's selected tree element, as a click in its tree would.
    void select(KRVConn kind, const QString& key, bool is_folder)
    {
        // Assigned directly, so no tree signal fires. The key serves as both name and key.
        explorer(kind)->selected_tree_element = std::make_shared<KRVDirectoryTreeElement>(
            KRVDirectoryTreeElement::Args{.name = key, .key = key, .is_folder = is_folder});
    }

    // The class name of a configuration, "none" for none.
    static QString class_of(const std::shared_ptr<korvanecore::ConnConf>& conf)
    {
        return conf ? conf->class_name() : QString("none");
    }

    std::optional<KRVConn> current_kind() const
    {
        QListWidgetItem* item = tab->conn_type_list_widget->currentItem();
        // No current item yields nullopt rather than a default kind.
        if (!item)
            return std::nullopt;
        return static_cast<KRVConn>(item->data(Qt::UserRole).toInt());
    }

    std::vector<KRVConn> listed_kinds() const
    {
        std::vector<KRVConn> kinds;
        for (int row = 0; row < tab->conn_type_list_widget->count(); ++row)
            kinds.push_back(static_cast<KRVConn>(tab->conn_type_list_widget->item(row)->data(Qt::UserRole).toInt()));
        return kinds;
    }

    // Declared first so it outlives the subscriptions and the tab that point into it.
    TestAppState app{TestAppState::Threads::INLINE};
    ScopedPrompts prompts;
    CallLog log = std::make_shared<QStringList>();
    std::vector<Answer> answers;
    // Keeps nullopt entries too, so a cleared selection is visible as its own announcement.
    std::vector<std::optional<QString>> announced_keys;
    std::vector<std::shared_ptr<korvanecore::FileTransferDef>> transfers;
    int settings_calls = 0;
    int new_node_calls = 0;
    std::unique_ptr<ExploreTab> tab;

private:
    std::vector<std::shared_ptr<korvanecore::CloudConf>> _saved_cloud_configs;
    std::vector<Subscription> _subscriptions;
};

// A tab on a ready node, with the modal dialogs scripted.
class ExploreTabOnNodeTest : public ExploreTabTest {
protected:
    ExploreTabOnNodeTest()
    {
        make_tab();
        node = app.set_node();
    }

    // Constructed before the derived constructor body runs, so dialogs are already scripted when
    // make_tab builds the tab.
    ScopedDialogs dialogs;
    std::shared_ptr<korvanecore::CloudNode> node;
};
