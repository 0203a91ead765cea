// The S3 explorer's bucket tree: browsing, levels, clicks and double-clicks per mode, the
// selection a new tree drops, and new folders in the bucket.

#include "s3_explorer_fixture.h"
#include <QTest>

using namespace korvanecore;

TEST_F(S3Test, BrowseNeedsABucketName)
{
    app.set_node();
    explorer.display();
    for (const QString& text : {QString(""), QString("Please Select"), QString("please select"),
                                QString("Load Buckets"), QString("LOAD BUCKETS")}) {
        SCOPED_TRACE(text.toStdString());
        tab.preview_manager->display_simple(DataFrame::from_csv("a\n1\n"));
        prompts->boxes.clear();
        browse(text);
        ASSERT_EQ(prompts->of_kind("error").size(), 1u);
        const RecordedBox box = prompts->of_kind("error")[0];
        EXPECT_EQ(box.msg, "Please select a bucket to browse");
        EXPECT_EQ(box.title, QString("No bucket selected"));
        EXPECT_TRUE(box.user_error);
        EXPECT_FALSE(preview_shown());
    }
    EXPECT_TRUE(sent<GetObjectStorageMetaRequest>().empty());
    EXPECT_FALSE(explorer.last_browsed_bucket);

    explorer.navigate_widget_box->collapse_layout();
    browse("MyBucket");
    const auto listings = sent<GetObjectStorageMetaRequest>();
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].prefix, QString(""));
    EXPECT_FALSE(listings[0].element_uuid);
    EXPECT_EQ(listings[0].max_size, 1000);
    EXPECT_EQ(std::dynamic_pointer_cast<S3ConnConf>(listings[0].conn_conf)->s3_bucket, QString("MyBucket"));
    EXPECT_EQ(explorer.last_browsed_bucket, QString("mybucket"));
    EXPECT_TRUE(shown(explorer.navigate_widget_box));
    ASSERT_TRUE(model());
    EXPECT_EQ(model()->rowCount(), 7);
    EXPECT_TRUE(index_of("data/").isValid());

    // Reload browses again.
    explorer.reload();
    EXPECT_EQ(sent<GetObjectStorageMetaRequest>().size(), 2u);
}

TEST_F(S3Test, BrowseWithoutANodeOrWithAConfigurationErrorListsNothing)
{
    explorer.display();
    tab.preview_manager->display_simple(DataFrame::from_csv("a\n1\n"));
    browse("bucket");
    ASSERT_EQ(prompts->of_kind("question").size(), 1u);
    EXPECT_EQ(prompts->of_kind("question")[0].title, "Cloud node needed");
    EXPECT_TRUE(preview_shown());
    EXPECT_TRUE(prompts->of_kind("error").empty());

    app.set_node();
    type_keys("", "");
    explorer.navigate_widget_box->collapse_layout();
    browse("bucket");
    EXPECT_EQ(error_texts(), std::vector<QString>({"Please select or enter AWS access key id"}));
    EXPECT_FALSE(explorer.navigate_widget_box->toggle_button->isChecked());
    EXPECT_FALSE(explorer.last_browsed_bucket);
    EXPECT_TRUE(sent<GetObjectStorageMetaRequest>().empty());
}

// A click selects the element, announces its key and empties the preview table; the selection
// and whether a preview starts depend on the element and the mode.
TEST_F(S3Test, ClickOutcomesByElementAndMode)
{
    const QString key_error = "Please select ['.csv', '.parquet'] files or a directory only";
    struct Case {
        QString key;
        ExploreMode mode;
        QStringList selection;
        bool previews;
        std::optional<QString> box;
    };
    using M = ExploreMode;
    const Case cases[] = {
        {"a.csv", M::LOAD, {"a.csv"}, true, {}},
        {"t.parquet", M::LOAD, {"t.parquet"}, true, {}},
        {"notes.txt", M::LOAD, {}, false, {}},
        {"A.CSV", M::LOAD, {}, false, {}},
        {"data/", M::LOAD, {"data/"}, true, {}},  // opened: still the folder, all its files
        {"empty/", M::LOAD, {"empty/"}, true, {}},
        {"odd", M::LOAD, {"odd"}, false, key_error},
        {"data/d/", M::LOAD, {"data/d/"}, true, {}},
        {"a.csv", M::SELECT_PATH, {"a.csv"}, false, {}},
        {"data/", M::SELECT_PATH, {"data/"}, false, {}},
        {"a.csv", M::SAVE, {"a.csv"}, false, {}},
        {"notes.txt", M::SAVE, {}, false, {}},
    };
    app.set_node();
    explorer.display();
    browse("bucket");
    expand("data/");
    ASSERT_TRUE(index_of("data/b.csv").isValid());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " mode " + std::to_string(int(c.mode)));
        explorer.update_explore_task(std::make_shared<ExploreTask>(c.mode, 3));
        tab.preview_manager->display_simple(DataFrame::from_csv("old\n1\n"));
        tab.announced.clear();
        prompts->boxes.clear();
        explorer.widget->s3_keys = QStringList{"stale.csv"};
        const auto previews_before = sent<PreviewRequest>().size();

        click(c.key);
        ASSERT_TRUE(explorer.selected_tree_element);
        EXPECT_EQ(explorer.selected_tree_element->key, c.key);
        EXPECT_EQ(tab.announced, std::vector<std::optional<QString>>({c.key}));
        EXPECT_EQ(explorer.widget->s3_keys, c.selection);
        EXPECT_EQ(error_texts(), c.box ? std::vector<QString>{*c.box} : std::vector<QString>{});
        const auto previews = sent<PreviewRequest>();
        ASSERT_EQ(previews.size(), previews_before + (c.previews ? 1 : 0));
        if (c.previews) {
            auto conf = std::dynamic_pointer_cast<S3ConnConf>(previews.back().conn_conf);
            ASSERT_TRUE(conf);
            EXPECT_EQ(conf->s3_keys, c.selection);
            EXPECT_EQ(conf->s3_bucket, QString("bucket"));
            EXPECT_EQ(conf->sampling_method, QString("TOP"));
            ASSERT_TRUE(tab.shown_df());
            EXPECT_EQ(tab.shown_df()->row_count(), 2);
            // The estimate lands in the clicked element.
            EXPECT_EQ(element_of(c.key)->total_rows, 10);
        } else {
            EXPECT_FALSE(tab.shown_df());
        }
    }
}

TEST_F(S3Test, DoubleClickOutcomesByElementAndMode)
{
    struct Case {
        QString key;
        ExploreMode mode;
        bool selects;
        QStringList selection;
        bool quick_loads;
    };
    using M = ExploreMode;
    const Case cases[] = {
        {"a.csv", M::LOAD, true, {"a.csv"}, true},
        {"t.parquet", M::SELECT_PATH, true, {"t.parquet"}, true},
        {"notes.txt", M::LOAD, true, {}, false},
        {"data/", M::LOAD, true, {}, false},
        {"a.csv", M::SAVE, false, {"stale.csv"}, false},
        {"data/", M::SAVE, false, {"stale.csv"}, false},
    };
    app.set_node();
    explorer.display();
    browse("bucket");
    const auto sentinel = element_of("notes.txt");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " mode " + std::to_string(int(c.mode)));
        explorer.update_explore_task(std::make_shared<ExploreTask>(c.mode, 3));
        explorer.selected_tree_element = sentinel;
        explorer.widget->s3_keys = QStringList{"stale.csv"};
        tab.announced.clear();
        tab.quick_loads = 0;
        const auto previews_before = sent<PreviewRequest>().size();

        double_click(c.key);
        EXPECT_EQ(explorer.selected_tree_element->key, c.selects ? c.key : sentinel->key);
        EXPECT_EQ(explorer.widget->s3_keys, c.selection);
        EXPECT_EQ(tab.quick_loads, c.quick_loads ? 1 : 0);
        EXPECT_TRUE(tab.announced.empty());
        EXPECT_EQ(sent<PreviewRequest>().size(), previews_before);
    }
}

TEST_F(S3Test, ExpandingListsAFolderOnceByItsKey)
{
    app.set_node();
    explorer.display();
    browse("bucket");
    const auto folder = element_of("data/");
    ASSERT_TRUE(folder && folder->needs_load());

    expand("data/");
    auto listings = sent<GetObjectStorageMetaRequest>();
    ASSERT_EQ(listings.size(), 2u);
    EXPECT_EQ(listings[1].prefix, QString("data/"));
    EXPECT_EQ(listings[1].element_uuid, folder->uuid);
    EXPECT_TRUE(folder->children_loaded);
    EXPECT_EQ(model()->rowCount(index_of("data/")), 3);
    EXPECT_EQ(model()->index(0, 0, index_of("data/")).data().toString(), "d");  // folders first

    explorer.navigate_tree_view->collapse(index_of("data/"));
    expand("data/");
    EXPECT_EQ(sent<GetObjectStorageMetaRequest>().size(), 2u);

    // An empty root level gives an empty tree.
    bucket[""] = {};
    browse("bucket");
    ASSERT_TRUE(model());
    EXPECT_EQ(model()->rowCount(), 0);
}

TEST_F(S3DeferredTest, AFolderLevelArrivingAfterANewRootIsDropped)
{
    app.state.set_current_ready_node(std::make_shared<CloudNode>("node-1", "node-1"));
    explorer.display();
    browse("bucket");
    app.inline_threads->run();
    expand("data/");    // level pending
    browse("bucket");   // root pending
    ASSERT_EQ(app.inline_threads->pending(), 2);

    app.inline_threads->run(1);  // the new root first
    app.inline_threads->run(0);  // then the folder of the old tree
    ASSERT_TRUE(model());
    EXPECT_TRUE(element_of("data/")->needs_load());
    EXPECT_FALSE(index_of("data/b.csv").isValid());
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Tree level dropped"));
    EXPECT_TRUE(prompts->boxes.empty());

    // The same when the tree was emptied by a change of bucket meanwhile.
    expand("data/");
    bucket_combo()->addItem("another");
    choose_bucket("another");
    ASSERT_EQ(model(), nullptr);
    app.inline_threads->run_all();
    EXPECT_EQ(model(), nullptr);
}

TEST_F(S3Test, ANewRootDropsTheSelectionOfTheOldTree)
{
    app.set_node();
    explorer.display();
    browse("first-bucket");
    click("a.csv");
    ASSERT_EQ(explorer.widget->s3_keys, QStringList({"a.csv"}));

    browse("second-bucket");
    EXPECT_TRUE(explorer.widget->s3_keys.isEmpty());
    EXPECT_EQ(explorer.selected_tree_element, nullptr);
    auto [conf, err] = explorer.get_conn_conf();
    ASSERT_FALSE(err);
    auto s3 = std::dynamic_pointer_cast<S3ConnConf>(conf);
    EXPECT_EQ(s3->s3_bucket, QString("second-bucket"));
    EXPECT_FALSE(s3->s3_keys);

    // A folder level keeps the selection.
    click("a.csv");
    expand("data/");
    EXPECT_EQ(explorer.widget->s3_keys, QStringList({"a.csv"}));
}

// A browse whose root listing fails (a bucket typed wrong, say) leaves no tree and no selection
// of the bucket before: nothing of it can be clicked or loaded under the typed bucket.
TEST_F(S3Test, AFailedRootListingEmptiesTheTreeAndTheSelection)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        std::vector<QString> boxes;
    };
    auto failed = [] {
        auto reply = std::make_shared<GetObjectStorageMetaResponse>();
        reply->op_result = OPResult::failed("The bucket typo does not exist on the local test node");
        return reply;
    };
    const Case cases[] = {
        {"a refusal", [&] { app.api->queue_reply("GetObjectStorageMetaRequest", failed()); },
         {"Browse Error:\nThe bucket typo does not exist on the local test node."}},
        {"no reply", [&] { app.api->queue_reply("GetObjectStorageMetaRequest", nullptr); }, {}},
    };
    app.set_node();
    explorer.display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browse("scout-samples");
        click("a.csv");
        ASSERT_EQ(explorer.widget->s3_keys, QStringList({"a.csv"}));
        ASSERT_EQ(explorer.last_browsed_bucket, QString("scout-samples"));
        prompts->boxes.clear();

        c.script();
        browse("typo");

        EXPECT_EQ(error_texts(), c.boxes);
        EXPECT_EQ(model(), nullptr);
        EXPECT_TRUE(explorer.widget->s3_keys.isEmpty());
        EXPECT_EQ(explorer.selected_tree_element, nullptr);
        EXPECT_FALSE(explorer.last_browsed_bucket);
        auto [conf, err] = explorer.get_conn_conf();
        ASSERT_FALSE(err);
        EXPECT_EQ(std::dynamic_pointer_cast<S3ConnConf>(conf)->s3_bucket, QString("typo"));
        EXPECT_FALSE(std::dynamic_pointer_cast<S3ConnConf>(conf)->s3_keys);
    }
    // A folder level that fails keeps the tree: opening the folder again retries.
    browse("scout-samples");
    app.api->queue_reply("GetObjectStorageMetaRequest", failed());
    expand("empty/");
    EXPECT_TRUE(index_of("a.csv").isValid());
    EXPECT_EQ(explorer.last_browsed_bucket, QString("scout-samples"));
}

// The browsed bucket is the one whose root level arrived, not the one last asked for.
TEST_F(S3DeferredTest, TheBucketIsRecordedWhenItsRootLevelArrives)
{
    app.set_node();
    explorer.display();
    browse("first");
    EXPECT_FALSE(explorer.last_browsed_bucket);
    app.inline_threads->run_all();
    EXPECT_EQ(explorer.last_browsed_bucket, QString("first"));
    browse("Second");
    EXPECT_EQ(explorer.last_browsed_bucket, QString("first"));
    app.inline_threads->run_all();
    EXPECT_EQ(explorer.last_browsed_bucket, QString("second"));
}

TEST_F(S3Test, NewFolderInAnEmptyBucketCreatesAtItsRoot)
{
    bucket[""] = {};
    app.set_node();
    explorer.display();
    browse("empty-bucket");
    ASSERT_TRUE(model());
    ASSERT_EQ(model()->rowCount(), 0);
    bucket[""] = {ObjectStorageMeta{.name = "first", .key = "first/", .prefix = "", .is_folder = true}};
    app.api->queue_reply("CreateFolderRequest", std::make_shared<CreateFolderResponse>());
    dialogs->text_answers.push_back({"first", true});

    explorer.on_new_folder();

    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].title, "Create new folder");
    EXPECT_EQ(dialogs->calls[0].label, "Create New Folder under : \n s3://empty-bucket/");  // the root, by its bucket
    const auto requests = sent<CreateFolderRequest>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].full_path, "first");
    EXPECT_EQ(std::dynamic_pointer_cast<S3ConnConf>(requests[0].conn_conf)->s3_bucket, QString("empty-bucket"));
    EXPECT_EQ(sent<GetObjectStorageMetaRequest>().back().prefix, QString(""));
    EXPECT_TRUE(index_of("first/").isValid());
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(S3Test, NewFolderUnderTheSelectedFolder)
{
    app.set_node();
    explorer.display();
    browse("bucket");
    click("data/");
    auto made = std::make_shared<CreateFolderResponse>();
    app.api->queue_reply("CreateFolderRequest", made);
    dialogs->text_answers.push_back({"new", true});
    explorer.on_new_folder();

    EXPECT_EQ(dialogs->calls[0].label, "Create New Folder under : \n data/");
    const auto requests = sent<CreateFolderRequest>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].full_path, "data/new");
    auto conf = std::dynamic_pointer_cast<S3ConnConf>(requests[0].conn_conf);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->s3_bucket, QString("bucket"));
    EXPECT_EQ(conf->s3_keys, QStringList({"data/"}));
    const auto listings = sent<GetObjectStorageMetaRequest>();
    EXPECT_EQ(listings.back().prefix, QString("data/"));
    EXPECT_EQ(listings.back().element_uuid, element_of("data/")->uuid);
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "OPResult(success=True"));
}

TEST_F(S3Test, FolderCreationFailuresAreShown)
{
    struct Case {
        const char* name;
        std::function<void()> script;
        std::optional<QString> box;
        bool sent;
    };
    auto refused = [] {
        auto reply = std::make_shared<CreateFolderResponse>();
        reply->op_result = OPResult::failed("Refused ../x: \"..\" is not allowed");
        return reply;
    };
    const Case cases[] = {
        {"configuration error", [&] { type_keys("", ""); }, "Please select or enter AWS access key id", false},
        {"no node", [&] { app.state.set_current_ready_node(nullptr); },
         "You must select a cloud node for this operation", false},
        {"refused", [&] { app.api->queue_reply("CreateFolderRequest", refused()); },
         "Refused ../x: \"..\" is not allowed", true},
        // The node's text is shown with what would reorder it written out.
        {"refused, naming a folder that reorders",
         [&] {
             auto reply = std::make_shared<CreateFolderResponse>();
             reply->op_result = OPResult::failed("The folder uni" + QString(QChar(0x202e)) + "RTL/ already exists");
             app.api->queue_reply("CreateFolderRequest", reply);
         },
         "The folder uni\\u202eRTL/ already exists", true},
        {"no reply", [] {}, "Could not create the folder ../x: the node gave no reply.", true},
        {"made", [&] { app.api->queue_reply("CreateFolderRequest", std::make_shared<CreateFolderResponse>()); },
         std::nullopt, true},
    };
    explorer.display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.state.set_current_ready_node(std::make_shared<CloudNode>("node-1", "node-1"));
        choose_credentials(0);
        prompts->boxes.clear();
        const auto sent_before = sent<CreateFolderRequest>().size();
        c.script();
        explorer.create_folder("../x");
        EXPECT_EQ(sent<CreateFolderRequest>().size(), sent_before + (c.sent ? 1 : 0));
        EXPECT_EQ(error_texts(), c.box ? std::vector<QString>{*c.box} : std::vector<QString>{});
    }
    EXPECT_TRUE(log.contains(LogLevel::WARNING, "Could not create the folder ../x"));
}

// The keys a load sends follow the selection at once: a row the keyboard makes current (before
// it has rested), a key typed into the tab's field, a dropped selection; a failed root listing
// also empties the key field.
TEST_F(S3Test, TheSelectedKeysFollowTheSelectionAtOnce)
{
    app.set_node();
    explorer.display();
    browse("bucket");
    QTreeView* view = explorer.navigate_tree_view;
    view->setFocus();
    click("a.csv");
    view->setCurrentIndex(index_of("a.csv"));
    const auto previews_before = sent<PreviewRequest>().size();
    auto load_keys = [&] {
        auto [conf, err] = explorer.get_conn_conf();
        EXPECT_FALSE(err);
        return std::dynamic_pointer_cast<S3ConnConf>(conf)->s3_keys;
    };

    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(view, Qt::Key_Down);
        const QString key = model()->get_node(view->currentIndex())->ref->key;
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(load_keys(), S3Explorer::is_data_key(key) ? std::optional(QStringList{key}) : std::nullopt);
    }
    EXPECT_EQ(sent<PreviewRequest>().size(), previews_before);  // no row has rested yet

    // The key field was edited: the keys are the typed key when it names a data file or a
    // folder.
    for (const QString& typed : {QString("typed/y.csv"), QString("typed/"), QString("typed"), QString("")}) {
        SCOPED_TRACE(typed.toStdString());
        tab.selected_key = typed;
        explorer.forget_selection();
        EXPECT_EQ(load_keys(), typed.endsWith(".csv") || typed.endsWith('/') ? std::optional(QStringList{typed})
                                                                             : std::nullopt);
    }

    explorer.select_typed_key("other/x.csv");  // not in the tree
    EXPECT_EQ(load_keys(), QStringList{"other/x.csv"});
    ASSERT_GT(sent<PreviewRequest>().size(), previews_before);
    EXPECT_EQ(std::dynamic_pointer_cast<S3ConnConf>(sent<PreviewRequest>().back().conn_conf)->s3_keys,
              QStringList{"other/x.csv"});

    app.api->queue_reply("GetObjectStorageMetaRequest", nullptr);
    browse("typo");
    ASSERT_FALSE(tab.announced.empty());
    EXPECT_EQ(tab.announced.back(), std::nullopt);
}

// The tree belongs to the bucket and key pair it was listed with: an edit of the bucket field or
// of the key pair by the user drops it, its selection and its preview until the next Browse, so
// nothing of the old listing can be expanded, previewed or loaded under the new bucket or keys.
TEST_F(S3Test, AnEditOfTheBucketOrTheKeyPairDropsTheTreeUntilBrowse)
{
    app.set_node();
    explorer.display();
    QLineEdit* bucket_field = bucket_combo()->lineEdit();
    ASSERT_TRUE(bucket_field);
    struct Case {
        const char* name;
        bool typed_keys;  // browsed with a typed key pair instead of the account
        std::function<void()> edit;
    };
    const Case cases[] = {
        {"a bucket typed", false, [&] {
             bucket_field->selectAll();
             QTest::keyClicks(bucket_field, "pwbucket");
         }},
        {"one character of the bucket removed", false, [&] { QTest::keyClick(bucket_field, Qt::Key_Backspace); }},
        {"typed credentials chosen", false, [&] { choose_credentials(cloud_combo()->count() - 1); }},
        {"a character typed into the key id", true,
         [&] { QTest::keyClicks(explorer.widget->ui.aws_access_key_edit, "X"); }},
        {"a character typed into the secret", true,
         [&] { QTest::keyClicks(explorer.widget->ui.aws_secret_key_edit, "X"); }},
        {"the account chosen", true, [&] { choose_credentials(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.typed_keys)
            type_keys("TYPED-ID", "typed-secret");
        else
            choose_credentials(0);
        browse("pwbucket2");
        ASSERT_TRUE(model());
        click("a.csv");
        ASSERT_EQ(tab.selected_key, "a.csv");
        ASSERT_TRUE(preview_shown());
        const size_t listings = sent<GetObjectStorageMetaRequest>().size();

        c.edit();
        EXPECT_EQ(model(), nullptr);
        EXPECT_EQ(explorer.selected_tree_element, nullptr);
        EXPECT_TRUE(explorer.widget->s3_keys.isEmpty());
        EXPECT_EQ(tab.selected_key, "") << "the key field named a key of the dropped tree";
        EXPECT_FALSE(preview_shown());
        EXPECT_FALSE(explorer.last_browsed_bucket);
        if (const auto [conf, error] = explorer.get_conn_conf(); !error) {
            EXPECT_TRUE(explorer.load_refusal(*conf)) << "Ok loads nothing of the old listing";
            const auto* s3 = dynamic_cast<const S3ConnConf*>(conf.get());
            ASSERT_TRUE(s3);
            EXPECT_EQ(s3->s3_bucket, bucket_combo()->currentText()) << "the form's bucket, no tree's";
        }
        EXPECT_EQ(sent<GetObjectStorageMetaRequest>().size(), listings) << "nothing is listed before Browse";
    }
}

// A change of the form by code (the accounts listed again with another default, the bucket
// text set) is no edit by the user: the tree stays, and its keys are previewed, loaded and
// opened in the bucket and with the key pair it was listed with.
TEST_F(S3Test, TheTreeAnswersWithTheBucketAndKeyPairItWasListedWith)
{
    app.set_node();
    explorer.display();
    browse("pwbucket2");
    ASSERT_TRUE(model());
    core_conf.set_cloud_config_list({test_account("other", "OTHER-ID", "OTHER-SECRET")});
    explorer.refresh_ui();
    bucket_combo()->setEditText("pwbucket");
    ASSERT_TRUE(model());

    click("a.csv");
    const auto previews = sent<PreviewRequest>();
    ASSERT_FALSE(previews.empty());
    const auto* previewed = dynamic_cast<const S3ConnConf*>(previews.back().conn_conf.get());
    ASSERT_TRUE(previewed);
    EXPECT_EQ(previewed->s3_bucket, "pwbucket2");
    EXPECT_EQ(previewed->aws_access_key_id, "ACCOUNT-ID");
    const auto [conf, error] = explorer.get_conn_conf();
    ASSERT_FALSE(error);
    EXPECT_EQ(dynamic_cast<const S3ConnConf*>(conf.get())->s3_bucket, "pwbucket2");
    EXPECT_EQ(dynamic_cast<const S3ConnConf*>(conf.get())->s3_keys, QStringList{"a.csv"});

    expand("data/");
    const auto* listed = dynamic_cast<const S3ConnConf*>(sent<GetObjectStorageMetaRequest>().back().conn_conf.get());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->s3_bucket, "pwbucket2");
    EXPECT_TRUE(index_of("data/b.csv").isValid());
}

// A level that arrives after the user edited the bucket or the key pair belongs to the listing
// before: it is dropped unseen.
TEST_F(S3DeferredTest, ARootListedBeforeAnEditOfTheBucketOrKeyPairIsDropped)
{
    app.set_node();
    explorer.display();
    QLineEdit* bucket_field = bucket_combo()->lineEdit();

    // The bucket typed while the root is under way.
    browse("pwbucket2");
    ASSERT_EQ(app.inline_threads->pending(), 1);
    QTest::keyClick(bucket_field, Qt::Key_Backspace);
    app.inline_threads->run_all();
    EXPECT_EQ(model(), nullptr);
    EXPECT_FALSE(explorer.last_browsed_bucket);
    EXPECT_TRUE(log.contains(LogLevel::DEBUG, "Tree level dropped"));

    // Typed credentials chosen while the root is under way.
    browse("pwbucket2");
    choose_credentials(cloud_combo()->count() - 1);
    app.inline_threads->run_all();
    EXPECT_EQ(model(), nullptr);

    // A folder asked for before the key pair was typed over, arriving after a new Browse.
    choose_credentials(0);
    browse("pwbucket2");
    app.inline_threads->run_all();
    ASSERT_TRUE(model());
    expand("data/");
    ASSERT_EQ(app.inline_threads->pending(), 1);
    type_keys("TYPED-ID", "typed-secret");
    EXPECT_EQ(model(), nullptr);
    app.inline_threads->run_all();
    EXPECT_EQ(model(), nullptr);
    EXPECT_TRUE(prompts->boxes.empty());
}

// The status bar's note that a level was cut ("Showing the first 1,000 of N entries") belongs
// to the listing it was made for: whatever drops or replaces that tree takes the note with it;
// a new listing that is cut again says so again.
TEST_F(S3Test, TheNoteOnACutListingGoesWithItsListing)
{
    const QString note = "Showing the first 1,000 of 150,000 entries";
    // The bucket "big" is cut at its root and in its folder data/; every other bucket is not.
    app.api->set_handler("GetObjectStorageMetaRequest", [this, note](const RpcRequest& request) {
        const auto& listing = std::get<GetObjectStorageMetaRequest>(request);
        auto reply = std::make_shared<GetObjectStorageMetaResponse>();
        reply->meta_list = bucket[listing.prefix.value_or(QString())];
        if (dynamic_cast<const S3ConnConf&>(*listing.conn_conf).s3_bucket == QString("big"))
            reply->op_result = OPResult::ok(note);
        return reply;
    });
    app.set_node();
    explorer.display();
    QLineEdit* bucket_field = bucket_combo()->lineEdit();
    ASSERT_TRUE(bucket_field);
    struct Case {
        const char* name;
        bool cut_folder;  // the note is the data/ folder's, not the root's
        std::function<void()> leave;
        bool note_stays;
    };
    const Case cases[] = {
        {"a bucket typed", false, [&] { QTest::keyClicks(bucket_field, "x"); }, false},
        {"another credential item chosen", false, [&] { choose_credentials(cloud_combo()->count() - 1); }, false},
        {"the buckets loaded again", false, [&] { choose_bucket(S3Explorer::LOAD_BUCKETS); }, false},
        {"another bucket browsed", false, [&] { browse("small"); }, false},
        {"another bucket browsed after a cut folder", true, [&] { browse("small"); }, false},
        {"a browse that fails", false,
         [&] {
             auto failed = std::make_shared<GetObjectStorageMetaResponse>();
             failed->op_result = OPResult::failed("The bucket typo does not exist on the local test node");
             app.api->queue_reply("GetObjectStorageMetaRequest", failed);
             browse("typo");
         },
         false},
        {"the same bucket browsed again, cut again", false, [&] { browse("big"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose_credentials(0);
        explorer.refresh_ui();  // "Load Buckets" offered again
        browse("small");
        tab.status_texts.clear();
        browse("big");
        if (c.cut_folder)
            expand("data/");
        ASSERT_EQ(tab.status_texts.size(), c.cut_folder ? 2 : 1);
        ASSERT_EQ(tab.status_texts.back(), note);

        c.leave();
        ASSERT_FALSE(tab.status_texts.isEmpty());
        EXPECT_EQ(tab.status_texts.back().toStdString(), c.note_stays ? note.toStdString() : "");
        prompts->boxes.clear();
    }
    // A message that came after the note is not the listing's to take away.
    browse("big");
    ASSERT_EQ(tab.status_texts.back(), note);
    app.state.signals.on_show_status_bar("Copied a.csv");
    browse("small");
    EXPECT_EQ(tab.status_texts.back().toStdString(), "Copied a.csv");
}
