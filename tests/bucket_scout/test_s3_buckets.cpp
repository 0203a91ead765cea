// The S3 explorer's bucket combo: its starting state, loads and what their replies leave, early
// ends that can be retried, and what choosing a bucket does to the tree.

#include "s3_explorer_fixture.h"

#include <QTest>

using namespace korvanecore;

namespace {

void expect_starting_state(const QComboBox* combo)
{
    EXPECT_EQ(S3Harness::items(combo), QStringList({S3Explorer::LOAD_BUCKETS}));
    EXPECT_EQ(combo->itemData(0), QVariant(0));
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->placeholderText(), S3Explorer::BUCKET_PLACEHOLDER);
    EXPECT_EQ(combo->lineEdit()->placeholderText(), S3Explorer::BUCKET_PLACEHOLDER);
    EXPECT_EQ(combo->currentText(), "");
}

}  // namespace

TEST_F(S3Test, TheBucketComboStartsWithLoadBucketsNotCurrent)
{
    app.set_node();
    explorer.display();
    expect_starting_state(bucket_combo());
    EXPECT_TRUE(sent<ListBucketsRequest>().empty());

    // A refresh puts a listed combo back into its starting state without touching the tree.
    choose_bucket(S3Explorer::LOAD_BUCKETS);
    choose_bucket("archive");
    browse("archive");
    auto* tree = model();
    ASSERT_TRUE(tree);
    explorer.refresh_ui();
    expect_starting_state(bucket_combo());
    EXPECT_EQ(model(), tree);
}

// What a completed load leaves, by reply. A list refills the combo and, since the refill changes
// the current item, empties the tree and hides the preview; no list returns the combo to its
// starting state and leaves both alone. A failure the node reports is shown, as the user asked.
TEST_F(S3Test, LoadOutcomesByReply)
{
    auto listed = [](std::optional<QStringList> buckets, OPResult op_result = OPResult::ok()) {
        auto reply = std::make_shared<ListBucketsResponse>();
        reply->buckets = std::move(buckets);
        reply->op_result = std::move(op_result);
        return reply;
    };
    struct Case {
        const char* name;
        std::shared_ptr<RpcResponse> reply;
        std::optional<QStringList> items;  // absent: the starting state
        std::optional<QString> box;
    };
    const Case cases[] = {
        {"two buckets", listed(QStringList{"zeta", "alpha"}), QStringList{"Please Select", "zeta", "alpha"}, {}},
        {"no buckets", listed(QStringList{}), QStringList{"Please Select"}, {}},
        {"no reply", nullptr, std::nullopt, {}},
        {"a reply of another kind", std::make_shared<PreviewResponse>(), std::nullopt, {}},
        {"buckets absent", listed(std::nullopt), std::nullopt, {}},
        {"refused by the node", listed(std::nullopt, OPResult::failed("Access denied: wrong pair")), std::nullopt,
         "Could not load the buckets:\nAccess denied: wrong pair"},
        {"refused, naming a key that reorders",
         listed(std::nullopt, OPResult::failed("Access denied: no pair of AKIA" + QString(QChar(0x202e)) + "DI")),
         std::nullopt, "Could not load the buckets:\nAccess denied: no pair of AKIA\\u202eDI"},
    };
    app.set_node();
    explorer.display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        explorer.refresh_ui();
        browse("old-bucket");
        ASSERT_TRUE(model());
        tab.preview_manager->display_simple(DataFrame::from_csv("a\n1\n"));
        auto* tree = model();
        prompts->boxes.clear();
        log.clear();
        app.api->queue_reply("ListBucketsRequest", c.reply);

        choose_bucket(S3Explorer::LOAD_BUCKETS);

        if (c.items) {
            EXPECT_EQ(items(bucket_combo()), *c.items);
            EXPECT_EQ(bucket_combo()->currentIndex(), 0);
            EXPECT_EQ(model(), nullptr);
            EXPECT_FALSE(preview_shown());
        } else {
            expect_starting_state(bucket_combo());
            EXPECT_EQ(model(), tree);
            EXPECT_TRUE(preview_shown());
        }
        EXPECT_EQ(error_texts(), c.box ? std::vector<QString>{*c.box} : std::vector<QString>{});
        EXPECT_EQ(log.contains(LogLevel::DEBUG, "response for S3 ListBucketsThread is not ListBucketsResponse"),
                  !c.reply || !std::dynamic_pointer_cast<ListBucketsResponse>(c.reply));
    }

    // Each load sent the account's pair with the combo's text as the bucket.
    const auto requests = sent<ListBucketsRequest>();
    ASSERT_EQ(requests.size(), std::size(cases));
    auto conf = std::dynamic_pointer_cast<S3ConnConf>(requests[0].conn_conf);
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->s3_bucket, QString("Load Buckets"));
    EXPECT_EQ(conf->aws_access_key_id, QString("ACCOUNT-ID"));
    EXPECT_EQ(conf->aws_secret_access_key, QString("ACCOUNT-SECRET"));
}

TEST_F(S3Test, AnEarlyEndShowsWhyAndTheLoadCanBeChosenAgain)
{
    explorer.display();

    // An empty typed key: the configuration's text only (the node is not looked at), no request.
    type_keys("", "secret");
    choose_bucket(S3Explorer::LOAD_BUCKETS);
    EXPECT_EQ(error_texts(), std::vector<QString>({"Please select or enter AWS access key id"}));
    expect_starting_state(bucket_combo());

    // No ready node: the node's text, no request.
    prompts->boxes.clear();
    explorer.widget->ui.aws_access_key_edit->setText("typed-id");
    choose_bucket(S3Explorer::LOAD_BUCKETS);
    ASSERT_EQ(error_texts(), std::vector<QString>({"You must select a cloud node for this operation"}));
    EXPECT_TRUE(prompts->of_kind("error")[0].user_error);
    expect_starting_state(bucket_combo());

    // The worker cannot be started: its text.
    prompts->boxes.clear();
    app.state.set_current_ready_node(std::make_shared<CloudNode>("node-1", "node-1"));
    app.api->fail_next_create_worker(OPResult::failed("No free worker"));
    choose_bucket(S3Explorer::LOAD_BUCKETS);
    EXPECT_EQ(error_texts(), std::vector<QString>({"No free worker"}));
    expect_starting_state(bucket_combo());
    EXPECT_TRUE(sent<ListBucketsRequest>().empty());

    // Chosen again once the cause is gone, the load goes through.
    prompts->boxes.clear();
    choose_bucket(S3Explorer::LOAD_BUCKETS);
    EXPECT_TRUE(prompts->boxes.empty());
    ASSERT_EQ(sent<ListBucketsRequest>().size(), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<S3ConnConf>(sent<ListBucketsRequest>()[0].conn_conf)->aws_access_key_id,
              QString("typed-id"));
    EXPECT_EQ(items(bucket_combo()), QStringList({"Please Select", "sales-data", "archive"}));
}

TEST_F(S3Test, TypingLoadBucketsInAnyCaseStartsALoad)
{
    app.set_node();
    explorer.display();
    QTest::keyClicks(bucket_combo()->lineEdit(), "LOAD BUCKETS");
    QTest::keyClick(bucket_combo()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(sent<ListBucketsRequest>().size(), 1u);
    EXPECT_EQ(items(bucket_combo()), QStringList({"Please Select", "sales-data", "archive"}));
}

TEST_F(S3Test, ChoosingTheBucketBrowsedLastKeepsTheTree)
{
    bucket_names = QStringList{"mybucket", "MyBucket"};
    app.set_node();
    explorer.display();
    choose_bucket(S3Explorer::LOAD_BUCKETS);
    browse("MYBUCKET");  // typed; stored lower-cased
    EXPECT_EQ(explorer.last_browsed_bucket, QString("mybucket"));
    click("a.csv");
    auto* tree = model();
    ASSERT_TRUE(tree);
    ASSERT_TRUE(preview_shown());

    // Picking the stored name from the list: nothing changes.
    choose_bucket("mybucket");
    EXPECT_EQ(model(), tree);
    EXPECT_TRUE(preview_shown());
    EXPECT_EQ(explorer.widget->s3_keys, QStringList({"a.csv"}));

    // A name that differs only in case is another bucket: tree, selection and preview go.
    choose_bucket("MyBucket");
    EXPECT_EQ(model(), nullptr);
    EXPECT_FALSE(preview_shown());
    EXPECT_TRUE(explorer.widget->s3_keys.isEmpty());
    EXPECT_EQ(explorer.selected_tree_element, nullptr);
    auto [conf, err] = explorer.get_conn_conf();
    ASSERT_FALSE(err);
    EXPECT_FALSE(std::dynamic_pointer_cast<S3ConnConf>(conf)->s3_keys);
}

TEST_F(S3DeferredTest, LoadsAreNotSerialisedTheLastCompletionWins)
{
    app.set_node();
    app.inline_threads->run_all();
    explorer.display();
    bucket_names = QStringList{"first"};
    choose_bucket(S3Explorer::LOAD_BUCKETS);
    app.inline_threads->run_body_only(0);
    bucket_names = QStringList{"second"};
    app.set_node("node-2");  // a second load while the first waits for its completion
    ASSERT_EQ(app.inline_threads->pending(), 2);
    app.inline_threads->run(1);
    EXPECT_EQ(items(bucket_combo()), QStringList({"Please Select", "second"}));
    app.inline_threads->complete(0);
    EXPECT_EQ(items(bucket_combo()), QStringList({"Please Select", "first"}));
}

TEST_F(S3DeferredTest, ALoadEndingAfterTheExplorerIsGoneIsDropped)
{
    app.set_node();
    {
        S3Explorer gone(&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task);
        gone.machine_conf = &core_conf;
        gone.display();
        gone.widget->ui.bucket_combo->setCurrentIndex(0);
        ASSERT_EQ(app.inline_threads->pending(), 1);
    }
    app.inline_threads->run_all();
    EXPECT_EQ(sent<ListBucketsRequest>().size(), 1u);
}
