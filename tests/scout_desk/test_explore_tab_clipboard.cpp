// Copy and paste: what the clipboard holds per kind and selection, the request a paste hands
// to the application, and every refusal, which leaves the clipboard and the hub alone.

#include "scout_desk/posix_path.h"
#include "tests/scout_desk/explore_tab_fixture.h"
#include "tests/support/log_capture.h"

#include <QAction>

using korvanecore::CloudNode;
using korvanecore::ConnConf;
using korvanecore::KRVConn;
using korvanecore::LocalFileConnConf;
using korvanecore::NodeFileConnConf;
using korvanecore::S3ConnConf;

// Each row gives a path and what posix_dirname and containing_folder return for it. For a path
// ending in a single "/", containing_folder goes one level above the dirname: "sales/2023/" has
// dirname "sales/2023" but folder "sales". For a file path, the two agree.
TEST(PosixPathTest, DirnameAndContainingFolder)
{
    const struct {
        QString path, dirname, folder;
    } cases[] = {
        {"sales/2023/", "sales/2023", "sales"},
        {"sales/2023/jan.csv", "sales/2023", "sales/2023"},
        {"jan.csv", "", ""},
        {"sales/", "sales", ""},
        {"/data/sales/", "/data/sales", "/data"},
        {"/data", "/", "/"},
        {"/", "/", ""},
        {"", "", ""},
        {"a//b", "a", "a"},
        {"//b", "//", "//"},
        {"sales//", "sales", "sales"},  // only one trailing "/" is dropped
    };
    for (const auto& c : cases) {
        // The trace tags any failure with the path of its row, since every row is checked in this
        // one test.
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(posix_dirname(c.path), c.dirname);
        EXPECT_EQ(containing_folder(c.path), c.folder);
    }
}

// Each row copies one entry and pastes it onto a target. The expected cut equals containing_folder
// of the source key, so "sales/2023/" cuts "sales" and "jan.csv" cuts "". A folder target is used
// as the target directory as it stands, while a file target gives its dirname, so "/data/in/x.csv"
// pastes into "/data/in".
TEST_F(ExploreTabTest, CopyThenPasteHandsOverOneRequestPerPaste)
{
    const struct {
        KRVConn source;
        QString key;
        bool is_folder;
        QString conf_class;
        QString cut;
        bool node_recorded;
        KRVConn target;
        QString target_key;
        bool target_is_folder;
        QString target_dir;
        QString target_class;
    } cases[] = {
        {KRVConn::S3, "sales/2023/", true, "S3ConnConf", "sales", true,  //
         KRVConn::NODE_FILE, "/data/in", true, "/data/in", "NodeFileConnConf"},
        {KRVConn::S3, "sales/2023/jan.csv", false, "S3ConnConf", "sales/2023", true,  //
         KRVConn::LOCAL_FILE, "/home/me/in", true, "/home/me/in", "LocalFileConnConf"},
        {KRVConn::S3, "jan.csv", false, "S3ConnConf", "", true,  //
         KRVConn::S3, "backup/", true, "backup/", "S3ConnConf"},
        {KRVConn::NODE_FILE, "/data/sales/", true, "NodeFileConnConf", "/data", true,  // a file as target: its folder
         KRVConn::NODE_FILE, "/data/in/x.csv", false, "/data/in", "NodeFileConnConf"},
        {KRVConn::LOCAL_FILE, "/home/me/a.csv", false, "LocalFileConnConf", "/home/me", false,  //
         KRVConn::NODE_FILE, "/data", true, "/data", "NodeFileConnConf"},
    };
    // set_node returns the node that the copy and paste requests are expected to carry.
    make_tab();
    const auto node = app.set_node();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        // transfers collects every request a paste hands over. Clearing it for each row makes the
        // count of two below belong to this row alone.
        transfers.clear();
        pick(c.source);
        select(c.source, c.key, c.is_folder);
        tab->_find_action("copy")->trigger();
        ASSERT_TRUE(tab->clipboard);
        EXPECT_EQ(class_of(tab->clipboard->source_conn_conf), c.conf_class);
        // Only the local-disk row records no node; the S3 and node-file sources keep the node set
        // above.
        EXPECT_EQ(tab->clipboard->source_node, c.node_recorded ? node : nullptr);
        EXPECT_EQ(tab->clipboard->source_path_list, QStringList{c.key});
        EXPECT_EQ(tab->clipboard->source_path_to_cut, c.cut);

        pick(c.target);
        select(c.target, c.target_key, c.target_is_folder);
        // The paste action and a direct paste() call both run, so each row expects exactly two
        // requests, and both must carry the same fields.
        tab->_find_action("paste")->trigger();
        tab->paste();  // the application's paste command does the same
        ASSERT_EQ(transfers.size(), 2u);
        for (const auto& def : transfers) {
            EXPECT_EQ(def->source_conn_conf, tab->clipboard->source_conn_conf);
            EXPECT_EQ(def->source_node, c.node_recorded ? node : nullptr);
            EXPECT_EQ(class_of(def->target_conn_conf), c.target_class);
            // Every request in this table has a ready node. This holds even for the local target,
            // whose request still names that node.
            EXPECT_EQ(def->target_node, node) << "the ready node, for a local target too";
            EXPECT_EQ(def->source_path_list, QStringList{c.key});
            EXPECT_EQ(def->target_dir_path, c.target_dir);
            EXPECT_EQ(def->source_path_to_cut, c.cut);
            // Both flags are expected to be off for every request a paste builds.
            EXPECT_FALSE(def->skip_unmodified_files);
            EXPECT_FALSE(def->auto_start_transfer);
        }
        // Pasting changes nothing of the clipboard.
        EXPECT_EQ(tab->clipboard->source_path_list, QStringList{c.key});
    }
    // No row raises any box: every copy and paste here is accepted.
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(ExploreTabTest, CopyFromTheLocalDiskNeedsNoNode)
{
    // LogCapture gathers the log lines written during the test, so the ERROR level can be checked
    // for being empty after the copy.
    LogCapture log_lines;
    make_tab();
    pick(KRVConn::LOCAL_FILE);
    select(KRVConn::LOCAL_FILE, "/home/me/a.csv", false);
    tab->copy();
    ASSERT_TRUE(tab->clipboard);
    EXPECT_EQ(tab->clipboard->source_node, nullptr);
    EXPECT_EQ(class_of(tab->clipboard->source_conn_conf), "LocalFileConnConf");
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(log_lines.texts(korvanecore::LogLevel::ERROR).isEmpty());

    // Pasted into another local folder with no node at all.
    select(KRVConn::LOCAL_FILE, "/home/me/in", true);
    // The target is in the same local explorer, so no pick is needed. With no node set, the
    // request's target node stays null. The cut comes from the copy, so "/home/me/a.csv" cuts
    // "/home/me".
    tab->paste();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0]->target_node, nullptr);
    EXPECT_EQ(transfers[0]->source_path_to_cut, "/home/me");
}

// Each refused copy must leave the earlier clipboard intact, field for field including its node,
// and must hand over no transfer.
TEST_F(ExploreTabTest, RefusedCopiesLeaveTheClipboardWhole)
{
    make_tab();
    const auto node = app.set_node();
    // A first copy that the refusals below must leave alone.
    pick(KRVConn::NODE_FILE);
    select(KRVConn::NODE_FILE, "/data/kept.csv", false);
    tab->copy();
    ASSERT_TRUE(tab->clipboard);
    // A snapshot of the clipboard as it stood, compared with the clipboard after each refusal.
    const ExploreClipboard kept = *tab->clipboard;

    // An empty box_kind means the refusal shows nothing. user_error is true only for the missing
    // selection.
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString box_kind;  // "" for none
        QString box_text;
        bool user_error;
    } cases[] = {
        {"no explorer on show", [&] { app->active_conn_explorer = nullptr; }, "", "", false},
        {"no ready node",
         [&] {
             // With the node cleared, an S3 copy asks whether to launch a node instead of copying.
             app.clear_node();
             pick(KRVConn::S3);
             select(KRVConn::S3, "sales/", true);
         },
         "question", "For this operation you need a cloud node.\n\nWould you like to launch a new one?", false},
        {"a database kind",
         [&] {
             pick(KRVConn::POSTGRESQL);
             select(KRVConn::POSTGRESQL, "public.sales", false);
         },
         "error", "Target explore type to copy is not supported yet", false},
        {"nothing selected",
         [&] {
             pick(KRVConn::S3);
             explorer(KRVConn::S3)->selected_tree_element = nullptr;
         },
         "error", "You must select a directory or file to copy", true},
        {"the explorer refuses its configuration",
         [&] {
             pick(KRVConn::S3);
             select(KRVConn::S3, "sales/", true);
             // The fake S3 explorer is scripted to return no configuration plus this text, and the
             // tab shows that text as its error.
             fake(KRVConn::S3).conn_conf_script = [] { return ConnConfResult{nullptr, QString("Choose a bucket")}; };
         },
         "error", "Choose a bucket", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The node is restored each round, so rows after "no ready node" fail only for their own
        // reason.
        app.set_node();
        prompts->boxes.clear();
        // The database fake's call count is read before each row and checked after it. This shows
        // that a database kind is refused before its configuration is asked for.
        const int db_calls = fake(KRVConn::POSTGRESQL).get_conn_conf_calls;
        c.arrange();
        tab->_find_action("copy")->trigger();
        if (c.box_kind.isEmpty()) {
            EXPECT_TRUE(prompts->boxes.empty());
        } else {
            ASSERT_EQ(prompts->boxes.size(), 1u);
            EXPECT_EQ(prompts->boxes[0].kind, c.box_kind);
            EXPECT_EQ(prompts->boxes[0].msg, c.box_text);
            EXPECT_EQ(prompts->boxes[0].user_error, c.user_error);
        }
        EXPECT_EQ(fake(KRVConn::POSTGRESQL).get_conn_conf_calls, db_calls) << "the database kind is not asked";
        ASSERT_TRUE(tab->clipboard);
        EXPECT_EQ(tab->clipboard->source_conn_conf, kept.source_conn_conf);
        // The kept copy came from a node-file source, so it still holds the node set at the start.
        EXPECT_EQ(tab->clipboard->source_node, node);
        EXPECT_EQ(tab->clipboard->source_path_list, kept.source_path_list);
        EXPECT_EQ(tab->clipboard->source_path_to_cut, kept.source_path_to_cut);
    }
    EXPECT_TRUE(transfers.empty());
}

TEST_F(ExploreTabTest, RefusedPastesSendNothing)
{
    make_tab();
    app.set_node();
    pick(KRVConn::NODE_FILE);

    // Before anything was copied.
    select(KRVConn::NODE_FILE, "/data", true);
    // Before any copy, paste refuses with a user error and never asks the node-file explorer for
    // its configuration.
    tab->_find_action("paste")->trigger();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].msg, "Nothing to paste: copy a file or folder first");
    EXPECT_TRUE(prompts->boxes[0].user_error);
    EXPECT_EQ(fake(KRVConn::NODE_FILE).get_conn_conf_calls, 0);

    select(KRVConn::NODE_FILE, "/data/a.csv", false);
    // This node-file copy fills the clipboard that every refused paste below must leave intact.
    tab->copy();
    ASSERT_TRUE(tab->clipboard);

    const struct {
        const char* name;
        std::function<void()> arrange;
        QString box_kind;
        QString box_text;
        bool user_error;
    } cases[] = {
        {"no ready node",
         [&] {
             app.clear_node();
             pick(KRVConn::S3);
             select(KRVConn::S3, "in/", true);
         },
         "question", "For this operation you need a cloud node.\n\nWould you like to launch a new one?", false},
        {"the target refuses its configuration",
         [&] {
             pick(KRVConn::S3);
             select(KRVConn::S3, "in/", true);
             fake(KRVConn::S3).conn_conf_script = [] { return ConnConfResult{nullptr, QString("Access denied")}; };
         },
         "error", "Access denied", false},
        {"a database kind",
         [&] {
             pick(KRVConn::MYSQL);
             select(KRVConn::MYSQL, "db.t", false);
         },
         "error", "Target explore type to paste is not supported yet", false},
        {"nothing selected",
         [&] {
             pick(KRVConn::NODE_FILE);
             explorer(KRVConn::NODE_FILE)->selected_tree_element = nullptr;
         },
         "error", "You must select a directory to paste", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // arrange runs before the boxes are cleared, so only boxes raised by the paste itself are
        // counted.
        app.set_node();
        c.arrange();
        prompts->boxes.clear();
        tab->_find_action("paste")->trigger();
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, c.box_kind);
        EXPECT_EQ(prompts->boxes[0].msg, c.box_text);
        EXPECT_EQ(prompts->boxes[0].user_error, c.user_error);
    }
    // No refusal hands over a transfer, and the clipboard still holds the single path copied.
    EXPECT_TRUE(transfers.empty());
    EXPECT_EQ(tab->clipboard->source_path_list, QStringList{"/data/a.csv"});
}
