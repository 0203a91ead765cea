// One tree level through a node worker: the request, the conversion and the completion.

#include "scout_base_test_explorers.h"

#include "frame/thread_start.h"

#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scoped_overrides.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <random>

using namespace korvanecore;
using LoadStatus = StorageMetaChildrenLoadStatus;

namespace {

// Renders dummy placeholder elements as "<placeholder>", so expected lists can name them.
QStringList keys_of(const KRVDirectoryTreeElementList& elements)
{
    QStringList keys;
    for (const auto& e : elements)
        keys << (e->is_dummy() ? QString("<placeholder>") : e->key);
    return keys;
}

// Reads the keys of raw metas, used to check that a conversion also sorted the caller's list.
QStringList keys_of(const std::vector<ObjectStorageMeta>& metas)
{
    QStringList keys;
    for (const auto& m : metas)
        keys << m.key;
    return keys;
}

// Each test gets an explorer on an S3 connection, with widgets created and a node set. The thread
// mode decides whether worker bodies run inline, wait to be run by hand, or run on real threads.
struct TreeLevelTest : ::testing::Test {
    explicit TreeLevelTest(TestAppState::Threads threads = TestAppState::Threads::INLINE) : app(threads)
    {
        // The explorer is held in a unique_ptr, so tests can destroy it while a listing is under
        // way.
        explorer = std::make_unique<TestTreeExplorer>(&tab.widget, tab.layout, tab.preview_manager, app.api,
                                                      &app.state, std::make_shared<ExploreTask>(ExploreMode::LOAD));
        explorer->conn_type = KRVConn::S3;
        explorer->create_widgets_and_event_handlers();
        app.set_node();
    }

    std::vector<GetObjectStorageMetaRequest> listings() const
    {
        return app.api->sent_of<GetObjectStorageMetaRequest>();
    }

    // Lists a root with one unlisted folder "data/" and a file.
    void list_root()
    {
        // The root reply holds an unlisted folder "data/" and a file "a.csv".
        app.api->queue_reply("GetObjectStorageMetaRequest",
                             level_reply(std::vector{meta_folder("data/"), meta_file("a.csv")}));
        explorer->get_tree_view_elements("");
        // Under DEFERRED threads the listing only waits in the queue. Running thread 0 here gives
        // every caller a listed root whatever the mode.
        if (app.inline_threads && app.inline_threads->pending())
            app.inline_threads->run(0);
        tester = std::make_unique<QAbstractItemModelTester>(explorer->tree_model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // Looks up the "data/" element that list_root put into the model.
    KRVDirectoryTreeElementPtr folder() const
    {
        auto* model = explorer->tree_model();
        return model->get_node(model->find_by_key("data/"))->ref;
    }

    TestAppState app;
    TabHarness tab{&app.state};
    ScopedPrompts prompts;
    LogCapture log;
    // With core debug off, a missing or wrong reply only writes a debug line. Tests that want the
    // failing check switch it on locally.
    ScopedCoreDebug debug_off{false};
    std::unique_ptr<TestTreeExplorer> explorer;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

struct DeferredTreeLevelTest : TreeLevelTest {
    // Worker threads are queued, and each test runs their bodies and completions itself, in the
    // order it chooses.
    DeferredTreeLevelTest() : TreeLevelTest(TestAppState::Threads::DEFERRED) {}
    InlineThreadManager& threads() { return *app.inline_threads; }
};

struct RealThreadTreeLevelTest : TreeLevelTest {
    // Worker bodies run on real threads, so results must be waited for.
    RealThreadTreeLevelTest() : TreeLevelTest(TestAppState::Threads::REAL) {}
};

}  // namespace

// ---- conversion ------------------------------------------------------------------------

TEST(TreeConversion, FoldersFirstThenKeysWithoutRegardToCaseAndTheListIsSortedInPlace)
{
    // Folders must come first: Alpha, Beta, zeta, compared without regard to case. Files follow:
    // alpha.csv, then beta.csv.
    std::vector<ObjectStorageMeta> metas{meta_file("beta.csv"), meta_folder("Alpha"), meta_file("alpha.csv"),
                                         meta_folder("zeta"), meta_folder("Beta")};
    const auto elements = TestTreeExplorer::_convert_to_tree_element_list(metas);
    const QStringList expected{"Alpha", "Beta", "zeta", "alpha.csv", "beta.csv"};
    EXPECT_EQ(keys_of(elements), expected);
    // The caller's list is sorted in place to the same order.
    EXPECT_EQ(keys_of(metas), expected);
}

TEST(TreeConversion, EqualKeysKeepTheirIncomingOrder)
{
    // "B.csv" and "b.csv" compare equal once lower-cased. Both input orders are tried to show the
    // sort is stable.
    for (bool upper_first : {true, false}) {
        std::vector<ObjectStorageMeta> metas{meta_file(upper_first ? "B.csv" : "b.csv"), meta_file("a.csv"),
                                             meta_file(upper_first ? "b.csv" : "B.csv")};
        const auto elements = TestTreeExplorer::_convert_to_tree_element_list(metas);
        EXPECT_EQ(keys_of(elements), upper_first ? QStringList({"a.csv", "B.csv", "b.csv"})
                                                 : QStringList({"a.csv", "b.csv", "B.csv"}));
    }
}

TEST(TreeConversion, KeysCompareByCodePointAfterLowerCasing)
{
    // U+FF21 (fullwidth A) lies above the surrogates that encode U+1F600, but its code point is lower.
    std::vector<ObjectStorageMeta> metas{meta_file(QString::fromUcs4(U"\U0001F600")), meta_file(QString::fromUcs4(U"\uFF41")),
                                         meta_file("Z"), meta_file("\u00C9"), meta_file("a")};
    // After lower-casing, the code points are 0x61 "a", 0x7A "z", 0xE9, 0xFF41 and 0x1F600, which
    // is the expected order.
    const auto elements = TestTreeExplorer::_convert_to_tree_element_list(metas);
    EXPECT_EQ(keys_of(elements), QStringList({"a", "Z", "\u00C9", QString::fromUcs4(U"\uFF41"),
                                              QString::fromUcs4(U"\U0001F600")}));
}

// Random levels against a plain reference: a stable sort by kind, then by the lower-cased key's
// code points. Keys share long folders and long starts, are prefixes of each other, differ in
// case, and some hold non-Latin letters, surrogate pairs or a NUL.
TEST(TreeConversion, OrderAsAPlainStableSortOfRandomLevels)
{
    // The parts cover case pairs, prefixes of each other, accented and Greek letters, a surrogate
    // pair, a fullwidth letter, digits, an underscore and NUL.
    const QStringList parts{"a", "A", "ab", "file_00", "FILE_00", "file_001", "\u00E9", "\u00C9", "\u03A3", "z",
                            QString::fromUcs4(U"\U0001F600"), "\uFF41", "0", "_", QString(QChar(0))};
    // A fixed seed keeps every run identical, so a failing level can be reproduced by its number.
    std::mt19937 random(3);
    for (int level = 0; level < 200; ++level) {
        // Odd levels put every key under the same long folder, so comparisons must look past a
        // long shared start.
        const QString folder = level % 2 ? "root/some/long/folder/" : "";
        const bool with_surrogates = level % 5 == 0;
        std::vector<ObjectStorageMeta> metas;
        // Each level holds 0 to 39 entries, so empty and single-entry levels occur too.
        const int count = int(random() % 40);
        for (int i = 0; i < count; ++i) {
            QString name;
            for (int n = int(random() % 6); n > 0; --n) {
                QString part = parts[int(random() % parts.size())];
                // Outside surrogate levels, every two-unit part (the surrogate pair, but also
                // "ab") becomes "y".
                if (!with_surrogates && part.size() == 2)
                    part = "y";
                name += part;
            }
            // About one entry in four is a folder.
            metas.push_back(random() % 4 == 0 ? meta_folder(folder + name) : meta_file(folder + name));
        }
        // Each meta is paired with its incoming position. std::stable_sort then keeps equal keys
        // in that order, as the explorer must.
        std::vector<std::pair<int, ObjectStorageMeta>> expected;
        for (const auto& meta : metas)
            expected.emplace_back(int(expected.size()), meta);
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            if (a.second.is_folder != b.second.is_folder)
                return a.second.is_folder;
            // toUcs4 compares whole code points, not UTF-16 units, so a surrogate pair sorts by
            // the character it encodes.
            return a.second.key.toLower().toUcs4() < b.second.key.toLower().toUcs4();
        });
        QStringList expected_keys;
        for (const auto& [at, meta] : expected)
            expected_keys << meta.key;
        const auto elements = TestTreeExplorer::_convert_to_tree_element_list(metas);
        ASSERT_EQ(keys_of(elements), expected_keys) << "level " << level;
    }
}

// Only a folder whose status is LOADED keeps its children, sorted. An unlisted or NOT_LOADED
// folder gets a single placeholder, even when children arrive. A file gets no children and is
// never loaded, even when marked LOADED.
TEST(TreeConversion, ChildrenAndLoadStateByKindAndStatus)
{
    struct Case {
        const char* name;
        ObjectStorageMeta meta;
        QStringList subs;
        bool loaded;
    };
    const Case cases[] = {
        {"unlisted folder", meta_folder("f/"), {"<placeholder>"}, false},
        {"loaded empty folder", meta_folder("f/", "", LoadStatus::LOADED), {}, true},
        {"loaded folder with children", meta_folder("f/", "", LoadStatus::LOADED, {meta_file("f/b"), meta_folder("f/z/")}),
         {"f/z/", "f/b"}, true},
        {"not-loaded folder carrying children", meta_folder("f/", "", LoadStatus::NOT_LOADED, {meta_file("f/b")}),
         {"<placeholder>"}, false},
        {"file", meta_file("f.csv"), {}, false},
        {"file marked loaded with children",
         [] {
             auto m = meta_file("f.csv");
             m.children_loaded = LoadStatus::LOADED;
             m.children = {meta_file("x")};
             return m;
         }(),
         {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ObjectStorageMeta> metas{c.meta};
        const auto elements = TestTreeExplorer::_convert_to_tree_element_list(metas);
        ASSERT_EQ(elements.size(), 1u);
        EXPECT_EQ(keys_of(elements[0]->sub_elements), c.subs);
        EXPECT_EQ(elements[0]->children_loaded, c.loaded);
        // needs_load() holds just for folders that are not loaded.
        EXPECT_EQ(elements[0]->needs_load(), c.meta.is_folder && !c.loaded);
    }
}

// Both conversions: the one that sorts the caller's list in place, and the one that takes the
// texts of a list the caller gives up.
TEST(TreeConversion, FieldsArePassedThroughAndLevelsSortedAtEveryDepth)
{
    // The lvalue overload sorts the caller's list in place. The rvalue overload takes a list the
    // caller gives up.
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "list given up" : "list kept");
        // This nested folder checks that the sort also reaches the second level.
        auto deep = meta_folder("r/s/", "r/", LoadStatus::LOADED, {meta_file("r/s/Y"), meta_file("r/s/x")});
        std::vector<ObjectStorageMeta> metas{
            meta_folder("r/", "", LoadStatus::LOADED, {meta_file("r/b.csv", "r/"), deep, meta_file("r/A.csv", "r/")})};
        metas[0].name = "r";
        metas[0].size = 123;
        metas[0].last_modified = QDateTime(QDate(2024, 5, 6), QTime(7, 8));
        // An absent prefix must stay absent on the element, not become empty text.
        metas[0].prefix = std::nullopt;

        const auto elements = taken ? TestTreeExplorer::_convert_to_tree_element_list(std::move(metas))
                                    : TestTreeExplorer::_convert_to_tree_element_list(metas);
        const auto& r = elements.at(0);
        EXPECT_EQ(r->name, "r");
        EXPECT_EQ(r->key, "r/");
        EXPECT_FALSE(r->prefix);
        EXPECT_EQ(r->size, QVariant(123));
        EXPECT_TRUE(r->is_folder);
        EXPECT_EQ(r->last_modified, QVariant(QDateTime(QDate(2024, 5, 6), QTime(7, 8))));
        // Folder "r/s/" comes first, then "r/A.csv" before "r/b.csv", without regard to case.
        EXPECT_EQ(keys_of(r->sub_elements), QStringList({"r/s/", "r/A.csv", "r/b.csv"}));
        EXPECT_EQ(r->sub_elements[1]->prefix, "r/");
        EXPECT_EQ(keys_of(r->sub_elements[0]->sub_elements), QStringList({"r/s/x", "r/s/Y"}));
        // Only the kept list is still readable, and its children are sorted in place at both
        // depths.
        if (!taken) {
            EXPECT_EQ(keys_of(metas[0].children), QStringList({"r/s/", "r/A.csv", "r/b.csv"}));
            EXPECT_EQ(keys_of(metas[0].children[0].children), QStringList({"r/s/x", "r/s/Y"}));
        }
    }
    // An empty level converts to an empty element list.
    std::vector<ObjectStorageMeta> none;
    EXPECT_TRUE(TestTreeExplorer::_convert_to_tree_element_list(none).empty());
}

// ---- starting a level ------------------------------------------------------------------

TEST_F(TreeLevelTest, RootListingWithoutArgumentsAsksForTheRootAndReplacesTheTree)
{
    // The reply lists a file before a folder, so the applied level shows the folder-first sort.
    app.api->queue_reply("GetObjectStorageMetaRequest",
                         level_reply(std::vector{meta_file("b.csv"), meta_folder("data/")}));
    EXPECT_TRUE(explorer->get_tree_view_elements());

    ASSERT_EQ(listings().size(), 1u);
    const auto request = listings()[0];
    EXPECT_FALSE(request.prefix);
    EXPECT_FALSE(request.element_uuid);
    // A listing asks for at most 1000 entries and starts with no continuation token.
    EXPECT_EQ(request.max_size, 1000);
    EXPECT_FALSE(request.starting_token);
    ASSERT_TRUE(request.conn_conf);
    EXPECT_NE(request.conn_conf, explorer->conn.conf);  // the thread's own copy
    EXPECT_EQ(request.conn_conf->to_text(), explorer->conn.conf->to_text());

    // Every applied level is recorded as its elements plus the uuid of the folder it fills. A root
    // level has no uuid.
    ASSERT_EQ(explorer->levels.size(), 1u);
    EXPECT_EQ(keys_of(explorer->levels[0].first), QStringList({"data/", "b.csv"}));
    EXPECT_FALSE(explorer->levels[0].second);
    // show_ui runs once per applied level.
    EXPECT_EQ(explorer->show_ui_calls, 1);
    EXPECT_EQ(explorer->tree_model()->rowCount(), 2);
    EXPECT_TRUE(prompts->boxes.empty());
}

// An empty prefix is sent as empty text, not as an absent prefix.
TEST_F(TreeLevelTest, EmptyPrefixReachesTheRequestAsEmptyText)
{
    explorer->get_tree_view_elements("", std::nullopt);
    ASSERT_EQ(listings().size(), 1u);
    EXPECT_EQ(listings()[0].prefix, QString(""));
}

// A folder listing fills that folder in place and marks it loaded, without replacing the model.
// The folder stays expanded, and the level is recorded under its uuid.
TEST_F(TreeLevelTest, FolderLevelFillsTheFolderAndMarksItLoaded)
{
    list_root();
    auto data = folder();
    ASSERT_TRUE(data->needs_load());
    auto* model = explorer->tree_model();
    const QModelIndex index = model->find_by_key("data/");
    explorer->navigate_tree_view->expand(index);

    app.api->queue_reply("GetObjectStorageMetaRequest",
                         level_reply(std::vector{meta_file("data/z.csv", "data/"), meta_folder("data/sub/", "data/")}));
    // Returns true once the listing has started. Under INLINE threads it has also completed by
    // now.
    EXPECT_TRUE(explorer->get_tree_view_elements(data->key, data->uuid));

    EXPECT_EQ(listings().back().prefix, "data/");
    EXPECT_EQ(listings().back().element_uuid, data->uuid);
    EXPECT_EQ(explorer->levels.back().second, data->uuid);
    EXPECT_FALSE(data->needs_load());
    EXPECT_EQ(model->rowCount(index), 2);
    EXPECT_TRUE(model->find_by_key("data/sub/").isValid());
    EXPECT_TRUE(explorer->navigate_tree_view->isExpanded(index));
    EXPECT_EQ(explorer->show_ui_calls, 2);
}

// A configuration error is shown as a box. The call returns false with no request sent and no
// level recorded.
TEST_F(TreeLevelTest, ErrorTextFromTheConfigurationIsShownAndNothingStarts)
{
    explorer->conn.error = "Please select or enter AWS access key id";
    EXPECT_FALSE(explorer->get_tree_view_elements(""));
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].msg, "Please select or enter AWS access key id");
    EXPECT_TRUE(app.api->sent().empty());
    EXPECT_TRUE(explorer->levels.empty());
}

// Each starting failure is logged once as an error. The log names the prefix and the uuid, writing
// "None" for an absent one and nothing for an empty prefix. The newline check shows that more text
// follows the first line.
TEST_F(TreeLevelTest, FailureWhileStartingIsLoggedWithPrefixAndUuid)
{
    struct Case {
        const char* name;
        std::optional<QString> prefix;
        std::optional<QString> uuid;
        bool throws;
        QString text;
    };
    const Case cases[] = {
        {"root, throwing", std::nullopt, std::nullopt, true,
         "Exception occurred while getting object storage meta. prefix: None element_uuid: None"},
        {"folder, throwing", "data/", "u-1", true,
         "Exception occurred while getting object storage meta. prefix: data/ element_uuid: u-1"},
        {"no configuration", "", std::nullopt, false,
         "Exception occurred while getting object storage meta. prefix:  element_uuid: None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        explorer->conn.throws = c.throws;
        if (!c.throws)
            explorer->conn.conf = nullptr;
        EXPECT_FALSE(explorer->get_tree_view_elements(c.prefix, c.uuid));
        const QStringList errors = log.texts(LogLevel::ERROR);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(c.text + "\n")) << errors[0].toStdString();
    }
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(app.api->sent().empty());
}

// ---- the completion --------------------------------------------------------------------

TEST_F(TreeLevelTest, MissingOrWrongReplyWithDebugOffWritesOnlyTheDebugLine)
{
    list_root();
    const auto* model_before = explorer->tree_model();
    const auto levels_before = explorer->levels.size();
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no ready node", [&] { app.clear_node(); }},
        {"no reply", [&] { app.set_node(); }},
        {"reply of another kind", [&] { app.api->queue_reply("GetObjectStorageMetaRequest", preview_reply("x\n1\n")); }},
        {"worker failure", [&] { app.api->throw_on_next_response("broken pipe"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.arrange();
        EXPECT_TRUE(explorer->get_tree_view_elements(""));
        // The debug text is the same whichever way the reply went missing.
        EXPECT_TRUE(log.texts(LogLevel::DEBUG)
                        .contains("response is None or not isinstance(response, GetObjectStorageMetaResponse)"));
    }
    EXPECT_EQ(explorer->levels.size(), levels_before);
    EXPECT_EQ(explorer->tree_model(), model_before);
    EXPECT_EQ(explorer->show_ui_calls, 1);
    EXPECT_TRUE(prompts->boxes.empty());
}

// With debug on, the completion checks the reply and throws AssertionError with the same text. The
// check is first driven directly, with no reply and then with a reply of another kind.
TEST_F(TreeLevelTest, MissingOrWrongReplyWithDebugOnFailsTheCheck)
{
    ScopedCoreDebug debug_on(true);
    const QString text = "response is None or not isinstance(response, GetObjectStorageMetaResponse)";
    for (std::shared_ptr<RpcResponse> reply : {std::shared_ptr<RpcResponse>(), std::shared_ptr<RpcResponse>(preview_reply("x"))}) {
        // This thread is built only to carry a response into the completion. It is never started.
        GetNavigateTreeViewElementsThread thread(&tab.widget, &app.state, {}, app.api, nullptr, std::nullopt,
                                                 std::nullopt);
        thread.response = reply;
        try {
            explorer->_on_api_get_tree_view_elements(&thread);
            ADD_FAILURE() << "no assertion";
        } catch (const AssertionError& e) {
            EXPECT_EQ(QString(e.what()), text);
        }
    }
    // Through the thread manager the assertion is logged, nothing else happens.
    app.clear_node();
    explorer->get_tree_view_elements();
    const QStringList errors = log.texts(LogLevel::ERROR);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(text));
    EXPECT_FALSE(log.contains(LogLevel::DEBUG, text));  // the check fails instead of the debug line
    // The failed check stops the completion before any level is applied or shown.
    EXPECT_TRUE(explorer->levels.empty());
    EXPECT_EQ(explorer->show_ui_calls, 0);
    EXPECT_TRUE(prompts->boxes.empty());
}

// A failed reply that still carries entries is applied and shown first. Then a box reads "Browse
// Error:\n" followed by the message and a period.
TEST_F(TreeLevelTest, FailedReplyWithEntriesIsShownThenTheBox)
{
    list_root();
    explorer->show_ui_calls = 0;
    app.api->queue_reply("GetObjectStorageMetaRequest",
                         level_reply(std::vector{meta_file("partial.csv")}, OPResult::failed("Access denied")));
    explorer->get_tree_view_elements("");
    EXPECT_EQ(keys_of(explorer->levels.back().first), QStringList({"partial.csv"}));
    EXPECT_EQ(explorer->show_ui_calls, 1);
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].msg, "Browse Error:\nAccess denied.");
    EXPECT_EQ(explorer->tree_model()->rowCount(), 1);
}

// A failed reply with an empty or absent list changes nothing, for the root and for a folder
// alike. It only shows the box, with "None" when the message is absent.
TEST_F(TreeLevelTest, FailedReplyWithoutEntriesLeavesTheTreeAsItWas)
{
    list_root();
    auto data = folder();
    struct Case {
        const char* name;
        std::optional<std::vector<ObjectStorageMeta>> metas;
        std::optional<QString> msg;
        QString box;
    };
    const Case cases[] = {
        {"empty list", std::vector<ObjectStorageMeta>{}, "Timeout", "Browse Error:\nTimeout."},
        {"absent list", std::nullopt, std::nullopt, "Browse Error:\nNone."},
    };
    for (const Case& c : cases) {
        for (bool root : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (root ? ", root" : ", folder"));
            prompts->boxes.clear();
            const auto levels = explorer->levels.size();
            const auto* model = explorer->tree_model();
            // The same failed reply is tried once for the root and once for the folder.
            app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(c.metas, OPResult::failed(c.msg)));
            if (root)
                explorer->get_tree_view_elements("");
            else
                explorer->get_tree_view_elements(data->key, data->uuid);
            ASSERT_EQ(prompts->boxes.size(), 1u);
            EXPECT_EQ(prompts->boxes[0].msg, c.box);
            EXPECT_EQ(explorer->levels.size(), levels);
            EXPECT_EQ(explorer->tree_model(), model);
            EXPECT_EQ(model->rowCount(), 2);
            EXPECT_TRUE(data->needs_load());  // expanding it lists again
            // The folder still holds just its placeholder row.
            EXPECT_EQ(model->rowCount(model->find_by_key("data/")), 1);
        }
    }
    // The only show_ui call is the one from list_root.
    EXPECT_EQ(explorer->show_ui_calls, 1);
}

// A successful reply with no list is applied as an empty level. The folder is marked loaded with
// no rows, and an empty root list empties the tree.
TEST_F(TreeLevelTest, SuccessfulReplyWithoutAListIsAnEmptyLevel)
{
    list_root();
    auto data = folder();
    app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(std::nullopt));
    explorer->get_tree_view_elements(data->key, data->uuid);
    EXPECT_FALSE(data->needs_load());
    auto* model = explorer->tree_model();
    EXPECT_EQ(model->rowCount(model->find_by_key("data/")), 0);

    app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(std::vector<ObjectStorageMeta>{}));
    explorer->get_tree_view_elements("");
    EXPECT_EQ(explorer->tree_model()->rowCount(), 0);
    EXPECT_TRUE(prompts->boxes.empty());
}

// The explorer hears how each root listing ended, and no folder level's.
TEST_F(TreeLevelTest, TheExplorerHearsHowEachRootListingEnded)
{
    list_root();
    auto data = folder();
    app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(std::vector{meta_file("data/x.csv")}));
    explorer->get_tree_view_elements(data->key, data->uuid);
    app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(std::vector<ObjectStorageMeta>{},
                                                                    OPResult::failed("The bucket x does not exist")));
    explorer->get_tree_view_elements("");
    app.api->queue_reply("GetObjectStorageMetaRequest",
                         level_reply(std::vector{meta_file("partial.csv")}, OPResult::failed("Access denied")));
    explorer->get_tree_view_elements("");
    explorer->get_tree_view_elements("");  // no reply
    // The folder level is not recorded. The root listings are recorded in order: list_root
    // succeeded, the empty failure did not, the failure with entries did, and the listing with no
    // reply did not.
    EXPECT_EQ(explorer->root_listings_done, (std::vector<bool>{true, false, true, false}));
}

// A successful level's message is a note for the user, shown in the status bar.
// The note is the kind's own: shown while the kind is on show, withdrawn when another is shown
// (only while the status bar still holds it).
TEST_F(TreeLevelTest, TheNoteOfACutListingGoesToTheStatusBarWhileItsKindIsOnShow)
{
    // The note text is OPResult::ok's message, and the status-bar signal carries it unchanged.
    const QString note = "Showing the first 1,000 of 1,234 entries";
    QStringList status;
    QStringList withdrawn;
    const auto shown_subscription =
        app.state.signals.connect_to_on_show_status_bar([&](QString text) { status << text; });
    const auto withdrawn_subscription =
        app.state.signals.connect_to_on_withdraw_status_bar([&](QString text) { withdrawn << text; });
    // A second explorer is used to stand for another kind on show.
    TestTreeExplorer other(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, nullptr);
    app.state.active_conn_explorer = explorer.get();
    list_root();
    auto data = folder();
    app.api->queue_reply("GetObjectStorageMetaRequest",
                         level_reply(std::vector{meta_file("data/x.csv")}, OPResult::ok(note)));
    explorer->get_tree_view_elements(data->key, data->uuid);
    EXPECT_EQ(status, QStringList({note}));

    // Withdrawing sends the note that was shown.
    explorer->withdraw_status();
    explorer->withdraw_status();  // said once: nothing more to withdraw
    EXPECT_EQ(withdrawn, QStringList({note}));

    // A failure is shown in its box, not in the status bar.
    app.api->queue_reply("GetObjectStorageMetaRequest",
                         level_reply(std::vector{meta_file("partial.csv")}, OPResult::failed("Access denied")));
    explorer->get_tree_view_elements("");
    // The failure adds nothing to the status list, only its box.
    EXPECT_EQ(status.size(), 1);
    EXPECT_EQ(prompts->boxes.size(), 1u);

    // A level that arrives while another kind is on show keeps its note to itself.
    app.state.active_conn_explorer = &other;
    app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(std::vector{meta_file("b.csv")}, OPResult::ok(note)));
    explorer->get_tree_view_elements("");
    EXPECT_TRUE(explorer->tree_model()->find_by_key("b.csv").isValid());
    EXPECT_EQ(status.size(), 1);
    explorer->withdraw_status();
    EXPECT_EQ(withdrawn.size(), 1);
}

// The folder listing is started before the root listing, but the root completes first and replaces
// the tree. The late folder level is then dropped with one debug line, and its failure opens no
// box.
TEST_F(DeferredTreeLevelTest, FolderLevelArrivingAfterTheRootWasListedAgainIsDropped)
{
    list_root();
    auto data = folder();
    app.api->queue_reply("GetObjectStorageMetaRequest",
                         level_reply(std::vector{meta_file("data/late.csv")}, OPResult::failed("late failure")));
    app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(std::vector{meta_folder("data/")}));
    explorer->get_tree_view_elements(data->key, data->uuid);
    explorer->get_tree_view_elements("");
    ASSERT_EQ(threads().pending(), 2);
    // Runs both worker bodies without their completions, so the completion order can be chosen.
    threads().run_body_only(0);
    threads().run_body_only(1);
    // The tester watched the old model, which the new root replaces.
    tester.reset();
    threads().complete(1);  // the new root replaces the tree
    const auto levels = explorer->levels.size();
    log.clear();
    // Completes the earlier folder listing, after its tree is gone.
    threads().complete(0);

    EXPECT_EQ(explorer->levels.size(), levels);
    EXPECT_EQ(log.texts(LogLevel::DEBUG).size(), 1);
    EXPECT_TRUE(log.texts(LogLevel::DEBUG)[0].startsWith("Tree level dropped"));
    EXPECT_FALSE(explorer->tree_model()->find_by_key("data/late.csv").isValid());
    EXPECT_TRUE(prompts->boxes.empty());
}

// A level is applied even when another explorer and another tab became active while it was under
// way.
TEST_F(DeferredTreeLevelTest, LevelIsAppliedAfterASwitchOfKind)
{
    TestTreeExplorer other(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, nullptr);
    app.state.active_conn_explorer = explorer.get();
    app.state.active_tab_id = AppDef::TAB_ID_EXPLORE;
    app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(std::vector{meta_file("a.csv")}));
    explorer->get_tree_view_elements();
    app.state.active_conn_explorer = &other;
    app.state.active_tab_id = 0;
    threads().run(0);
    EXPECT_EQ(explorer->levels.size(), 1u);
}

// The copied cache pointer keeps the worker cache alive after the explorer is destroyed. The body
// still sends its request, and the completion must neither touch the explorer nor fail.
TEST_F(DeferredTreeLevelTest, ExplorerDestroyedBeforeTheWorkerRunsIsNeverTouched)
{
    explorer->get_tree_view_elements("");
    auto cache = explorer->node_instance_id_webs_client_dict;
    explorer.reset();
    threads().run_body_only(0);  // looks up the worker through the cache the thread keeps
    EXPECT_EQ(listings().size(), 1u);
    EXPECT_EQ(cache->size(), 1u);
    threads().complete(0);
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(log.texts(LogLevel::ERROR).isEmpty());
}

TEST_F(RealThreadTreeLevelTest, WorkerIsCreatedAndTheRequestSentOffTheUiThread)
{
    app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(std::vector{meta_file("a.csv")}));
    EXPECT_TRUE(explorer->get_tree_view_elements(""));
    // Waits up to 5000 for the completion on the UI side to record the level.
    ASSERT_EVENTUALLY((explorer->levels.size()) == (std::size_t(1)), 5000);
    ASSERT_EQ(app.api->sent().size(), 1u);
    // The request is sent from a thread other than this test's.
    EXPECT_NE(app.api->sent()[0].thread, QThread::currentThreadId());
    EXPECT_EQ(app.api->create_worker_calls(), 1);
    // The worker created for the node is cached under its instance id.
    EXPECT_TRUE(explorer->node_instance_id_webs_client_dict->contains("node-1"));
    EXPECT_EQ(explorer->show_ui_calls, 1);
}

TEST_F(RealThreadTreeLevelTest, NoNodeOnTheWorkerShowsNoBox)
{
    // With no node the worker sends nothing. The completion only writes its debug line.
    app.clear_node();
    EXPECT_TRUE(explorer->get_tree_view_elements(""));
    ASSERT_EVENTUALLY(log.contains(LogLevel::DEBUG, "response is None"), 5000);
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(app.api->sent().empty());
}

// The gate holds the worker's request while the explorer is destroyed. Opening it lets the thread
// finish, which must end cleanly with no box and no error.
TEST_F(RealThreadTreeLevelTest, ClosingTheTabWhileALevelIsUnderWayIsSafe)
{
    app.api->queue_reply("GetObjectStorageMetaRequest", level_reply(std::vector{meta_file("a.csv")}));
    app.api->close_gate();
    EXPECT_TRUE(explorer->get_tree_view_elements(""));
    ASSERT_TRUE(app.api->wait_for_held(1));
    explorer.reset();
    app.api->open_gate();
    ASSERT_EVENTUALLY((app.state.thread_manager->running_count()) == (0), 5000);
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(log.texts(LogLevel::ERROR).isEmpty());
}

// A level whose thread the system refuses to start says so in its box, naming what it lists.
TEST_F(RealThreadTreeLevelTest, ALevelWhoseThreadCannotStartSaysSoInItsBox)
{
    const struct {
        QString prefix;
        QString box;
    } cases[] = {
        {"", "Browse Error:\nThere is not enough memory to start listing the folder."},
        {"/home/ubuntu/data/", "Browse Error:\nThere is not enough memory to start listing /home/ubuntu/data/."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix.toStdString());
        prompts->boxes.clear();
        {
            // The refusal lasts only for this block, so the next case starts without it.
            const ThreadStart::Refusal refusal(1);
            EXPECT_TRUE(explorer->get_tree_view_elements(c.prefix));
        }
        ASSERT_EVENTUALLY(!prompts->boxes.empty(), 5000);
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].msg.toStdString(), c.box.toStdString());
        EXPECT_TRUE(app.api->sent().empty());
        // A refused start leaves no thread running and sends no request.
        EXPECT_EQ(app.state.thread_manager->running_count(), 0);
    }
}
