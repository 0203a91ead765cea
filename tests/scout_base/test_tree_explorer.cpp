// The tree explorer base: row counts written into the tree, and the new-folder dialog.

#include "scout_base_test_explorers.h"

#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scripted_dialogs.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace korvanecore;

namespace {

// Builds one tree element and takes its name from the last '/'-separated section of the key. For
// example, "data/in/x.csv" gives the name "x.csv", while a key with a trailing slash such as
// "data/in/" gives an empty name. Sub-elements default to none, and the children count as not
// loaded unless the caller says otherwise.
KRVDirectoryTreeElementPtr element(const QString& key, bool is_folder, std::optional<QString> prefix,
                                   KRVDirectoryTreeElementList subs = {}, bool loaded = false)
{
    return std::make_shared<KRVDirectoryTreeElement>(KRVDirectoryTreeElement::Args{.name = key.section('/', -1),
                                                                                   .key = key,
                                                                                   .prefix = std::move(prefix),
                                                                                   .is_folder = is_folder,
                                                                                   .sub_elements = std::move(subs),
                                                                                   .children_loaded = loaded});
}

// Each test gets an explorer on a NODE_FILE connection with its widgets already created, and the
// app state has a node set.
struct TreeExplorerTest : ::testing::Test {
    TreeExplorerTest()
    {
        explorer.conn_type = KRVConn::NODE_FILE;
        explorer.create_widgets_and_event_handlers();
        app.set_node();
    }

    // Root "data/" with a loaded folder "data/in/" (holding "data/in/x.csv"), an unlisted
    // folder "data/out" and a file "data/a.csv".
    void set_tree(std::optional<QString> root_prefix = "data/")
    {
        // Drops the old model tester first, so it never watches the tree while its elements are
        // replaced. A new tester is attached below to whatever tree_model() returns afterwards.
        tester.reset();
        auto nested = element("data/in/x.csv", false, "data/in/");
        in_folder = element("data/in/", true, root_prefix, {nested}, true);
        // The dummy child makes "data/out" an unlisted folder: it shows an expand arrow but its
        // children are not loaded yet.
        out_folder = element("data/out", true, root_prefix, {KRVDirectoryTreeElement::dummy_element()});
        a_file = element("data/a.csv", false, root_prefix);
        // The three elements go in as the root level, in this order: folder, folder, file.
        explorer.on_tree_view_elements_ready({in_folder, out_folder, a_file});
        // Fatal mode stops the test at the first consistency break the tester finds in the model,
        // instead of only logging it.
        tester = std::make_unique<QAbstractItemModelTester>(explorer.tree_model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // Lists every GetObjectStorageMetaRequest the fake API has recorded so far, oldest first.
    std::vector<GetObjectStorageMetaRequest> listings() const
    {
        return app.api->sent_of<GetObjectStorageMetaRequest>();
    }

    // INLINE threads run worker bodies on the calling thread, so a listing started by an explorer
    // has completed by the time the call returns.
    TestAppState app{TestAppState::Threads::INLINE};
    TabHarness tab{&app.state};
    ScopedPrompts prompts;
    ScopedDialogs dialogs;
    LogCapture log;
    // The explorer borrows the app state, the tab harness and the API. Members are built in
    // declaration order, so it must stay declared after them.
    TestTreeExplorer explorer{&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                              std::make_shared<ExploreTask>(ExploreMode::LOAD)};
    KRVDirectoryTreeElementPtr in_folder, out_folder, a_file;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

TEST_F(TreeExplorerTest, DefaultsOfTheBase)
{
    // This explorer never creates its widgets and has no task, so every call below runs against an
    // explorer with no tree view.
    TestTreeExplorer fresh(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, nullptr);
    // A fresh explorer has no tree view, and get_conn_conf() reports false in its second member.
    EXPECT_FALSE(fresh.navigate_tree_view);
    EXPECT_FALSE(fresh.get_conn_conf().second);
    fresh.refresh_ui();
    fresh.reload();
    fresh.display_default_data();
    fresh.on_preview_ready("data/a.csv", 5);  // no view: nothing happens
    // None of these calls may send a request or open a message box.
    EXPECT_TRUE(app.api->sent().empty());
    EXPECT_TRUE(prompts->boxes.empty());
}

// A row count for a nested file must update that element in place through dataChanged and never
// reset the model. A reset would close the expanded folder and lose the current index.
TEST_F(TreeExplorerTest, RowCountGoesIntoTheNestedElementAndKeepsOpenFoldersAndSelection)
{
    set_tree();
    auto* model = explorer.tree_model();
    const QModelIndex in_index = model->find_by_key("data/in/");
    explorer.navigate_tree_view->expand(in_index);
    const QModelIndex x_index = model->find_by_key("data/in/x.csv");
    explorer.navigate_tree_view->setCurrentIndex(x_index);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);

    // The key names the nested file, two levels below the root.
    explorer.on_preview_ready("data/in/x.csv", 4242);

    // The count is written onto the element behind the model node, which is the same object the
    // tree holds.
    EXPECT_EQ(model->get_node(x_index)->ref->total_rows, 4242);
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_TRUE(explorer.navigate_tree_view->isExpanded(in_index));
    EXPECT_EQ(explorer.navigate_tree_view->currentIndex(), x_index);
}

TEST_F(TreeExplorerTest, RowCountForAKeyNotInTheTreeChangesNothing)
{
    set_tree();
    auto* model = explorer.tree_model();
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);
    // The three keys are unknown, empty and absent. None of them matches an element, so nothing
    // may change.
    for (const std::optional<QString>& key : {std::optional<QString>("data/zzz.csv"), std::optional<QString>(""),
                                               std::optional<QString>()}) {
        explorer.on_preview_ready(key, 9);
        // Both the preview callback and the helper it reaches are driven with each key.
        explorer._set_estimated_total_rows_for_key(key, 9);
    }
    EXPECT_EQ(changes.count(), 0);
    // total_rows stays unset on both the file and the folder.
    EXPECT_FALSE(a_file->total_rows);
    EXPECT_FALSE(in_folder->total_rows);
}

// The explorer is made the active one on the explore tab, so the preview reply's
// SelectionStats.total_rows reaches the selected file through get_preview_data.
TEST_F(TreeExplorerTest, PreviewRowCountLandsInTheTreeThroughThePreviewRoad)
{
    set_tree();
    app.state.active_tab_id = AppDef::TAB_ID_EXPLORE;
    app.state.active_conn_explorer = &explorer;
    explorer.selected_tree_element = a_file;
    app.api->queue_reply("PreviewRequest", preview_reply("x\n1\n", SelectionStats{.total_rows = 77}));
    explorer.get_preview_data();
    EXPECT_EQ(a_file->total_rows, 77);
}

// Each case sets the root prefix and a selection, types a name, and checks the dialog label, the
// folder created and the listing that follows. Rules shown by the cases: a root without a trailing
// slash gets one ("data" becomes "data/"); an empty root stays empty; a selected folder becomes
// the parent, with a slash added if missing; a selected file falls back to the root.
TEST_F(TreeExplorerTest, NewFolderUnderTheSelectionOrTheRoot)
{
    struct Case {
        const char* name;
        std::optional<QString> root_prefix;
        int selected;  // 0 none, 1 folder "data/in/", 2 folder "data/out", 3 file
        QString typed;
        QString label;
        QString created;
        QString listed_prefix;
        bool listed_with_uuid;
    };
    // The listed prefix is always the parent path. An element uuid is sent only when a folder is
    // selected, so the listing refreshes that folder's level.
    const Case cases[] = {
        {"no selection, empty root", "", 0, "New_Folder", "Create New Folder under : \n ", "New_Folder", "", false},
        {"no selection, root with slash", "data/", 0, "n", "Create New Folder under : \n data/", "data/n", "data/", false},
        {"no selection, root without slash", "data", 0, "n", "Create New Folder under : \n data/", "data/n", "data/", false},
        {"folder key ending in slash", "data/", 1, "n", "Create New Folder under : \n data/in/", "data/in/n", "data/in/", true},
        {"folder key without slash", "data/", 2, "n", "Create New Folder under : \n data/out/", "data/out/n", "data/out/", true},
        {"selected file keeps the root", "data/", 3, "n", "Create New Folder under : \n data/", "data/n", "data/", false},
        {"name kept as typed", "data/", 0, " two words ", "Create New Folder under : \n data/", "data/ two words ", "data/", false},
        {"nested name", "data/", 0, "a/b", "Create New Folder under : \n data/", "data/a/b", "data/", false},
        {"empty name", "data/", 2, "", "Create New Folder under : \n data/out/", "data/out/", "data/out/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh tree with its own root prefix.
        set_tree(c.root_prefix);
        // Indexed by Case::selected.
        const KRVDirectoryTreeElementPtr selections[] = {nullptr, in_folder, out_folder, a_file};
        explorer.selected_tree_element = selections[c.selected];
        // Clears what earlier cases left behind, so each case sees only its own dialog call and
        // its own created folder.
        explorer.created_folders.clear();
        dialogs->calls.clear();
        // Counts the listings sent before the call, so exactly one new listing can be asserted.
        const auto before = listings().size();
        // The scripted dialog returns the typed text, with true meaning it was accepted.
        dialogs->text_answers = {{c.typed, true}};

        explorer.on_new_folder();

        ASSERT_EQ(dialogs->calls.size(), 1u);
        EXPECT_EQ(dialogs->calls[0].kind, "text");
        EXPECT_EQ(dialogs->calls[0].title, "Create new folder");
        EXPECT_EQ(dialogs->calls[0].label, c.label);
        // The dialog always offers "New_Folder" as its starting text.
        EXPECT_EQ(dialogs->calls[0].initial, "New_Folder");
        EXPECT_EQ(explorer.created_folders, std::vector<QString>{c.created});
        ASSERT_EQ(listings().size(), before + 1);
        const auto listed = listings().back();
        EXPECT_EQ(listed.prefix, c.listed_prefix);
        // The uuid must be that of the selected folder.
        if (c.listed_with_uuid)
            EXPECT_EQ(listed.element_uuid, explorer.selected_tree_element->uuid);
        else
            EXPECT_FALSE(listed.element_uuid);
    }
    // No case may open a message box.
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(TreeExplorerTest, NewFolderCancelledCreatesAndListsNothing)
{
    set_tree();
    // The false flag cancels the dialog, so its text is ignored.
    dialogs->text_answers = {{"typed but cancelled", false}};
    explorer.on_new_folder();
    EXPECT_EQ(dialogs->calls.size(), 1u);
    EXPECT_TRUE(explorer.created_folders.empty());
    // A cancelled dialog sends no request at all.
    EXPECT_TRUE(app.api->sent().empty());
}

// Names that climb out of the parent, or that start at a root with a slash or backslash, are
// refused with a user-error box that quotes the name. Nothing is created or listed.
TEST_F(TreeExplorerTest, NewFolderNameThatLeavesTheParentIsRefused)
{
    set_tree();
    explorer.selected_tree_element = in_folder;
    // The list covers "..", "../", "/../" and a trailing "/..", a backslash form, and absolute
    // paths.
    for (const QString name : {"..", "../x", "a/../b", "a/..", "..\\x", "/etc/x", "\\x"}) {
        SCOPED_TRACE(name.toStdString());
        // Clears boxes from the previous name, so exactly one box is expected per name.
        prompts->boxes.clear();
        dialogs->text_answers = {{name, true}};
        explorer.on_new_folder();
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, "error");
        EXPECT_TRUE(prompts->boxes[0].user_error);
        EXPECT_TRUE(prompts->boxes[0].msg.contains(name));
    }
    // No refused name leaves a created folder or a request behind.
    EXPECT_TRUE(explorer.created_folders.empty());
    EXPECT_TRUE(app.api->sent().empty());

    dialogs->text_answers = {{"..data", true}};  // dots inside a name are fine
    explorer.on_new_folder();
    EXPECT_EQ(explorer.created_folders, std::vector<QString>{"data/in/..data"});
}

// When no parent path can be worked out (no view, no model, no root list, an empty one, or a first
// root element without a prefix), on_new_folder returns before the dialog opens.
TEST_F(TreeExplorerTest, NewFolderWithoutAParentPathShowsNoDialog)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no view", [&] { delete explorer.navigate_tree_view.data(); }},
        {"no model", [] {}},
        {"model without a root list",
         [&] { explorer.navigate_tree_view->setModel(new KRVDirectoryTreeModel(std::nullopt, explorer.navigate_tree_view)); }},
        {"empty root list", [&] { explorer.on_tree_view_elements_ready({}); }},
        {"first root element without prefix", [&] { set_tree(std::nullopt); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreates the widgets for each case, then clears the model, so the "no model" case has
        // nothing to arrange.
        explorer.create_widgets_and_event_handlers();
        if (explorer.navigate_tree_view)
            explorer.navigate_tree_view->setModel(nullptr);
        c.arrange();
        // An answer is scripted anyway, so a dialog that did open would succeed and show up in the
        // checks.
        dialogs->text_answers = {{"n", true}};
        explorer.on_new_folder();
        EXPECT_TRUE(dialogs->calls.empty());
    }
    EXPECT_TRUE(explorer.created_folders.empty());
    EXPECT_TRUE(app.api->sent().empty());
    EXPECT_TRUE(prompts->boxes.empty());
}
