// The explorer interface: name and icon, worker connections per node, the cloud-node check.

#include "scout_base_test_explorers.h"

#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <type_traits>

using namespace korvanecore;

static_assert(std::is_abstract_v<IExploreConnections>);
static_assert(std::is_abstract_v<CloudNodeExplorer>);
static_assert(!std::is_abstract_v<TestExplorer>);
// TestTreeExplorer inherits only the tree base's constructors, which require the explore task as a
// sixth argument. TestExplorer also accepts five, as the fixture uses.
static_assert(!std::is_constructible_v<TestTreeExplorer, QWidget*, QVBoxLayout*, std::shared_ptr<PreviewManager>,
                                       std::shared_ptr<APIManager>, AppState*>,
              "the tree base takes all six arguments");

namespace {

// Workers run inline, prompts records message boxes in prompts->boxes, and log collects log lines.
// Members are built in declaration order, so app and tab exist before the explorer that points at
// them and are destroyed after it.
struct InterfaceTest : ::testing::Test {
    TestAppState app{TestAppState::Threads::INLINE};
    TabHarness tab{&app.state};
    ScopedPrompts prompts;
    LogCapture log;
    TestExplorer explorer{&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state};

    // Gives the name and icon look-ups a kind to work from.
    InterfaceTest() { explorer.conn_type = KRVConn::S3; }
};

}  // namespace

TEST_F(InterfaceTest, ConstructionSetsFieldsAndContactsNothing)
{
    auto task = std::make_shared<ExploreTask>(ExploreMode::SAVE);
    TestExplorer other(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
    EXPECT_FALSE(other.conn_type);
    EXPECT_FALSE(other.name);
    EXPECT_FALSE(other.icon);
    EXPECT_EQ(other.parent_widget, &tab.widget);
    EXPECT_EQ(other.parent_v_layout, tab.layout);
    EXPECT_EQ(other.preview_manager, tab.preview_manager);
    EXPECT_EQ(other.rpc_hub, app.api);
    EXPECT_EQ(other.runtime_hub, &app.state);
    EXPECT_EQ(other.explore_task, task);
    EXPECT_EQ(other.prompts.parent_widget(), &tab.widget);
    EXPECT_EQ(other.node_instance_id_webs_client_dict->size(), 0u);
    EXPECT_FALSE(other.selected_tree_element);
    // The fixture explorer got no task, so its explore_task is null.
    EXPECT_FALSE(explorer.explore_task);
    EXPECT_EQ(app.api->create_worker_calls(), 0);
    EXPECT_TRUE(app.api->sent().empty());
    EXPECT_EQ(tab.layout->count(), 1);  // only the stretch: no panel built
}

TEST_F(InterfaceTest, NameIsLookedUpOnceAndAStoredEmptyNameIsKept)
{
    // The first looked-up name is kept in name, so changing conn_type afterwards changes nothing.
    // An empty string stored in name counts as set and is returned as is.
    EXPECT_EQ(explorer.get_name(), KRVConnNames::get_name(KRVConn::S3));
    explorer.conn_type = KRVConn::SQLITE;
    EXPECT_EQ(explorer.get_name(), KRVConnNames::get_name(KRVConn::S3));

    explorer.name = "";
    EXPECT_EQ(explorer.get_name(), "");
}

TEST_F(InterfaceTest, IconIsBuiltOnceFromTheKindsIconFile)
{
    const QIcon first = explorer.get_icon();
    EXPECT_FALSE(first.isNull());
    EXPECT_FALSE(first.pixmap(16, 16).isNull());
    explorer.conn_type = KRVConn::SQLITE;
    // An equal cacheKey shows that the first icon is returned again rather than rebuilt for the
    // new kind.
    EXPECT_EQ(explorer.get_icon().cacheKey(), first.cacheKey());
}

TEST_F(InterfaceTest, UpdateExploreTaskReplacesTheTask)
{
    auto load = std::make_shared<ExploreTask>(ExploreMode::LOAD);
    auto save = std::make_shared<ExploreTask>(ExploreMode::SAVE);
    explorer.update_explore_task(load);
    EXPECT_EQ(explorer.explore_task->mode, ExploreMode::LOAD);
    explorer.update_explore_task(save);
    EXPECT_EQ(explorer.explore_task, save);
    EXPECT_EQ(explorer.explore_task->mode, ExploreMode::SAVE);
}

TEST_F(InterfaceTest, DestroyedActiveExplorerIsNoLongerTheActiveOne)
{
    // The destructor clears active_conn_explorer only when it points at the explorer being
    // destroyed. Destroying another explorer leaves it unchanged.
    auto other = std::make_unique<TestExplorer>(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state);
    app.state.active_conn_explorer = other.get();
    other.reset();
    EXPECT_EQ(app.state.active_conn_explorer, nullptr);

    app.state.active_conn_explorer = &explorer;
    {
        TestExplorer temporary(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state);
    }
    EXPECT_EQ(app.state.active_conn_explorer, &explorer);
}

TEST_F(InterfaceTest, FontHelperAppliesIncrementThenDecrementAndBold)
{
    QLabel label;
    QFont font = label.font();
    font.setPointSize(10);
    font.setBold(true);
    label.setFont(font);

    // With no size arguments the size stays 10, and bold stays as it was set.
    IExploreConnections::change_font_size(&label);
    EXPECT_EQ(label.font().pointSize(), 10);
    EXPECT_TRUE(label.font().bold());

    // The increment is applied and then the decrement: 10 + 2 - 1 = 11.
    IExploreConnections::change_font_size(&label, 2, 1);
    EXPECT_EQ(label.font().pointSize(), 11);

    // With both sizes nullopt the point size stays 11, and the fourth argument clears bold.
    IExploreConnections::change_font_size(&label, std::nullopt, std::nullopt, false);
    EXPECT_FALSE(label.font().bold());
    EXPECT_EQ(label.font().pointSize(), 11);
}

// ---- worker connections ----------------------------------------------------------------

TEST_F(InterfaceTest, NoReadyNodeShowsTheUserErrorOnlyWhenAsked)
{
    // show_error defaults to true. With false the null return is silent. With the default, one
    // user-error box appears. Either way no worker is requested without a ready node.
    EXPECT_EQ(explorer.get_explore_webs_client(false), nullptr);
    EXPECT_TRUE(prompts->boxes.empty());

    EXPECT_EQ(explorer.get_explore_webs_client(), nullptr);
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].kind, "error");
    EXPECT_EQ(prompts->boxes[0].msg, "You must select a cloud node for this operation");
    EXPECT_TRUE(prompts->boxes[0].user_error);
    EXPECT_EQ(app.api->create_worker_calls(), 0);
}

TEST_F(InterfaceTest, SecondLookUpReusesTheWorkerOfTheNode)
{
    // Clients are cached by node instance id. The second look-up logs the reuse at debug level
    // with the same worker id.
    app.set_node("node-7");
    auto first = explorer.get_explore_webs_client();
    auto second = explorer.get_explore_webs_client();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(app.api->create_worker_calls(), 1);
    EXPECT_TRUE(explorer.node_instance_id_webs_client_dict->contains("node-7"));

    const QStringList debug = log.texts(LogLevel::DEBUG);
    ASSERT_EQ(debug.size(), 2);
    EXPECT_EQ(debug[0], "New worker for node : node-7 - worker_id: " + first->worker_id + " - explorer : TestExplorer");
    EXPECT_EQ(debug[1],
              "Using existing worker for node : node-7 - worker_id: " + first->worker_id + " - explorer : TestExplorer");
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(InterfaceTest, EachExplorerHasItsOwnCache)
{
    app.set_node();
    TestExplorer other(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state);
    // Each explorer has its own cache, so two explorers on one node make two workers.
    EXPECT_NE(explorer.get_explore_webs_client(), other.get_explore_webs_client());
    EXPECT_EQ(app.api->create_worker_calls(), 2);
}

TEST_F(InterfaceTest, FailedCreationShowsItsMessageCachesNothingAndIsRetried)
{
    app.set_node();
    // A failure shows the OPResult text with no title and not as a user error. Nothing is cached,
    // so each later look-up tries again, and the third call here succeeds: three creations in all.
    app.api->fail_next_create_worker(OPResult::failed("No capacity", "details"));
    EXPECT_EQ(explorer.get_explore_webs_client(), nullptr);
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].msg, "No capacity");
    EXPECT_FALSE(prompts->boxes[0].user_error);
    EXPECT_FALSE(prompts->boxes[0].title);
    EXPECT_EQ(explorer.node_instance_id_webs_client_dict->size(), 0u);

    app.api->fail_next_create_worker(OPResult::failed("Again"));
    EXPECT_EQ(explorer.get_explore_webs_client(false), nullptr);
    EXPECT_EQ(prompts->boxes.size(), 1u);  // silent without show_error

    EXPECT_TRUE(explorer.get_explore_webs_client());
    EXPECT_EQ(app.api->create_worker_calls(), 3);
}

// A creation that gives no connection and no reason (even one reported as a success) still
// says what went wrong.
TEST_F(InterfaceTest, CreationWithoutAConnectionOrAReasonSaysSo)
{
    app.set_node();
    struct Case {
        const char* name;
        OPResult result;
        QString shown;
    };
    const QString no_connection = "The connection to the node's worker could not be made";
    // Only a failure with a non-empty text shows that text. A success that yields no connection,
    // with or without a text, and a failure with a missing or empty text all fall back to the
    // fixed sentence.
    const Case cases[] = {
        {"success without a connection", OPResult::ok(), no_connection},
        {"success with a text", OPResult::ok("Worker started"), no_connection},
        {"failure without a text", OPResult::failed(std::nullopt), no_connection},
        {"failure with an empty text", OPResult::failed(""), no_connection},
        {"failure with a reason", OPResult::failed("No capacity"), "No capacity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->boxes.clear();
        app.api->fail_next_create_worker(c.result);
        EXPECT_EQ(explorer.get_explore_webs_client(), nullptr);
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, "error");
        EXPECT_EQ(prompts->boxes[0].msg, c.shown);
        EXPECT_EQ(explorer.node_instance_id_webs_client_dict->size(), 0u);
    }
}

TEST_F(InterfaceTest, SweepDropsOnlyConnectionsOfNodesNoLongerReady)
{
    explorer.update_node_instance_id_webs_client_dict();  // empty: nothing happens
    EXPECT_EQ(explorer.node_instance_id_webs_client_dict->size(), 0u);

    auto gone = app.set_node("node-a");
    auto old_client = explorer.get_explore_webs_client();
    auto kept = app.set_node("node-b");
    auto kept_client = explorer.get_explore_webs_client();
    ASSERT_EQ(explorer.node_instance_id_webs_client_dict->size(), 2u);

    explorer.update_node_instance_id_webs_client_dict();  // all ready: nothing happens
    EXPECT_EQ(explorer.node_instance_id_webs_client_dict->size(), 2u);

    // The cache does not re-check readiness, so a node turned not ready still gets its cached
    // client until the next sweep.
    gone->ready = false;
    app.state.set_current_ready_node(gone);
    EXPECT_EQ(explorer.get_explore_webs_client(), old_client);  // not re-checked before a sweep

    // The sweep reads readiness from the nodes themselves, so node-a, now not ready, is removed
    // and node-b is kept.
    explorer.update_node_instance_id_webs_client_dict();
    const auto items = explorer.node_instance_id_webs_client_dict->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.at("node-b"), kept_client);
    EXPECT_TRUE(prompts->boxes.empty());

    // After removal the next look-up for node-a creates a new worker.
    const int calls = app.api->create_worker_calls();
    auto fresh = explorer.get_explore_webs_client();
    EXPECT_NE(fresh, old_client);
    EXPECT_EQ(app.api->create_worker_calls(), calls + 1);
}

namespace {

// Holds create_worker until released, so that a second look-up arrives meanwhile.
class SlowWorkerAPIManager : public ScriptedAPIManager {
public:
    CreateWorkerResult create_worker(std::shared_ptr<CloudNode> node) override
    {
        {
            // _inside is incremented and the waiters notified before blocking, so wait_inside can
            // see that a caller has entered. The lock is released before delegating, so the real
            // creation runs unlocked.
            std::unique_lock lock(_m);
            ++_inside;
            _cv.notify_all();
            _cv.wait(lock, [this] { return _released; });
        }
        return ScriptedAPIManager::create_worker(std::move(node));
    }
    bool wait_inside(int count)
    {
        std::unique_lock lock(_m);
        // Returns false if fewer than count callers have entered after 5 seconds, so a hang shows
        // as a failed assertion.
        return _cv.wait_for(lock, std::chrono::seconds(5), [&] { return _inside >= count; });
    }
    void release()
    {
        std::lock_guard lock(_m);
        _released = true;
        _cv.notify_all();
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    int _inside = 0;
    bool _released = false;
};

}  // namespace

TEST_F(InterfaceTest, ConcurrentLookUpsForOneNodeCreateOneWorker)
{
    auto slow = std::make_shared<SlowWorkerAPIManager>();
    TestExplorer shared(&tab.widget, tab.layout, tab.preview_manager, slow, &app.state);
    app.set_node("node-c");

    auto lookup = shared._bound_get_explore_webs_client();
    std::shared_ptr<WebSocketClient> a, b;
    std::thread first([&] { a = lookup(false); });
    // The first thread is now blocked inside create_worker, so the second look-up for the same
    // node finds a creation under way.
    ASSERT_TRUE(slow->wait_inside(1));
    std::atomic<bool> second_done = false;
    std::thread second([&] {
        b = lookup(false);
        second_done = true;
    });
    // The pause gives a second look-up that did not wait time to finish. After release, both
    // threads get the same client from one creation.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_done);  // waits for the creation under way
    slow->release();
    first.join();
    second.join();

    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(slow->create_worker_calls(), 1);
    EXPECT_EQ(shared.node_instance_id_webs_client_dict->size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Using existing worker for node : node-c"));
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(InterfaceTest, BoundLookUpShowsNoBoxOffTheUiThreadOrForADestroyedExplorer)
{
    auto doomed = std::make_unique<TestExplorer>(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state);
    // The bound look-up is a callable kept apart from the explorer.
    auto lookup = doomed->_bound_get_explore_webs_client();

    std::shared_ptr<WebSocketClient> off_thread = std::make_shared<WebSocketClient>("x", nullptr);
    // Off the UI thread it returns null without a box, even with show_error true.
    std::thread worker([&] { off_thread = lookup(true); });
    worker.join();
    EXPECT_EQ(off_thread, nullptr);
    EXPECT_TRUE(prompts->boxes.empty());

    EXPECT_EQ(lookup(true), nullptr);  // UI thread, explorer alive: the box is shown
    EXPECT_EQ(prompts->boxes.size(), 1u);

    doomed.reset();
    app.set_node();
    EXPECT_TRUE(lookup(false));  // the cache outlives the explorer
    app.clear_node();
    // With the explorer gone no box is shown even when asked, so the count stays at 1.
    EXPECT_EQ(lookup(true), nullptr);
    EXPECT_EQ(prompts->boxes.size(), 1u);
}

// ---- cloud-node check ------------------------------------------------------------------

TEST_F(InterfaceTest, VerifyCloudNode)
{
    // launches counts emissions of the create-new-node signal.
    int launches = 0;
    auto sub = app.state.signals.connect_to_on_create_new_node([&] { ++launches; });

    struct Case {
        const char* name;
        bool ready;
        QMessageBox::StandardButton answer;
        bool result;
        int questions;
        int launches;
    };
    // A ready node passes without a question. Without one, a Yes/No question appears and the check
    // fails whatever the answer, and only Yes also emits the launch signal.
    const Case cases[] = {
        {"ready node", true, QMessageBox::No, true, 0, 0},
        {"no node, Yes", false, QMessageBox::Yes, false, 1, 1},
        {"no node, No", false, QMessageBox::No, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->boxes.clear();
        launches = 0;
        if (c.ready)
            app.set_node();
        else
            app.clear_node();
        prompts->answers = {c.answer};
        EXPECT_EQ(explorer._verify_cloud_node(), c.result);
        ASSERT_EQ(int(prompts->boxes.size()), c.questions);
        EXPECT_EQ(launches, c.launches);
        if (c.questions) {
            const auto& box = prompts->boxes[0];
            EXPECT_EQ(box.kind, "question");
            EXPECT_EQ(box.title, "Cloud node needed");
            EXPECT_EQ(box.msg, "For this operation you need a cloud node.\n\nWould you like to launch a new one?");
            EXPECT_EQ(box.buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(box.default_button, QMessageBox::Yes);
        }
    }
}
