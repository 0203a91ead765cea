// Closing the window while a real Explore tab has a listing and a preview on real threads: the
// application state stops its threads before anything in it goes, so a thread that starts late
// still finds the state whole.

#include "host_interfaces/app_def.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/rpc_types.h"
#include "remote_scout/node_file_explorer.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "tests/support/held_start_thread_manager.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/test_app_state.h"

#include <QListWidgetItem>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <mutex>

using namespace korvanecore;
using namespace std::chrono_literals;

namespace {

// What happened, in order, from any thread.
struct EventLog {
    // add and taken lock the same mutex, because events arrive from the listing and preview
    // threads as well as from the test thread.
    void add(const QString& event)
    {
        std::lock_guard lock(mutex);
        events.append(event);
    }
    QStringList taken()
    {
        std::lock_guard lock(mutex);
        // Returns a copy of the list, so the caller reads it after the lock is released.
        return events;
    }
    std::mutex mutex;
    QStringList events;
};

// Logs when the state that holds it is taken apart.
struct StateMember {
    std::shared_ptr<EventLog> log;
    // Runs when the last shared_ptr to it is released, which the test places inside the
    // application state's cloud manager.
    ~StateMember() { log->add("state member destroyed"); }
};

// Builds one listing entry under folder, with key folder + "/" + name. Only files get a size (10);
// folders get a null QVariant.
ObjectStorageMeta entry(const QString& folder, const QString& name, bool is_folder)
{
    return {.name = name,
            .key = folder + "/" + name,
            .prefix = folder,
            .size = is_folder ? QVariant() : QVariant(qint64(10)),
            .is_folder = is_folder};
}

}  // namespace

TEST(ExploreTabClose, TheStateStopsItsThreadsBeforeItGoes)
{
    const auto saved_clouds = core_conf_glbl.get_cloud_config_list();
    // One default cloud configuration is installed for the test, and the saved list is restored at
    // its end.
    core_conf_glbl.set_cloud_config_list({std::make_shared<CloudConf>()});
    ScopedPrompts prompts;
    auto log = std::make_shared<EventLog>();

    auto app = std::make_unique<TestAppState>(TestAppState::Threads::REAL);
    auto threads = std::make_shared<HeldStartThreadManager>();
    app->state.thread_manager = threads;
    app->set_node("node-1");
    app->state.active_tab_id = AppDef::TAB_ID_EXPLORE;
    // The factory lambda captures a StateMember, so that member lives as long as the factory and
    // logs the moment the state releases it.
    app->state.cloud_manager->api_manager_factory = [api = app->api, member = std::shared_ptr<StateMember>(
                                                                         new StateMember{log})] { return api; };
    app->api->set_handler("GetObjectStorageMetaRequest", [log](const RpcRequest& request) {
        const QString prefix = std::get<GetObjectStorageMetaRequest>(request).prefix.value_or(QString());
        log->add("listing " + prefix);
        auto reply = std::make_shared<GetObjectStorageMetaResponse>();
        // An empty prefix is the root listing: a folder "data" and a file "a.csv" under
        // /home/ubuntu. Any other prefix lists one file inside it.
        if (prefix.isEmpty())
            reply->meta_list = {entry("/home/ubuntu", "data", true), entry("/home/ubuntu", "a.csv", false)};
        else
            reply->meta_list = {entry(prefix, "x.csv", false)};
        return reply;
    });
    app->api->set_handler("PreviewRequest", [log](const RpcRequest&) {
        log->add("preview");
        auto reply = std::make_shared<PreviewResponse>();
        reply->csv_str = "a\n1\n";
        return reply;
    });

    auto tab = std::make_unique<ExploreTab>(AppDef::TAB_ID_EXPLORE, "Explore", &app->state,
                                            std::make_shared<ExploreTask>(ExploreMode::LOAD));
    // Choosing the node-file row makes the tab create its NodeFileExplorer and set it as the
    // state's active explorer.
    for (int row = 0; row < tab->conn_type_list_widget->count(); ++row)
        if (tab->conn_type_list_widget->item(row)->data(Qt::UserRole).toInt() == static_cast<int>(KRVConn::NODE_FILE))
            tab->conn_type_list_widget->setCurrentRow(row);
    auto* explorer = dynamic_cast<NodeFileExplorer*>(app->state.active_conn_explorer);
    ASSERT_NE(explorer, nullptr);
    auto index_of = [&](const QString& key) {
        auto* model = dynamic_cast<KRVDirectoryTreeModel*>(explorer->navigate_tree_view->model());
        return model ? model->find_by_key(key) : QModelIndex();
    };
    // Waits until the root listing has filled the tree and its thread has finished, so the log
    // holds just "listing " with an empty prefix.
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("/home/ubuntu/a.csv").isValid(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return threads->running_count() == 0; }, 5000));

    // A preview and a listing whose threads are started but not yet running.
    threads->close_start_gate();
    Q_EMIT explorer->navigate_tree_view->clicked(index_of("/home/ubuntu/a.csv"));
    explorer->navigate_tree_view->expand(index_of("/home/ubuntu/data"));
    ASSERT_TRUE(threads->wait_for_held(2));
    EXPECT_EQ(log->taken().join(" | ").toStdString(), "listing ");

    // The window closes: the tab goes first, then the state. The threads get going only later.
    tab.reset();
    threads->open_start_gate_after(300ms);
    threads.reset();
    app.reset();

    const QStringList events = log->taken();
    // Four events are expected: the root listing, the late listing and preview, and last the
    // member's destruction. This shows both held threads ran before the state let go of its
    // members.
    ASSERT_EQ(events.size(), 4) << events.join(" | ").toStdString();
    EXPECT_TRUE(events.contains("listing /home/ubuntu/data")) << events.join(" | ").toStdString();
    EXPECT_TRUE(events.contains("preview")) << events.join(" | ").toStdString();
    EXPECT_EQ(events.last().toStdString(), "state member destroyed") << events.join(" | ").toStdString();
    EXPECT_TRUE(prompts->boxes.empty());
    core_conf_glbl.set_cloud_config_list(saved_clouds);
}
