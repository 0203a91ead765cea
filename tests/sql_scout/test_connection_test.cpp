// "Test connection": the request on a worker thread of its own, the button disabled while it
// is under way, and the outcome box, against the scripted API manager with its gate.

#include "sql_explorer_fixture.h"
#include "host_interfaces/thread_order.h"

#include <QApplication>
#include <QPointer>

using namespace korvanecore;

namespace {

using CollidingExplorer = DatabaseExplorer<sql_test::CollidingConnConf, KRVConn::CUSTOM_DB>;

}  // namespace

// The gate holds the scripted answer, so the test can look at the button, the thread and the log
// while the request is still out, and then at the one request the worker sent.
TEST_F(SqlExplorerTest, TheButtonStaysDisabledWhileTheNodeTriesAndTheCopySent)
{
    app.set_node();
    auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM, "select 1");
    QPushButton* button = explorer->widget->ui->test_connection_button;
    // close_gate makes the scripted manager hold the worker inside its request, and
    // queue_op_result sets the result it returns once the gate opens.
    app.api->close_gate();
    app.api->queue_op_result(OPResult::ok());

    button->click();
    // The click disables the button before any event-loop turn.
    EXPECT_FALSE(button->isEnabled());
    // wait_for_held(1) blocks until the worker's request sits at the gate. Draining the queued
    // events then shows that nothing delivered so far enables the button again.
    ASSERT_TRUE(app.api->wait_for_held(1));
    QApplication::processEvents();
    EXPECT_FALSE(button->isEnabled());
    // The thread pointer stays set while the request is out; it is cleared once the outcome is
    // handled, as checked below.
    EXPECT_TRUE(explorer->test_relational_conn_thread);
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(log.texts(LogLevel::DEBUG).contains("Testing connection for SQLite"));

    // Once the gate opens, the outcome reaches the GUI thread through the event loop, so the test
    // polls for the box for up to 5000 ms.
    app.api->open_gate();
    ASSERT_EVENTUALLY(!prompts->boxes.empty(), 5000);
    EXPECT_EQ(prompts->boxes[0].kind, "information");
    EXPECT_EQ(prompts->boxes[0].msg, "Connection Successful.");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(explorer->test_relational_conn_thread);

    const auto sent = app.api->sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto* request = std::get_if<TestRelationalConnRequest>(&sent[0].request);
    ASSERT_TRUE(request);
    // The request was recorded on a thread other than the test's, which is the worker's.
    EXPECT_NE(sent[0].thread, QThread::currentThreadId());
    EXPECT_TRUE(sent[0].socket_link);
    // The worker got its own copy of the configuration the form gave.
    EXPECT_NE(request->conn_conf, explorer->conn_conf);
    // The copy is a different object, but it must keep the form's class, its field values and the
    // query text given to make_built.
    const auto conf = std::dynamic_pointer_cast<SqLiteConnConf>(request->conn_conf);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->values(), explorer->conn_conf->values());
    EXPECT_EQ(conf->sql_query, "select 1");
}

// What the node answers, and the one box the user then sees.
TEST_F(SqlExplorerTest, TheOutcomeIsShownAndTheButtonComesBack)
{
    // Each case scripts the node's answer and gives the one box expected for it: its kind, message
    // and details.
    const struct {
        const char* what;
        std::function<void(ScriptedAPIManager&)> script;
        QString kind;
        QString msg;
        std::optional<QString> details;
    } cases[] = {
        {"connected", [](ScriptedAPIManager& api) { api.queue_op_result(OPResult::ok("fine")); }, "information",
         "Connection Successful.", std::nullopt},
        {"refused with details",
         [](ScriptedAPIManager& api) {
             // The second argument of failed comes back as details with a newline in front.
             // Without details, the box still gets "\n", as the next cases expect.
             api.queue_op_result(OPResult::failed("password authentication failed", "FATAL: role \"ann\""));
         },
         "error", "Connection error.\npassword authentication failed", "\nFATAL: role \"ann\""},
        {"refused without details",
         [](ScriptedAPIManager& api) { api.queue_op_result(OPResult::failed("could not translate host name")); },
         "error", "Connection error.\ncould not translate host name", "\n"},
        {"the request throws", [](ScriptedAPIManager& api) { api.throw_on_next_response("socket closed"); }, "error",
         "Connection error.\nsocket closed", "\n"},
    };
    app.set_node();
    // Each case uses a fresh explorer, and the boxes are cleared, so each case counts only its own
    // box.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->boxes.clear();
        auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM);
        c.script(*app.api);
        explorer->widget->ui->test_connection_button->click();
        ASSERT_EVENTUALLY(!prompts->boxes.empty(), 5000);
        // Pumping events after the first box gives a second box the chance to appear, so the size
        // check catches a duplicate.
        QApplication::processEvents();
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, c.kind);
        EXPECT_EQ(prompts->boxes[0].msg, c.msg);
        EXPECT_EQ(prompts->boxes[0].details, c.details);
        // user_error is set for error boxes and only for them.
        EXPECT_EQ(prompts->boxes[0].user_error, c.kind == "error");
        EXPECT_TRUE(explorer->widget->ui->test_connection_button->isEnabled());
        EXPECT_FALSE(explorer->test_relational_conn_thread);
    }
}

// A test that cannot start gives the button back at once and sends nothing.
TEST_F(SqlExplorerTest, ATestThatCannotStartEnablesTheButtonAgain)
{
    // Each case breaks one precondition: the form, the node selection or the worker creation.
    const struct {
        const char* what;
        bool valid_form;
        std::function<void(TestAppState&)> script;
        std::optional<QString> box;
    } cases[] = {
        {"invalid form", false, [](TestAppState& a) { a.set_node(); },
         "Database File field is not valid.\nError: A value is required"},
        {"no node", true, [](TestAppState& a) { a.clear_node(); }, "You must select a cloud node for this operation"},
        {"no worker", true,
         [](TestAppState& a) {
             // A node is selected here, so the failure comes from creating the worker, after the
             // node check has passed.
             a.set_node("node-without-workers");
             a.api->fail_next_create_worker(OPResult::failed("The node has no room for a worker"));
         },
         "The node has no room for a worker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompts->boxes.clear();
        c.script(app);
        // An empty map leaves the required database file field empty, which fails validation.
        auto explorer = make_built<SqLiteExplorer>(c.valid_form ? SQLITE_FORM : QMap<QString, QString>{});
        explorer->widget->ui->test_connection_button->click();
        // There is no wait here: a test that cannot start shows its box during the click itself.
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].msg, c.box);
        EXPECT_TRUE(explorer->widget->ui->test_connection_button->isEnabled());
        EXPECT_FALSE(explorer->test_relational_conn_thread);
        EXPECT_TRUE(app.api->sent_of<TestRelationalConnRequest>().empty());
    }
}

// Preparing the CollidingExplorer's test throws. The exception is logged at ERROR level, no box is
// shown, and nothing is sent.
TEST_F(SqlExplorerTest, AFailureWhilePreparingTheTestIsLoggedAndTheButtonComesBack)
{
    app.set_node();
    auto explorer = make_built<CollidingExplorer>({{"sql_query", "x"}});
    explorer->widget->ui->test_connection_button->click();
    EXPECT_TRUE(explorer->widget->ui->test_connection_button->isEnabled());
    EXPECT_FALSE(explorer->test_relational_conn_thread);
    EXPECT_TRUE(app.api->sent().empty());
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "Exception occurred while starting the connection test of"));
}

TEST_F(SqlExplorerTest, AnOutcomeAfterAKindSwitchIsStillShown)
{
    app.set_node();
    auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM);
    explorer->display();
    app.api->close_gate();
    app.api->queue_op_result(OPResult::failed("database is locked"));
    explorer->widget->ui->test_connection_button->click();
    ASSERT_TRUE(app.api->wait_for_held(1));
    // The answer arrives while the explorer is hidden.
    explorer->hide();  // another kind is shown
    app.api->open_gate();
    ASSERT_EVENTUALLY(!prompts->boxes.empty(), 5000);
    EXPECT_EQ(prompts->boxes[0].msg, "Connection error.\ndatabase is locked");
    EXPECT_TRUE(explorer->widget->ui->test_connection_button->isEnabled());
    // Showing the outcome does not bring the hidden form box back.
    EXPECT_TRUE(explorer->widget_box->isHidden());
    EXPECT_FALSE(explorer->test_relational_conn_thread);
}

TEST_F(SqlExplorerTest, AnExplorerGoneBeforeTheAnswerLeavesTheThreadToEndAlone)
{
    app.set_node();
    auto explorer = make_built<SqLiteExplorer>(SQLITE_FORM);
    app.api->close_gate();
    app.api->queue_op_result(OPResult::ok());
    explorer->widget->ui->test_connection_button->click();
    ASSERT_TRUE(app.api->wait_for_held(1));
    // A QPointer becomes null when the thread object is deleted, so it can watch the thread after
    // the explorer is gone.
    QPointer<TestRelationalConnThread> thread = explorer->test_relational_conn_thread;
    // The explorer is destroyed while the worker is still held at the gate.
    explorer.reset();
    app.api->open_gate();
    // The thread object goes away once its request ends, and no box is raised for an explorer that
    // no longer exists.
    ASSERT_EVENTUALLY(thread.isNull(), 5000);
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST(TestRelationalConnThreadTest, WithoutAConnectionItFailsAndSendsNothing)
{
    auto api = std::make_shared<ScriptedAPIManager>();
    // With null for the other arguments, the thread itself reports the missing node connection in
    // op_result, and it sends no request.
    TestRelationalConnThread thread(nullptr, nullptr, api, nullptr, SqLiteConnConf::conn_conf_class().make_empty());
    // The callbacks and messages stay empty until something sets them.
    EXPECT_FALSE(thread.on_finished);
    EXPECT_FALSE(thread.success_msg);
    EXPECT_FALSE(thread.error_msg);
    thread.start();
    ASSERT_TRUE(thread.wait(5000));
    thread_order::acquire(static_cast<KRVThread*>(&thread));  // QThread::wait ordered the body's writes before this read
    ASSERT_TRUE(thread.op_result);
    EXPECT_FALSE(thread.op_result->success);
    EXPECT_EQ(thread.op_result->msg, "Does not have an active Cloud Node connection.");
    EXPECT_TRUE(api->sent().empty());
}
