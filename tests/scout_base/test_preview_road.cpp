// The preview road: configuration, worker thread, and the answer in the preview panel.

#include "scout_base_test_explorers.h"

#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"

#include <QTest>

#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <QSet>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>

using namespace korvanecore;

namespace {

// Drives an explorer's get_preview_data from a request through to the preview panel, checking the
// configuration it sends, the boxes and log lines it produces and the frame and row count it hands
// on. PreviewRoadTest builds an application state with a thread mode, a tab harness, recorded
// prompts, captured logs and a TestExplorer made the active explorer of the explore tab with a
// node set. With inline threads each preview finishes inside get_preview_data; deferred threads
// let a test run the worker body and the completion separately and change the state in between;
// real threads run off the UI thread, with gates holding answers. Answers come from scripted
// replies queued or handled by the API manager, and row counts arrive at the explorer's
// preview_ready as key and total rows.
KRVDirectoryTreeElementPtr file_element(const QString& key)
{
    // Name and key are the same text, the key later checked in preview_ready and in the
    // out-of-memory sentence.
    return std::make_shared<KRVDirectoryTreeElement>(KRVDirectoryTreeElement::Args{.name = key, .key = key});
}

struct PreviewRoadTest : ::testing::Test {
    // Inline threads are the default, so a preview is finished when get_preview_data returns and
    // its effects can be checked at once.
    explicit PreviewRoadTest(TestAppState::Threads threads = TestAppState::Threads::INLINE) : app(threads)
    {
        explorer = std::make_unique<TestExplorer>(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state);
        // The explorer is a node-file connection, made the active explorer of the explore tab;
        // deferred tests change these two settings to make an answer unwanted.
        explorer->conn_type = KRVConn::NODE_FILE;
        app.state.active_tab_id = AppDef::TAB_ID_EXPLORE;
        app.state.active_conn_explorer = explorer.get();
        // A node is set, since without one the preview stops with a box asking for a cloud node.
        app.set_node();
    }

    // Only the messages of type PreviewRequest among everything the API manager sent.
    std::vector<PreviewRequest> requests() const { return app.api->sent_of<PreviewRequest>(); }

    TestAppState app;
    TabHarness tab{&app.state};
    ScopedPrompts prompts;
    LogCapture log;
    // Held by pointer so a test can destroy the explorer while its preview is still pending.
    std::unique_ptr<TestExplorer> explorer;
};

struct DeferredPreviewTest : PreviewRoadTest {
    DeferredPreviewTest() : PreviewRoadTest(TestAppState::Threads::DEFERRED) {}
    // The inline thread manager of the deferred mode, whose pending threads a test runs, runs
    // body-only or completes one at a time.
    InlineThreadManager& threads() { return *app.inline_threads; }
};

struct RealThreadPreviewTest : PreviewRoadTest {
    RealThreadPreviewTest() : PreviewRoadTest(TestAppState::Threads::REAL) {}
};

// total_rows 1000 is the figure expected back as the estimated total rows and as the row count in
// preview_ready.
const SelectionStats STATS{.total_size_in_bytes = 5000, .sample_size_in_bytes = 50, .size_per_row = 5.0,
                           .total_rows = 1000};

}  // namespace

TEST_F(PreviewRoadTest, SamplingDefaultsGoIntoTheExplorersConfigurationAndTheThreadSendsACopy)
{
    struct Case {
        const char* name;
        std::optional<QString> method;
        std::optional<qint64> size;
        QString sent_method;
        qint64 sent_size;
    };
    // Absent or empty method becomes "TOP" and absent or zero size becomes 1000; a given value
    // passes as it is, "Bottom" keeping its case.
    const Case cases[] = {
        {"both absent", std::nullopt, std::nullopt, "TOP", 1000},
        {"both empty", "", 0, "TOP", 1000},
        {"method only", "RANDOM", 0, "RANDOM", 1000},
        {"size only", std::nullopt, 25, "TOP", 25},
        {"both set", "Bottom", 40, "Bottom", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto conf = std::make_shared<NodeFileConnConf>("/data/a.csv");
        conf->sampling_method = c.method;
        conf->sample_size = c.size;
        explorer->conn.conf = conf;
        const auto before = requests().size();
        explorer->get_preview_data();

        ASSERT_EQ(requests().size(), before + 1);
        // The request carries a configuration of the same node-file kind, read back from the
        // thread's own object.
        const auto sent = std::dynamic_pointer_cast<NodeFileConnConf>(requests().back().conn_conf);
        ASSERT_TRUE(sent);
        EXPECT_NE(sent, conf);  // the thread's own copy
        EXPECT_EQ(sent->sampling_method, c.sent_method);
        EXPECT_EQ(sent->sample_size, c.sent_size);
        EXPECT_EQ(sent->file_path, "/data/a.csv");
        // The defaults are also written into the explorer's configuration itself, not only into
        // the copy sent.
        EXPECT_EQ(conf->sampling_method, c.sent_method);  // filled in place
        EXPECT_EQ(conf->sample_size, c.sent_size);
    }
    EXPECT_TRUE(prompts->boxes.empty());
    // Five previews were asked for, yet the worker connection was created once.
    EXPECT_EQ(app.api->create_worker_calls(), 1);
}

TEST_F(PreviewRoadTest, ErrorTextFromTheConfigurationIsShownExactlyAndNothingIsSent)
{
    explorer->conn.error = "Host field is not valid.\nError: required";
    explorer->get_preview_data();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].kind, "error");
    EXPECT_EQ(prompts->boxes[0].msg, "Host field is not valid.\nError: required");
    // The box has no title and is not marked as a user error.
    EXPECT_FALSE(prompts->boxes[0].title);
    EXPECT_FALSE(prompts->boxes[0].user_error);
    EXPECT_TRUE(app.api->sent().empty());
    EXPECT_EQ(app.api->create_worker_calls(), 0);
    // The configuration is left as it was: its sampling method is still unset.
    EXPECT_FALSE(explorer->conn.conf->sampling_method);  // no defaults on the error road

    explorer->conn.error = "";  // an empty text is no error
    explorer->get_preview_data();
    // The explorer's configuration is unchanged from before, so clearing the text is all it takes
    // for the request to go out.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(PreviewRoadTest, FailuresWhileAskingAreLoggedWithTheTraceAndShowNothing)
{
    struct Case {
        const char* name;
        bool throws;
        bool null_conf;
        const char* trace_part;
    };
    // A throwing configuration and a null configuration with no error text both end in one error
    // log line naming its cause.
    const Case cases[] = {
        {"get_conn_conf throws", true, false, "configuration failed"},
        {"no configuration and no error", false, true, "no configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared per case so exactly one error line can be counted for each.
        log.clear();
        explorer->conn.throws = c.throws;
        if (c.null_conf)
            explorer->conn.conf = nullptr;
        explorer->get_preview_data();
        const QStringList errors = log.texts(LogLevel::ERROR);
        ASSERT_EQ(errors.size(), 1);
        // The line opens with the fixed sentence, and the streamed text shows the whole line if
        // the check fails.
        EXPECT_TRUE(errors[0].startsWith("Exception occurred while getting preview data\n")) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(c.trace_part));
    }
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(app.api->sent().empty());
}

TEST_F(PreviewRoadTest, NoWorkerConnectionStopsAfterItsOwnMessage)
{
    // The rows on show belong to the key before; with no preview coming they are dropped.
    const auto shown_rows = [&] { return tab.preview_manager->widget->ui.table_view->model()->rowCount(); };
    // A frame is shown first so that emptying the table can be seen.
    tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));
    app.clear_node();
    explorer->get_preview_data();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].msg, "You must select a cloud node for this operation");
    EXPECT_TRUE(app.api->sent().empty());
    EXPECT_EQ(shown_rows(), 0);

    tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));
    app.set_node();
    // The next worker creation fails with a message, which the box shows word for word and which
    // is not also logged as an error.
    app.api->fail_next_create_worker(OPResult::failed("Worker did not start"));
    explorer->get_preview_data();
    ASSERT_EQ(prompts->boxes.size(), 2u);
    EXPECT_EQ(prompts->boxes[1].msg, "Worker did not start");
    EXPECT_TRUE(app.api->sent().empty());
    EXPECT_TRUE(log.texts(LogLevel::ERROR).isEmpty());
    EXPECT_EQ(shown_rows(), 0);
}

TEST_F(PreviewRoadTest, AnswerWithStatisticsIsDisplayedWithItsFiguresAndTheRowCountGoesToTheKey)
{
    explorer->selected_tree_element = file_element("/data/a.csv");
    // The queued reply carries a two-row CSV text and STATS, read into a frame with two columns
    // and two rows.
    app.api->queue_reply("PreviewRequest", preview_reply("x,y\n1,2\n3,4\n", STATS));
    explorer->get_preview_data();

    ASSERT_TRUE(tab.shown_df());
    EXPECT_EQ(tab.shown_df()->column_names(), QStringList({"x", "y"}));
    EXPECT_EQ(tab.shown_df()->row_count(), 2);
    // The estimate comes from STATS, not from the two rows received.
    EXPECT_EQ(tab.preview_manager->estimated_total_rows(), 1000);
    EXPECT_EQ(tab.tab_preview_ready_calls, 1);
    // The preview's box in the panel is made visible by the answer.
    EXPECT_FALSE(tab.preview_manager->widget_box->isHidden());
    ASSERT_EQ(explorer->preview_ready.size(), 1u);
    EXPECT_EQ(explorer->preview_ready[0].first, "/data/a.csv");
    EXPECT_EQ(explorer->preview_ready[0].second, 1000);
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(PreviewRoadTest, WithoutAKeyTheFiguresAreShownButNoRowCountIsReported)
{
    // No element is selected, so there is no key to report a row count for, though the figures
    // still reach the panel.
    app.api->queue_reply("PreviewRequest", preview_reply("x,y\n1,2\n", STATS));
    explorer->get_preview_data();
    ASSERT_TRUE(tab.shown_df());
    EXPECT_EQ(tab.preview_manager->estimated_total_rows(), 1000);
    EXPECT_TRUE(explorer->preview_ready.empty());
}

TEST_F(PreviewRoadTest, WithoutStatisticsTheTableIsShownSimply)
{
    explorer->selected_tree_element = file_element("/data/a.csv");
    // A header line with no statistics: shown as an empty table with no estimate and no row count
    // reported.
    app.api->queue_reply("PreviewRequest", preview_reply("col_a,col_b\n"));
    explorer->get_preview_data();

    ASSERT_TRUE(tab.shown_df());
    EXPECT_EQ(tab.shown_df()->column_names(), QStringList({"col_a", "col_b"}));
    EXPECT_EQ(tab.shown_df()->row_count(), 0);
    EXPECT_FALSE(tab.preview_manager->estimated_total_rows());
    EXPECT_EQ(tab.tab_preview_ready_calls, 1);
    EXPECT_TRUE(explorer->preview_ready.empty());
}

TEST_F(PreviewRoadTest, CsvTextShorterThanFourCharactersShowsNothing)
{
    struct Case {
        QString csv;
        bool shown;
    };
    // U+1F600 is one character stored as two UTF-16 units.
    const QString smiley = QString::fromUcs4(U"\U0001F600");
    // "a," followed by the smiley is four UTF-16 units but three characters and is not shown,
    // while "a,b" plus a newline is four characters and is; so length is counted in characters.
    const Case cases[] = {{"", false},          {"a,b", false},          {"a," + smiley, false},
                          {"a,b\n", true},       {"abcd", true},          {"a," + smiley + "\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csv.toStdString());
        // A fresh tab harness and explorer per case keep each case's counts apart.
        TabHarness fresh(&app.state);
        TestExplorer other(&fresh.widget, fresh.layout, fresh.preview_manager, app.api, &app.state);
        app.state.active_conn_explorer = &other;
        // Showing this old frame already counts one tab_preview_ready call, so 2 below means the
        // answer was shown as well.
        fresh.preview_manager->display_simple(DataFrame::from_csv("old\n1\n2\n"));
        app.api->queue_reply("PreviewRequest", preview_reply(c.csv, STATS));
        other.selected_tree_element = file_element("k.csv");
        other.get_preview_data();
        EXPECT_EQ(fresh.tab_preview_ready_calls, c.shown ? 2 : 1);
        EXPECT_EQ(bool(fresh.shown_df()), c.shown);
        EXPECT_EQ(other.preview_ready.size(), c.shown ? 1u : 0u);
        // Never the rows of the key before (the answers shown are header lines alone).
        EXPECT_EQ(fresh.preview_manager->widget->ui.table_view->model()->rowCount(), 0);
    }
    EXPECT_TRUE(prompts->boxes.empty());
}

// The table of the key before is emptied, view included: its rows would stand under this key.
TEST_F(PreviewRoadTest, FailedAnswerIsLoggedAndShownAndEmptiesTheTable)
{
    struct Case {
        const char* name;
        OPResult result;
        QString debug;
        QString box;
    };
    // The debug line is "Preview error" with the message and details joined by a newline, or
    // "None" when nothing is given; the box adds "Preview Error:" on its own line and a closing
    // period.
    const Case cases[] = {
        {"msg and details", OPResult::failed("File not found", "no such key"), "Preview error File not found\nno such key",
         "Preview Error:\nFile not found."},
        {"nothing given", OPResult::failed(std::nullopt), "Preview error None", "Preview Error:\nNone."},
        // A key's control characters are written out; the message's lines stay lines.
        {"control characters", OPResult::failed("Cannot read a\x1b[31m.csv\nline 2", "at\tb"),
         "Preview error Cannot read a\\u001b[31m.csv\nline 2\nat\tb", "Preview Error:\nCannot read a\\u001b[31m.csv\nline 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A good answer is shown first, so the failure has a table to empty; boxes and logs from
        // that step are then cleared.
        app.api->queue_reply("PreviewRequest", preview_reply("x\n1\n"));
        explorer->get_preview_data();
        ASSERT_TRUE(tab.shown_df());
        prompts->boxes.clear();
        log.clear();

        app.api->queue_reply("PreviewRequest", preview_reply("x,y\n1,2\n", STATS, c.result));
        explorer->get_preview_data();
        // Exactly one debug line mentions the preview error.
        EXPECT_EQ(log.texts(LogLevel::DEBUG).filter("Preview error"), QStringList{c.debug});
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].msg, c.box);
        EXPECT_FALSE(prompts->boxes[0].user_error);
        EXPECT_FALSE(tab.shown_df());
        const QAbstractItemModel* view_model = tab.preview_manager->widget->ui.table_view->model();
        EXPECT_EQ(view_model->rowCount(), 0);
        EXPECT_EQ(view_model->columnCount(), 0);
    }
    // One tab_preview_ready call per case: the good previews raised them and the failed ones added
    // none.
    EXPECT_EQ(tab.tab_preview_ready_calls, std::size(cases));  // the good previews only
}

// A request that throws instead of answering is a failure of the preview like a failed answer:
// a box that blocks nothing, the table emptied; running out of memory reads as a sentence.
TEST_F(PreviewRoadTest, FailureInsideTheWorkerIsShownInABox)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        QString box;
    };
    const Case cases[] = {
        {"the connection failed", [&] { app.api->throw_on_next_response("connection reset"); },
         "Preview Error:\nconnection reset."},
        {"out of memory",
         [&] {
             // Every preview request now throws std::bad_alloc; the box turns it into a sentence
             // naming the selected key.
             app.api->set_handler("PreviewRequest", [](const RpcRequest&) -> ScriptedAPIManager::Response {
                 throw std::bad_alloc();
             });
         },
         "Preview Error:\nThere is not enough memory to read k.csv: ask for fewer rows."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->boxes.clear();
        log.clear();
        // A good preview first, so there is a shown frame for the failure to remove.
        app.api->queue_reply("PreviewRequest", preview_reply("x\n1\n"));
        explorer->selected_tree_element = file_element("k.csv");
        explorer->get_preview_data();
        ASSERT_TRUE(tab.shown_df());
        c.fail();
        explorer->get_preview_data();
        EXPECT_FALSE(tab.shown_df());
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, "error");
        EXPECT_EQ(prompts->boxes[0].msg, c.box);
        EXPECT_FALSE(prompts->boxes[0].modal);
        EXPECT_EQ(log.texts(LogLevel::ERROR).filter("Worker thread failed").size(), 1);  // the thread base's line
    }
}

// Rows that cannot be read are a failure of the preview too (shown, then raised for the thread
// manager to log); a reply of another kind breaks the messaging contract: raised, nothing shown.
TEST_F(PreviewRoadTest, BrokenAnswersReachTheThreadManagerAndOnlyUnreadableRowsShowABox)
{
    struct Case {
        const char* name;
        std::shared_ptr<RpcResponse> reply;
        QString logged;
        std::optional<QString> box;
    };
    // A reply of another kind is logged and shows no box; a data row with 3 fields under a
    // 2-column header is logged and also shown as a box naming its line and row.
    const Case cases[] = {
        {"reply of another kind", level_reply(std::vector<ObjectStorageMeta>{}), "The preview reply is not a PreviewResponse",
         std::nullopt},
        {"unreadable CSV", preview_reply("a,b\n1,2,3\n", STATS), "line",
         "Preview Error:\nMalformed CSV text on line 2 (data row 1): the row has 3 fields, but the header has 2 "
         "columns."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        prompts->boxes.clear();
        app.api->queue_reply("PreviewRequest", c.reply);
        explorer->selected_tree_element = file_element("k.csv");
        explorer->get_preview_data();
        const QStringList errors = log.texts(LogLevel::ERROR);
        ASSERT_EQ(errors.size(), 1);
        // Both failures reach the thread manager and are logged under one fixed opening.
        EXPECT_TRUE(errors[0].startsWith("Thread completion failed"));
        EXPECT_TRUE(errors[0].contains(c.logged)) << errors[0].toStdString();
        if (c.box) {
            ASSERT_EQ(prompts->boxes.size(), 1u);
            EXPECT_EQ(prompts->boxes[0].msg, *c.box);
        } else {
            EXPECT_TRUE(prompts->boxes.empty());
        }
    }
    // Neither case ever showed a frame or reported a row count.
    EXPECT_FALSE(tab.shown_df());
    EXPECT_TRUE(explorer->preview_ready.empty());
}

TEST_F(DeferredPreviewTest, AnswerNoLongerWantedIsDroppedEvenWhenItReportsAFailure)
{
    // A second explorer, to be made active while the first one's answer is pending.
    TestExplorer other(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state);
    struct Case {
        const char* name;
        std::optional<int> tab_id;
        IExploreConnections* active;
        QString debug;
    };
    // The answer is dropped when the active tab has changed or is gone, or when the active
    // explorer is another one or none, each with its own debug line.
    const Case cases[] = {
        {"another tab", AppDef::TAB_ID_EXPLORE + 1, explorer.get(), "Active tab is not Explorer Tab. Preview will not be shown"},
        {"no tab", std::nullopt, explorer.get(), "Active tab is not Explorer Tab. Preview will not be shown"},
        {"another explorer", AppDef::TAB_ID_EXPLORE, &other, "Active connection explorer changed. Preview will not be shown"},
        {"no explorer", AppDef::TAB_ID_EXPLORE, nullptr, "Active connection explorer changed. Preview will not be shown"},
    };
    for (const Case& c : cases) {
        for (bool failed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (failed ? ", failed reply" : ", good reply"));
            log.clear();
            // Each round starts with the first explorer active on the explore tab, so the request
            // goes out normally.
            app.state.active_tab_id = AppDef::TAB_ID_EXPLORE;
            app.state.active_conn_explorer = explorer.get();
            explorer->selected_tree_element = file_element("k.csv");
            app.api->queue_reply("PreviewRequest", preview_reply("x\n1\n", STATS,
                                                                 failed ? OPResult::failed("bad") : OPResult::ok()));
            explorer->get_preview_data();
            // The answer waits until run(0), giving the test a moment to move the tab or explorer.
            ASSERT_EQ(threads().pending(), 1);
            app.state.active_tab_id = c.tab_id;
            app.state.active_conn_explorer = c.active;
            threads().run(0);
            // Only the drop line is logged, even for a failed reply.
            EXPECT_EQ(log.texts(LogLevel::DEBUG).filter("Preview"), QStringList{c.debug});
        }
    }
    // Dropped answers show no box even when they report a failure.
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_FALSE(tab.shown_df());
    EXPECT_TRUE(explorer->preview_ready.empty());
}

// The CSV text is read on the worker thread; the completion, on the user-interface thread,
// shows the frame the worker made, or raises the worker's reading error to the thread manager.
TEST_F(DeferredPreviewTest, TheWorkerReadsTheCsvTextAndTheCompletionOnlyShowsIt)
{
    struct Case {
        const char* name;
        std::shared_ptr<RpcResponse> reply;
        qint64 rows_read;  // -1: no frame; -2: a reading error
        qint64 rows_shown;
    };
    const Case cases[] = {
        {"rows", preview_reply("x,y\n1,2\n3,4\n", STATS), 2, 2},
        {"header only", preview_reply("x,y\n", std::nullopt), 0, 0},
        {"too short", preview_reply("x\n1", STATS), -1, -1},
        {"failed reply", preview_reply("x,y\n1,2\n", STATS, OPResult::failed("bad")), -1, -1},
        {"unreadable", preview_reply("a,b\n1,2,3\n", STATS), -2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        tab.preview_manager->hide_data();
        explorer->selected_tree_element = file_element("k.csv");
        app.api->queue_reply("PreviewRequest", c.reply);
        explorer->get_preview_data();
        ASSERT_EQ(threads().pending(), 1);
        // Cast to PreviewThread to look at what its body produced.
        auto* thread = dynamic_cast<PreviewThread*>(threads().pending_thread(0));
        ASSERT_TRUE(thread);
        // Runs the worker body alone; the completion is left for later.
        threads().run_body_only(0);
        // The worker marks the text as read in every case, including the failed and the too short
        // replies.
        EXPECT_TRUE(thread->preview_df_read);
        EXPECT_EQ(thread->preview_df ? thread->preview_df->row_count() : (thread->preview_df_error ? -2 : -1),
                  c.rows_read);
        EXPECT_FALSE(tab.shown_df());  // nothing shown before the completion
        // Keeps the worker's frame to check that the completion shows that same object.
        const std::shared_ptr<DataFrame> made = thread->preview_df;
        threads().complete(0);
        if (c.rows_shown >= 0) {
            EXPECT_EQ(tab.shown_df(), made);  // the very frame the worker made
        } else {
            EXPECT_FALSE(tab.shown_df());
        }
        // Only the reading error is raised to the thread manager and logged.
        EXPECT_EQ(log.texts(LogLevel::ERROR).filter("Thread completion failed").size(), c.rows_read == -2 ? 1 : 0);
    }
}

// The worker's reading of a large answer's rows ran out of memory: the user is told so in a box,
// and the rows of the key before leave the table.
TEST_F(DeferredPreviewTest, RowsThatRunOutOfMemoryShowTheSentenceInABox)
{
    // An old frame is shown so its rows can be seen to leave.
    tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));
    explorer->selected_tree_element = file_element("big.csv");
    app.api->queue_reply("PreviewRequest", preview_reply("x,y\n1,2\n", STATS));
    explorer->get_preview_data();
    ASSERT_EQ(threads().pending(), 1);
    auto* thread = dynamic_cast<PreviewThread*>(threads().pending_thread(0));
    ASSERT_TRUE(thread);
    threads().run_body_only(0);
    thread->preview_df = nullptr;  // as the worker leaves it when its reading throws
    // The completion finds no frame and the stored bad_alloc, as if the worker had run out of
    // memory.
    thread->preview_df_error = std::make_exception_ptr(std::bad_alloc());
    threads().complete(0);

    ASSERT_EQ(prompts->boxes.size(), 1u);
    // The sentence names the selected key, big.csv.
    EXPECT_EQ(prompts->boxes[0].msg, "Preview Error:\nThere is not enough memory to read big.csv: ask for fewer rows.");
    EXPECT_FALSE(prompts->boxes[0].modal);
    EXPECT_EQ(tab.preview_manager->widget->ui.table_view->model()->rowCount(), 0);
    EXPECT_TRUE(explorer->preview_ready.empty());
    EXPECT_EQ(log.texts(LogLevel::ERROR).filter("Thread completion failed").size(), 1);
}

TEST_F(DeferredPreviewTest, OnlyTheSelectedKeysAnswerIsShownWhateverTheOrderEachKeyGetsItsRowCount)
{
    // The answer names the file it was asked for.
    app.api->set_handler("PreviewRequest", [](const RpcRequest& request) -> ScriptedAPIManager::Response {
        const auto conf = std::dynamic_pointer_cast<NodeFileConnConf>(std::get<PreviewRequest>(request).conn_conf);
        const bool is_a = conf->file_path == "a.csv";
        auto stats = STATS;
        stats.total_rows = is_a ? 111 : 222;
        return preview_reply("file\n" + conf->file_path.value_or("") + "\n", stats);
    });
    for (bool b_first : {false, true}) {
        SCOPED_TRACE(b_first ? "B arrives first" : "A arrives first");
        explorer->preview_ready.clear();
        tab.preview_manager->clear_data();
        const int shown_before = tab.tab_preview_ready_calls;
        // a.csv is asked for first and b.csv last, so b.csv is the selected key while both are
        // pending.
        for (const QString key : {"a.csv", "b.csv"}) {
            explorer->selected_tree_element = file_element(key);
            explorer->conn.conf = std::make_shared<NodeFileConnConf>(key);
            explorer->get_preview_data();
        }
        ASSERT_EQ(threads().pending(), 2);
        // Both bodies run before either answer is handled: the replies overlap.
        threads().run_body_only(0);
        threads().run_body_only(1);
        // Handles one answer first, chosen by the order being tested.
        threads().complete(b_first ? 1 : 0);
        // b.csv is selected: a.csv's rows never stand under it, before or after b.csv's.
        if (b_first)
            EXPECT_EQ(tab.shown_df()->cell(0, 0).toString(), "b.csv");
        else
            EXPECT_FALSE(tab.shown_df());
        // Index 0 is expected to hold the answer still pending, as the check that both row counts
        // arrive shows.
        threads().complete(0);
        ASSERT_TRUE(tab.shown_df());
        EXPECT_EQ(tab.shown_df()->cell(0, 0).toString(), "b.csv");
        EXPECT_EQ(tab.tab_preview_ready_calls, shown_before + 1);
        // The estimate also comes from b.csv's answer, not from a.csv's.
        EXPECT_EQ(tab.preview_manager->estimated_total_rows(), 222);

        // Each row count still goes to its own key, in the order of arrival.
        using Ready = std::pair<std::optional<QString>, qint64>;
        const std::vector<Ready> a_then_b{{"a.csv", 111}, {"b.csv", 222}};
        const std::vector<Ready> b_then_a{{"b.csv", 222}, {"a.csv", 111}};
        EXPECT_EQ(explorer->preview_ready, b_first ? b_then_a : a_then_b);
        // The log is not cleared between rounds: the first round logs the line once and the second
        // once more, so 1 then 2.
        EXPECT_EQ(log.texts(LogLevel::DEBUG).filter("Selection changed. Preview of a.csv will not be shown").size(),
                  b_first ? 2 : 1);
    }
}

TEST_F(DeferredPreviewTest, AnAnswerForAKeyNoLongerSelectedLeavesThePanelAsTheSelectionLeftIt)
{
    app.api->set_handler("PreviewRequest", [](const RpcRequest&) -> ScriptedAPIManager::Response {
        // Every answer is a.csv's frame, for a key that is no longer selected when it arrives.
        return preview_reply("file\na.csv\n", STATS);
    });
    struct Case {
        const char* name;
        KRVDirectoryTreeElementPtr selected_after;  // null: a typed key dropped the selection
        bool failed_answer;
    };
    const Case cases[] = {
        {"another row without a preview", file_element("notes.txt"), false},
        {"a typed key", nullptr, false},
        {"a failed answer for another row", file_element("notes.txt"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->boxes.clear();
        tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));
        // For this case a failed reply is queued before the request.
        if (c.failed_answer)
            app.api->queue_reply("PreviewRequest",
                                 preview_reply("", std::nullopt, OPResult::failed("the node could not read it")));
        explorer->selected_tree_element = file_element("a.csv");
        explorer->get_preview_data();
        // The selection moves on and its own preview does not follow: the table is emptied.
        explorer->selected_tree_element = c.selected_after;
        // The test empties the panel itself, as the moved selection would.
        tab.preview_manager->clear_data();
        threads().run(0);
        EXPECT_FALSE(tab.shown_df());
        ASSERT_TRUE(tab.preview_manager->widget);
        EXPECT_EQ(tab.preview_manager->widget->ui.table_view->model()->rowCount(), 0);
        EXPECT_FALSE(tab.preview_manager->estimated_total_rows());
        // No box appears, even for the failed answer.
        EXPECT_TRUE(prompts->boxes.empty());
    }
}

TEST_F(DeferredPreviewTest, CompletionForADestroyedExplorerIsSkipped)
{
    explorer->selected_tree_element = file_element("k.csv");
    app.api->queue_reply("PreviewRequest", preview_reply("x\n1\n", STATS));
    explorer->get_preview_data();
    // Destroying the explorer also leaves the state with no active explorer.
    explorer.reset();
    EXPECT_EQ(app.state.active_conn_explorer, nullptr);
    // The pending completion finds its explorer gone and does nothing: no frame, no error log.
    threads().run(0);
    EXPECT_FALSE(tab.shown_df());
    EXPECT_TRUE(log.texts(LogLevel::ERROR).isEmpty());
}

TEST_F(RealThreadPreviewTest, RequestIsSentOffTheUiThreadAndTheAnswerShownOnIt)
{
    explorer->selected_tree_element = file_element("k.csv");
    app.api->queue_reply("PreviewRequest", preview_reply("x,y\n1,2\n", STATS));
    explorer->get_preview_data();
    // Waits for the completion on this thread to show a frame, giving up after 5000.
    ASSERT_EVENTUALLY(tab.shown_df() != nullptr, 5000);
    ASSERT_EQ(app.api->sent().size(), 1u);
    // The request was sent from a thread other than the test's UI thread.
    EXPECT_NE(app.api->sent()[0].thread, QThread::currentThreadId());
    ASSERT_EQ(explorer->preview_ready.size(), 1u);
    EXPECT_EQ(explorer->preview_ready[0].first, "k.csv");
}

TEST_F(RealThreadPreviewTest, TwoHeldPreviewsAreBothDeliveredWhenTheGateOpens)
{
    app.api->set_handler("PreviewRequest", [](const RpcRequest& request) -> ScriptedAPIManager::Response {
        const auto conf = std::dynamic_pointer_cast<NodeFileConnConf>(std::get<PreviewRequest>(request).conn_conf);
        // Each answer's only cell is the path it was asked for.
        return preview_reply("file\n" + conf->file_path.value_or("") + "\n", STATS);
    });
    // With the gate closed, replies are held until it opens.
    app.api->close_gate();
    for (const QString key : {"a.csv", "b.csv"}) {
        explorer->selected_tree_element = file_element(key);
        explorer->conn.conf = std::make_shared<NodeFileConnConf>(key);
        explorer->get_preview_data();
    }
    // Both requests are held before the gate opens, so neither answer has arrived yet.
    ASSERT_TRUE(app.api->wait_for_held(2));
    EXPECT_TRUE(explorer->preview_ready.empty());
    app.api->open_gate();
    ASSERT_EVENTUALLY((explorer->preview_ready.size()) == (std::size_t(2)), 5000);
    // The arrival order of the two answers is not fixed, so the keys are sorted before comparing.
    QStringList keys{explorer->preview_ready[0].first.value(), explorer->preview_ready[1].first.value()};
    keys.sort();
    EXPECT_EQ(keys, QStringList({"a.csv", "b.csv"}));
    // The panel shows the selected key's answer only, whichever arrived last.
    EXPECT_EQ(tab.tab_preview_ready_calls, 1);
    EXPECT_EQ(tab.shown_df()->cell(0, 0).toString(), "b.csv");
}

TEST_F(RealThreadPreviewTest, OfTwoOverlappingPreviewsTheSelectedKeysIsShownInEitherOrder)
{
    // Each answer is held at its own gate, so the test picks which one arrives first. Every gate
    // opens when the test ends, so no worker is left waiting.
    struct Gates {
        std::mutex m;
        std::condition_variable cv;
        QSet<QString> open;
        // Opens a key's gate and wakes every waiting handler so each can check its own key.
        void release(const QString& key)
        {
            std::lock_guard lock(m);
            open.insert(key);
            cv.notify_all();
        }
    };
    auto gates = std::make_shared<Gates>();
    // Its destructor releases both gates when the test body leaves by any path, including a failed
    // assertion.
    struct OpenAllAtEnd {
        std::shared_ptr<Gates> gates;
        ~OpenAllAtEnd()
        {
            gates->release("a.csv");
            gates->release("b.csv");
        }
    } open_all_at_end{gates};
    // The handler holds the gates by shared pointer, so they outlive the test body for any worker
    // still waiting.
    app.api->set_handler("PreviewRequest", [gates](const RpcRequest& request) -> ScriptedAPIManager::Response {
        const auto conf = std::dynamic_pointer_cast<NodeFileConnConf>(std::get<PreviewRequest>(request).conn_conf);
        const QString key = conf->file_path.value_or("");
        {
            std::unique_lock lock(gates->m);
            // Waits at most 10 seconds for its key's gate, then answers anyway.
            gates->cv.wait_for(lock, std::chrono::seconds(10), [&] { return gates->open.contains(key); });
        }
        auto stats = STATS;
        // a.csv reports 111 total rows and b.csv 222, so each row count tells which answer
        // produced it.
        stats.total_rows = key == "a.csv" ? 111 : 222;
        return preview_reply("file\n" + key + "\n", stats);
    });

    using Ready = std::pair<std::optional<QString>, qint64>;
    for (bool b_first : {false, true}) {
        SCOPED_TRACE(b_first ? "B arrives first" : "A arrives first");
        {
            std::lock_guard lock(gates->m);
            // Gates closed again so the second round's requests wait as well.
            gates->open.clear();
        }
        explorer->preview_ready.clear();
        const auto sent_before = requests().size();
        for (const QString key : {"a.csv", "b.csv"}) {
            explorer->selected_tree_element = file_element(key);
            explorer->conn.conf = std::make_shared<NodeFileConnConf>(key);
            explorer->get_preview_data();
        }
        // Both requests must be under way before either gate is released.
        ASSERT_EVENTUALLY(requests().size() == sent_before + 2, 5000);  // both under way

        const QString first = b_first ? "b.csv" : "a.csv";
        const QString second = b_first ? "a.csv" : "b.csv";
        const int shown_before = tab.tab_preview_ready_calls;
        gates->release(first);
        // The first released answer has arrived once one row count is reported.
        ASSERT_EVENTUALLY(explorer->preview_ready.size() == 1u, 5000);
        // b.csv, the selected key, is shown when its answer comes; a.csv's never is.
        EXPECT_EQ(tab.tab_preview_ready_calls, shown_before + (b_first ? 1 : 0));
        gates->release(second);
        ASSERT_EVENTUALLY(explorer->preview_ready.size() == 2u, 5000);
        EXPECT_EQ(tab.tab_preview_ready_calls, shown_before + 1);
        EXPECT_EQ(tab.shown_df()->cell(0, 0).toString(), "b.csv");

        const std::vector<Ready> a_then_b{{"a.csv", 111}, {"b.csv", 222}};
        const std::vector<Ready> b_then_a{{"b.csv", 222}, {"a.csv", 111}};
        EXPECT_EQ(explorer->preview_ready, b_first ? b_then_a : a_then_b);
    }
    // Waits for every worker thread to end before the fixture is torn down.
    ASSERT_EVENTUALLY(app.state.thread_manager->running_count() == 0, 5000);
}

TEST_F(RealThreadPreviewTest, ClosingTheTabWhileAPreviewRunsIsSafe)
{
    // The explorer lives on its own widget, so both can be destroyed while its preview runs.
    auto widget = std::make_unique<QWidget>();
    auto other = std::make_unique<TestExplorer>(widget.get(), tab.layout, tab.preview_manager, app.api, &app.state);
    app.state.active_conn_explorer = other.get();
    app.api->queue_reply("PreviewRequest", preview_reply("x\n1\n", STATS));
    app.api->close_gate();
    other->get_preview_data();
    // The request is held inside the worker when the explorer and its widget go.
    ASSERT_TRUE(app.api->wait_for_held(1));
    other.reset();
    widget.reset();
    app.api->open_gate();
    // Once the gate opens the worker finishes with no explorer to show to: no frame and no error
    // log.
    ASSERT_EVENTUALLY((app.state.thread_manager->running_count()) == (0), 5000);
    EXPECT_FALSE(tab.shown_df());
    EXPECT_TRUE(log.texts(LogLevel::ERROR).isEmpty());
}
