// The explore task and result records.

#include "scout_base/explore_result.h"
#include "scout_base/explore_task.h"

#include <gtest/gtest.h>

using korvanecore::KRVConn;
using ConnList = ExploreTask::ConnList;

TEST(ExploreTaskTest, DefaultsWhateverTheMode)
{
    // Every mode gets the same defaults. That includes ok_button_text, which stays "Load" even for
    // SAVE and SELECT_PATH.
    for (ExploreMode mode : {ExploreMode::LOAD, ExploreMode::SAVE, ExploreMode::SELECT_PATH}) {
        ExploreTask task(mode);
        EXPECT_EQ(task.mode, mode);
        EXPECT_FALSE(task.tab_id);
        EXPECT_FALSE(task.task_complete_handler);
        EXPECT_FALSE(task.allowed_file_type_list);
        EXPECT_FALSE(task.enabled_conn_type_list);
        EXPECT_FALSE(task.disabled_conn_type_list);
        EXPECT_FALSE(task.default_conn_type);
        EXPECT_EQ(task.ok_button_text, "Load");
        EXPECT_EQ(task.toolbar_title, "");
        EXPECT_EQ(task.tag, "");
    }
    // Pins the numeric values of the modes, which start at 1, not 0.
    EXPECT_EQ(int(ExploreMode::LOAD), 1);
    EXPECT_EQ(int(ExploreMode::SAVE), 2);
    EXPECT_EQ(int(ExploreMode::SELECT_PATH), 3);
}

TEST(ExploreTaskTest, KindListCombinations)
{
    // Only the case with both lists non-empty is refused. An empty list on either side is accepted
    // next to a set one, and so is leaving either absent.
    const char* both = "Can't provide both enabled and disabled connection types. Pick one only, or provide neither to show all";
    struct Case {
        const char* name;
        std::optional<ConnList> enabled;
        std::optional<ConnList> disabled;
        bool fails;
    };
    const ConnList some{KRVConn::S3};
    const ConnList other{KRVConn::SQLITE, KRVConn::MYSQL};
    const std::vector<Case> cases = {
        {"neither", std::nullopt, std::nullopt, false},
        {"enabled only", some, std::nullopt, false},
        {"disabled only", std::nullopt, other, false},
        {"enabled empty, disabled set", ConnList{}, other, false},
        {"enabled set, disabled empty", some, ConnList{}, false},
        {"both empty", ConnList{}, ConnList{}, false},
        {"both set", some, other, true},
    };
    for (const auto& c : cases) {
        for (ExploreMode mode : {ExploreMode::LOAD, ExploreMode::SAVE, ExploreMode::SELECT_PATH}) {
            SCOPED_TRACE(c.name);
            if (c.fails) {
                // The refusal is an AssertionError thrown from the constructor with exactly this
                // message. The test fails if construction succeeds.
                try {
                    ExploreTask task({.mode = mode, .enabled_conn_type_list = c.enabled,
                                      .disabled_conn_type_list = c.disabled});
                    ADD_FAILURE() << "no assertion";
                } catch (const korvanecore::AssertionError& e) {
                    EXPECT_STREQ(e.what(), both);
                }
                continue;
            }
            ExploreTask task({.mode = mode, .enabled_conn_type_list = c.enabled, .disabled_conn_type_list = c.disabled});
            // stored exactly as passed: empty stays empty, absent stays absent
            EXPECT_EQ(task.enabled_conn_type_list, c.enabled);
            EXPECT_EQ(task.disabled_conn_type_list, c.disabled);
        }
    }
}

TEST(ExploreTaskTest, PositionalAndNamedConstructionStoreTheSame)
{
    int handled = 0;
    // The positional argument order is mode, tab id, handler, file types, enabled list, disabled
    // list, default kind, button text, title and tag. So the nullopt here is the enabled list and
    // S3 the disabled one, matching the named form.
    ExploreTask positional(ExploreMode::SAVE, 7, [&](ExploreTask&, ExploreResult&) { ++handled; },
                           QStringList{".csv"}, std::nullopt, ConnList{KRVConn::S3}, KRVConn::NODE_FILE, "Save",
                           "Save as", "tag1");
    ExploreTask named({.mode = ExploreMode::SAVE, .tab_id = 7, .allowed_file_type_list = QStringList{".csv"},
                       .disabled_conn_type_list = ConnList{KRVConn::S3}, .default_conn_type = KRVConn::NODE_FILE,
                       .ok_button_text = "Save", .toolbar_title = "Save as", .tag = "tag1"});
    for (const ExploreTask* task : {&positional, &named}) {
        EXPECT_EQ(task->tab_id, 7);
        EXPECT_EQ(task->allowed_file_type_list, QStringList{".csv"});
        EXPECT_EQ(task->disabled_conn_type_list, ConnList{KRVConn::S3});
        EXPECT_EQ(task->default_conn_type, KRVConn::NODE_FILE);
        EXPECT_EQ(task->ok_button_text, "Save");
        EXPECT_EQ(task->toolbar_title, "Save as");
        EXPECT_EQ(task->tag, "tag1");
    }
    ExploreResult result;
    // The stored handler is called with the task and a result, and the counter shows it ran once.
    positional.task_complete_handler(positional, result);
    EXPECT_EQ(handled, 1);
}

TEST(ExploreResultTest, DefaultsAndCancelled)
{
    ExploreResult empty;
    EXPECT_FALSE(empty.conn_conf);
    EXPECT_FALSE(empty.node);
    EXPECT_FALSE(empty.eng_conf);
    EXPECT_FALSE(empty.filter_str);
    EXPECT_FALSE(empty.cancelled);

    // Setting only cancelled leaves the connection and the node empty.
    ExploreResult cancelled({.cancelled = true});
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_FALSE(cancelled.conn_conf);
    EXPECT_FALSE(cancelled.node);

    auto conf = std::make_shared<korvanecore::NodeFileConnConf>(QString("/home/ubuntu/a.csv"));
    auto node = std::make_shared<korvanecore::CloudNode>("i-1", "n1");
    ExploreResult save({.conn_conf = conf, .node = node});
    EXPECT_EQ(save.conn_conf, conf);  // the same object, not a copy
    EXPECT_EQ(save.node, node);
    EXPECT_FALSE(save.eng_conf);
}
