// Run Script and Install Driver: which selections run, the sudo question, the request sent on
// a worker of its own, the outcomes of RunScriptThread, overlapping runs, what the status bar
// says while they run, and the reports.

#include "scout_desk/run_script_thread.h"
#include "tests/scout_desk/explore_tab_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/shown_texts.h"
#include "tests/support/wait_for.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using korvanecore::KRVConn;
using korvanecore::OPResult;
using korvanecore::RunScriptRequest;
using korvanecore::RunScriptResponse;

namespace {

// Wraps an OPResult in the shared RunScriptResponse that queued replies and request handlers hand
// back to the scripted API.
std::shared_ptr<RunScriptResponse> script_reply(OPResult result)
{
    auto reply = std::make_shared<RunScriptResponse>();
    reply->op_result = std::move(result);
    return reply;
}

// Builds a successful result whose details carry the script's output, so tests can check that a
// run's output reaches the report's details.
OPResult succeeded_with_output(const QString& output)
{
    OPResult result = OPResult::ok("exit 0");
    result.details = output;
    return result;
}

// Holds each script's answer until the test releases that script by its file name.
class ScriptLatch {
public:
    // Records the name and wakes every waiter. A release made before the matching wait still
    // counts, because the name stays in the set.
    void release(const QString& name)
    {
        std::lock_guard lock(_mutex);
        _released.insert(name);
        _cv.notify_all();
    }
    // Sets a flag that lets every present and future wait return, whatever its name. Test ends use
    // it so that no handler thread stays blocked.
    void release_all()
    {
        std::lock_guard lock(_mutex);
        _all = true;
        _cv.notify_all();
    }
    // Blocks the calling thread, which is the API handler's thread and not the test thread, until
    // the name or everything is released. The predicate covers spurious wake-ups and releases made
    // before the call.
    void wait_for(const QString& name)
    {
        std::unique_lock lock(_mutex);
        _cv.wait(lock, [&] { return _all || _released.count(name) > 0; });
    }

private:
    // Guards both _released and _all; the condition variable waits on it.
    std::mutex _mutex;
    std::condition_variable _cv;
    std::set<QString> _released;
    bool _all = false;
};

// Adds to the node-ready fixture helpers for waiting on the tab's run reports and for reading the
// RunScriptRequests the scripted API recorded.
class ExploreTabScriptTest : public ExploreTabOnNodeTest {
protected:
    // Runs until every script run of the tab has reported.
    void wait_for_reports(size_t boxes)
    {
        // Both conditions are needed. Enough boxes means the reports were shown, and a null
        // run_script_thread means the tab has let go of its last run, so later assertions see a
        // settled tab. The wait gives up after 5000 ms.
        ASSERT_EVENTUALLY(prompts->boxes.size() >= boxes && !tab->run_script_thread, 5000);
    }

    // Returns the recorded requests in the order they were sent, so back() is the latest run.
    std::vector<RunScriptRequest> sent_scripts() const { return app.api->sent_of<RunScriptRequest>(); }
};

}  // namespace

// Only lowercase .sh, .py and .command files get the sudo question. The extension check is
// case-sensitive (setup.SH is refused), and a folder is refused even when its name ends in .sh.
TEST_F(ExploreTabScriptTest, OnlyScriptFilesAreOfferedTheSudoQuestion)
{
    const struct {
        QString key;
        bool is_folder;
        bool asked;
    } cases[] = {
        {"/data/scripts/setup.sh", false, true},
        {"/data/scripts/train.py", false, true},
        {"/data/scripts/tool.command", false, true},
        {"/data/scripts/setup.SH", false, false},
        {"/data/scripts/notes.txt", false, false},
        {"/data/scripts/Makefile", false, false},
        {"/data/scripts.sh", true, false},  // a folder, whatever its name
    };
    pick(KRVConn::NODE_FILE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        select(KRVConn::NODE_FILE, c.key, c.is_folder);
        // Both records are cleared for each case, so the size checks count only this trigger.
        prompts->boxes.clear();
        dialogs->calls.clear();
        tab->_find_action("run_script")->trigger();  // the question is cancelled
        if (c.asked) {
            EXPECT_TRUE(prompts->boxes.empty());
            ASSERT_EQ(dialogs->calls.size(), 1u);
            EXPECT_EQ(dialogs->calls[0].kind, "item");
            EXPECT_EQ(dialogs->calls[0].title, "Run Script Dialog");
            EXPECT_EQ(dialogs->calls[0].label, "Run As Sudo?");
            EXPECT_EQ(dialogs->calls[0].items, (QStringList{"Yes", "No"}));
            // The question preselects the first item, "Yes", and accepts no typed text.
            EXPECT_EQ(dialogs->calls[0].current, 0);
            EXPECT_FALSE(dialogs->calls[0].editable);
        } else {
            EXPECT_TRUE(dialogs->calls.empty());
            ASSERT_EQ(prompts->boxes.size(), 1u);
            EXPECT_EQ(prompts->boxes[0].msg, "You must select a script file ( .sh | .py | .command ) to run");
            EXPECT_TRUE(prompts->boxes[0].user_error);
        }
    }
    // With nothing selected at all, the same user error is shown, and neither a worker nor a
    // thread is created.
    explorer(KRVConn::NODE_FILE)->selected_tree_element = nullptr;
    prompts->boxes.clear();
    tab->_find_action("run_script")->trigger();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].msg, "You must select a script file ( .sh | .py | .command ) to run");
    EXPECT_EQ(app.api->create_worker_calls(), 0) << "no run was started";
    EXPECT_FALSE(tab->run_script_thread);
}

// Each answer is traced: "No" sends run_as_sudo false, and "Yes" sends true. A cancelled dialog,
// or an accepted empty text, starts nothing.
TEST_F(ExploreTabScriptTest, TheAnswerSetsSudoAndTheRunReportsBack)
{
    const struct {
        DialogProvider::TextAnswer answer;
        std::optional<bool> sudo;  // absent: nothing runs
    } cases[] = {
        {{.text = "No", .ok = true}, false},
        {{.text = "Yes", .ok = true}, true},
        {{.text = "Yes", .ok = false}, std::nullopt},  // cancelled
        {{.text = "", .ok = true}, std::nullopt},
    };
    pick(KRVConn::NODE_FILE);
    select(KRVConn::NODE_FILE, "/data/scripts/setup.sh", false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.text.toStdString() + (c.answer.ok ? " ok" : " cancelled"));
        prompts->boxes.clear();
        const size_t sent_before = sent_scripts().size();
        // A reply is queued in every case, including those where nothing is sent, so the sent
        // count is what tells the cases apart.
        app.api->queue_reply("RunScriptRequest", script_reply(OPResult::ok("exit 0")));
        dialogs->item_answers.push_back(c.answer);
        tab->_find_action("run_script")->trigger();
        if (!c.sudo) {
            EXPECT_FALSE(tab->run_script_thread);
            EXPECT_EQ(sent_scripts().size(), sent_before);
            app.api->open_gate();
            continue;
        }
        ASSERT_TRUE(tab->run_script_thread);
        // The test waits for the single report and for the tab to drop its thread before it reads
        // the request.
        wait_for_reports(1);
        ASSERT_EQ(sent_scripts().size(), sent_before + 1);
        const RunScriptRequest sent = sent_scripts().back();
        EXPECT_EQ(sent.script_path, "/data/scripts/setup.sh");
        EXPECT_EQ(sent.run_as_sudo, *c.sudo);
        // Run Script always asks the node to wait for the script to end before replying.
        EXPECT_TRUE(sent.wait_for_end);
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, "information");
        EXPECT_EQ(prompts->boxes[0].msg, "Run script finished") << "the caller's text, whatever the node said";
    }
    // Only the "No" and "Yes" cases start a run, and each run kills its own worker once: two in
    // all.
    EXPECT_EQ(app.api->killed_workers().size(), 2u);
}

// Each row traces RunScriptThread on its own. A success takes success_msg as its message and the
// node's output as details. A success without success_msg leaves both empty. A node failure keeps
// the node's message and details and ignores success_msg. A throw or a missing reply gives
// error_msg with the reason as details. A worker that cannot be created keeps its own failure,
// sends nothing and kills nothing.
TEST_F(ExploreTabScriptTest, RunScriptThreadOutcomes)
{
    const struct {
        const char* name;
        std::function<void(ScriptedAPIManager&)> arrange;
        std::optional<QString> success_msg;
        bool success;
        std::optional<QString> msg;
        std::optional<QString> details;
        bool request_sent;
        bool killed;
    } cases[] = {
        {"success",
         [](ScriptedAPIManager& api) {
             api.queue_reply("RunScriptRequest", script_reply(succeeded_with_output("its output\n")));
         },
         QString("All good"), true, QString("All good"), QString("its output\n"), true, true},
        {"success without a text", [](ScriptedAPIManager& api) { api.queue_reply("RunScriptRequest", script_reply(OPResult::ok("done"))); },
         std::nullopt, true, std::nullopt, std::nullopt, true, true},
        {"the node reports a failure",
         [](ScriptedAPIManager& api) {
             api.queue_reply("RunScriptRequest", script_reply(OPResult::failed("exit status 3", "line 7: oops")));
         },
         QString("All good"), false, QString("exit status 3"), QString("line 7: oops"), true, true},
        {"sending throws", [](ScriptedAPIManager& api) { api.throw_on_next_response("connection reset"); },
         QString("All good"), false, QString("Script failed"), QString("connection reset"), true, true},
        {"no reply", [](ScriptedAPIManager&) {}, QString("All good"), false, QString("Script failed"),
         QString("The node sent no reply for /data/s.sh"), true, true},
        {"the worker cannot be created",
         [](ScriptedAPIManager& api) { api.fail_next_create_worker(OPResult::failed("no capacity", "quota 0")); },
         QString("All good"), false, QString("no capacity"), QString("quota 0"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scripted API per case keeps the sent and killed counts per case, and makes the
        // first worker "worker-1" every time.
        auto api = std::make_shared<ScriptedAPIManager>();
        c.arrange(*api);
        // The capture starts before the thread, so it catches the worker-creation log line.
        LogCapture log_lines;
        bool finished = false;
        // The thread is built straight from its arguments, without the tab, and on_finished only
        // raises the flag polled below.
        RunScriptThread thread({.parent = tab->tab_widget,
                                .runtime_hub = &app.state,
                                .rpc_hub = api,
                                .script_path = "/data/s.sh",
                                .run_as_sudo = false,
                                .on_finished = [&] { finished = true; },
                                .success_msg = c.success_msg,
                                .error_msg = QString("Script failed")});
        thread.start();
        ASSERT_EVENTUALLY(finished, 5000);
        ASSERT_TRUE(thread.op_result);
        EXPECT_EQ(thread.op_result->success, c.success);
        EXPECT_EQ(thread.op_result->msg, c.msg);
        EXPECT_EQ(thread.op_result->details, c.details);
        EXPECT_EQ(api->sent_of<RunScriptRequest>().size(), c.request_sent ? 1u : 0u);
        // Whenever a worker was created, it is killed, on success and on failure alike.
        EXPECT_EQ(api->killed_workers(), c.killed ? std::vector<QString>{"worker-1"} : std::vector<QString>{});
        if (!c.request_sent) {
            EXPECT_TRUE(log_lines.contains(korvanecore::LogLevel::INFO, "Could not create worker no capacity quota 0"));
        }
    }
}

// The node is taken when the thread is constructed. Changing the ready node afterwards does not
// move the request or the worker kill to node-2.
TEST_F(ExploreTabScriptTest, TheNodeIsTheOneReadyWhenTheRunStarted)
{
    app.api->queue_reply("RunScriptRequest", script_reply(OPResult::ok()));
    RunScriptThread thread({.parent = tab->tab_widget, .runtime_hub = &app.state, .rpc_hub = app.api, .script_path = "/s.sh"});
    app.set_node("node-2");  // the selection changes before the body runs
    bool finished = false;
    thread.on_finished = [&] { finished = true; };
    thread.start();
    ASSERT_EVENTUALLY(finished, 5000);
    const auto sent = app.api->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].socket_link->node, node);
    ASSERT_EQ(app.api->killed_worker_nodes().size(), 1u);
    EXPECT_EQ(app.api->killed_worker_nodes()[0], node);

    // Without a node there is nothing to run on: a failure, no worker.
    app.clear_node();
    // With no ready node, the run fails with error_msg and creates no worker, so the count stays
    // at the one from the first run.
    RunScriptThread nodeless({.parent = tab->tab_widget, .runtime_hub = &app.state, .rpc_hub = app.api,
                              .script_path = "/s.sh", .error_msg = QString("Script failed")});
    finished = false;
    nodeless.on_finished = [&] { finished = true; };
    nodeless.start();
    ASSERT_EVENTUALLY(finished, 5000);
    EXPECT_FALSE(nodeless.op_result->success);
    EXPECT_EQ(nodeless.op_result->msg, "Script failed");
    EXPECT_EQ(app.api->create_worker_calls(), 1);
}

// The handler fails every install_ script and passes the others. The closed gate holds each
// request at the API, so the two runs overlap.
TEST_F(ExploreTabScriptTest, OverlappingRunsEachReportTheirOwnOutcome)
{
    app.api->set_handler("RunScriptRequest", [](const korvanecore::RpcRequest& request) {
        const auto& script = std::get<RunScriptRequest>(request);
        if (script.script_path.contains("install_"))
            return script_reply(OPResult::failed("The script does not exist on the node"));
        return script_reply(OPResult::ok());
    });
    app.api->close_gate();

    pick(KRVConn::NODE_FILE);
    select(KRVConn::NODE_FILE, "/data/scripts/setup.sh", false);
    dialogs->item_answers.push_back({.text = "No", .ok = true});
    tab->_find_action("run_script")->trigger();
    // QPointer lets the test see each thread being deleted after its report.
    QPointer<RunScriptThread> first = tab->run_script_thread;
    pick(KRVConn::POSTGRESQL);
    tab->_find_action("install_driver")->trigger();
    // After the second trigger, the tab's pointer names the newer run, while the first goes on.
    QPointer<RunScriptThread> second = tab->run_script_thread;
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // Both requests are held at the gate at once, which proves the runs are in flight together.
    ASSERT_TRUE(app.api->wait_for_held(2));
    EXPECT_TRUE(prompts->boxes.empty()) << "the tab stays usable while scripts run";

    app.api->open_gate();
    wait_for_reports(2);
    // A set is used because the order in which the two runs finish is not fixed.
    std::set<std::pair<QString, QString>> reports;
    for (const auto& box : prompts->boxes)
        reports.insert({box.kind, box.msg});
    EXPECT_EQ(reports, (std::set<std::pair<QString, QString>>{
                           {"information", "Run script finished"},
                           {"error", "Error occurred while installing postgresql driver."},
                       }));
    ASSERT_EVENTUALLY(!first && !second, 5000);  // each deleted after its report
    // Each run kills its own worker, so two are killed.
    EXPECT_EQ(app.api->killed_workers().size(), 2u);
}

// Uses the latch so the test chooses which script answers first.
TEST_F(ExploreTabScriptTest, TheStatusBarNamesTheRunningScriptsUntilTheirAnswers)
{
    auto latch = std::make_shared<ScriptLatch>();
    // A null shared_ptr whose deleter releases every script when the test leaves scope, even
    // through a failed ASSERT, so no handler thread stays blocked.
    const std::shared_ptr<void> release_at_end(nullptr, [latch](void*) { latch->release_all(); });
    app.api->set_handler("RunScriptRequest", [latch](const korvanecore::RpcRequest& request) {
        // The latch key is the file name: "/data/scripts/setup.sh" gives "setup.sh".
        const QString name = std::get<RunScriptRequest>(request).script_path.section('/', -1);
        latch->wait_for(name);
        return script_reply(succeeded_with_output("output of " + name + "\n"));
    });
    // The label is looked up by object name on each call. running() yields its text only while it
    // exists and is visible within the window; otherwise it yields an empty string.
    auto label = [&] { return app.window->findChild<QLabel*>("running_scripts"); };
    auto running = [&] { return label() && label()->isVisibleTo(app.window.get()) ? label()->text() : QString(); };

    pick(KRVConn::NODE_FILE);
    select(KRVConn::NODE_FILE, "/data/scripts/setup.sh", false);
    dialogs->item_answers.push_back({.text = "No", .ok = true});
    tab->_find_action("run_script")->trigger();
    const QPointer<RunScriptThread> first = tab->run_script_thread;
    ASSERT_TRUE(first);
    // With one run, the text is singular and names only the file, while the tool tip holds the
    // full path.
    EXPECT_EQ(running(), "Running script setup.sh");
    ASSERT_TRUE(label());
    EXPECT_EQ(shown_texts::of_tool_tip(label()->toolTip()), "/data/scripts/setup.sh");

    pick(KRVConn::POSTGRESQL);
    tab->_find_action("install_driver")->trigger();
    const QPointer<RunScriptThread> second = tab->run_script_thread;
    ASSERT_TRUE(second && second != first);
    // With two runs, the text is plural and lists the file names in the order the runs started,
    // separated by commas.
    EXPECT_EQ(running(), "Running scripts setup.sh, install_postgresql_driver.sh");
    // A message or a menu hint in the status bar does not hide it.
    app.window->statusBar()->showMessage("Something else");
    app.window->statusBar()->clearMessage();
    EXPECT_EQ(running(), "Running scripts setup.sh, install_postgresql_driver.sh");

    // The later run answers first: the earlier one still runs, and is the one the tab names.
    latch->release("install_postgresql_driver.sh");
    ASSERT_EVENTUALLY(prompts->boxes.size() == 1, 5000);
    EXPECT_EQ(prompts->boxes[0].msg, "Finished installing postgresql driver.");
    EXPECT_EQ(prompts->boxes[0].details, "output of install_postgresql_driver.sh\n");
    // The report message replaces the status-bar text.
    EXPECT_EQ(app.window->status_text(), "Finished installing postgresql driver.");
    EXPECT_EQ(running(), "Running script setup.sh");
    EXPECT_EQ(tab->run_script_thread, first) << "a script still runs";

    latch->release("setup.sh");
    ASSERT_EVENTUALLY(prompts->boxes.size() == 2, 5000);
    EXPECT_EQ(prompts->boxes[1].kind, "information");
    EXPECT_EQ(prompts->boxes[1].msg, "Run script finished");
    EXPECT_EQ(prompts->boxes[1].details, "output of setup.sh\n") << "the output of a successful run can be read";
    EXPECT_EQ(app.window->status_text(), "Run script finished");
    // Once no script runs, the label is gone or hidden, so running() is empty.
    EXPECT_EQ(running(), "");
    EXPECT_FALSE(tab->run_script_thread);
}

// The held request keeps the run alive while the tab is destroyed.
TEST_F(ExploreTabScriptTest, ClosingTheTabWaitsForARunningScriptAndDropsItsReport)
{
    app.api->queue_reply("RunScriptRequest", script_reply(OPResult::ok()));
    app.api->close_gate();
    pick(KRVConn::NODE_FILE);
    select(KRVConn::NODE_FILE, "/data/scripts/setup.sh", false);
    dialogs->item_answers.push_back({.text = "No", .ok = true});
    tab->_find_action("run_script")->trigger();
    ASSERT_TRUE(app.api->wait_for_held(1));

    // Opens the gate after 100 ms from another thread. tab.reset() waits for the running script,
    // so without this release it would never return.
    std::thread release([api = app.api] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        api->open_gate();
    });
    tab.reset();
    release.join();
    // Lets queued events run, to show that the finished run's report was dropped and not merely
    // delayed.
    QTest::qWait(20);
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_EQ(app.api->killed_workers().size(), 1u);
}

// Each kind runs its own installer, with no question and no file selection.
TEST_F(ExploreTabScriptTest, InstallDriverRunsTheKindsInstallerWithoutSudo)
{
    const std::vector<std::pair<KRVConn, QString>> kinds = {
        {KRVConn::ATHENA, "athena"},
        {KRVConn::HIVE_HADOOP, "hive_hadoop"},
        {KRVConn::MSSQL, "mssql"},
        {KRVConn::MYSQL, "mysql"},
        {KRVConn::ORACLE, "oracle"},
        {KRVConn::POSTGRESQL, "postgresql"},
        {KRVConn::REDSHIFT, "redshift"},
        {KRVConn::SNOWFLAKE, "snowflake"},
        {KRVConn::AWS_ELASTIC_SEARCH, "aws_elastic_search"},
        {KRVConn::ELASTIC_SEARCH, "elastic_search"},
    };
    for (const auto& [kind, name] : kinds) {
        SCOPED_TRACE(name.toStdString());
        prompts->boxes.clear();
        app.api->queue_reply("RunScriptRequest", script_reply(OPResult::ok("installed")));
        pick(kind);
        ASSERT_TRUE(tab->_find_action("install_driver")->isVisible());
        tab->_find_action("install_driver")->trigger();
        // The start message is shown at trigger time, before any reply.
        EXPECT_EQ(app.window->status_text(), "Starting to install " + name + " driver.");
        wait_for_reports(1);
        const RunScriptRequest sent = sent_scripts().back();
        // The path is built from the kind's name: postgresql gives
        // ".../connectors/install_postgresql_driver.sh".
        EXPECT_EQ(sent.script_path, "/home/ubuntu/korvane/scripts/connectors/install_" + name + "_driver.sh");
        EXPECT_FALSE(sent.run_as_sudo);
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].msg, "Finished installing " + name + " driver.");
        // The answer replaces "Starting to install".
        EXPECT_EQ(app.window->status_text(), "Finished installing " + name + " driver.");
    }
    EXPECT_TRUE(dialogs->calls.empty()) << "no question, no selection needed";

    // A failure reports the kind's error text with the node's reason.
    app.api->queue_reply("RunScriptRequest", script_reply(OPResult::failed("The script does not exist")));
    prompts->boxes.clear();
    tab->_find_action("install_driver")->trigger();
    wait_for_reports(1);
    EXPECT_EQ(prompts->boxes[0].kind, "error");
    EXPECT_EQ(prompts->boxes[0].msg, "Error occurred while installing elastic_search driver.");
    EXPECT_EQ(prompts->boxes[0].details, "The script does not exist");
    EXPECT_EQ(app.window->status_text(), "Error occurred while installing elastic_search driver.");

    // Without a ready node: only the question.
    app.clear_node();
    prompts->boxes.clear();
    const int workers = app.api->create_worker_calls();
    tab->_find_action("install_driver")->trigger();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].title, "Cloud node needed");
    EXPECT_EQ(app.api->create_worker_calls(), workers);
    EXPECT_FALSE(tab->run_script_thread);
}
