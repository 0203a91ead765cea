// The S3 explorer's credential choice and the configuration it builds.

#include "s3_explorer_fixture.h"

using namespace korvanecore;

namespace {

// Builds an account with its cloud_auth set to null. The fill discards such an account and logs
// one warning for it, which is why each use below adds one to the expected warning count.
std::shared_ptr<CloudConf> without_credentials(const QString& user)
{
    auto account = test_account(user);
    account->cloud_auth = nullptr;
    return account;
}

}  // namespace

// The items of a fill, which is current, the default mark (it follows the account's place in
// the list, not its place in the combo) and the warnings for accounts without credentials.
TEST_F(S3Test, CredentialItemsFromTheCoreConfiguration)
{
    // Every fill ends with this entry, so a combo holding only one item offers typed keys and
    // nothing else.
    const QString enter = S3Explorer::ENTER_CREDENTIALS;
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<CloudConf>> accounts;
        std::optional<int> default_index;
        QStringList items;
        int current;
        int warnings;
    };
    // The default index counts places in the account list, but current is a place in the combo.
    // With a discarded and a default of 2, the default is c, which lands at combo index 1. A
    // default past the end, or no default, leaves index 0 current with no mark. A default on a
    // discarded account marks nothing.
    const Case cases[] = {
        {"three accounts, default 1",
         {test_account("a"), test_account("b"), test_account("c")},
         1,
         {"a - 1234", "b - 1234 - Default", "c - 1234", enter},
         1,
         0},
        {"A without credentials, default 1 is B",
         {without_credentials("a"), test_account("b"), test_account("c")},
         1,
         {"b - 1234 - Default", "c - 1234", enter},
         0,
         1},
        {"A without credentials, default 2 is C",
         {without_credentials("a"), test_account("b"), test_account("c")},
         2,
         {"b - 1234", "c - 1234 - Default", enter},
         1,
         1},
        {"the default account has no credentials", {without_credentials("a"), test_account("b")}, 0,
         {"b - 1234", enter}, 0, 1},
        {"default past the end", {test_account("a"), test_account("b")}, 5, {"a - 1234", "b - 1234", enter}, 0, 0},
        {"no default", {test_account("a"), test_account("b")}, std::nullopt, {"a - 1234", "b - 1234", enter}, 0, 0},
        {"no accounts", {}, 0, {enter}, 0, 0},
        {"no account with credentials", {without_credentials("a"), without_credentials("b")}, 0, {enter}, 0, 2},
    };
    // The widgets are built once. Each case then sets the core configuration and refills through
    // refresh_ui. The log is cleared first, so the warnings are counted for that case alone.
    explorer.create_widgets_and_event_handlers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core_conf.set_cloud_config_list(c.accounts);
        core_conf.cloud_default_config_index = c.default_index;
        log.clear();
        explorer.refresh_ui();

        EXPECT_EQ(items(cloud_combo()), c.items);
        EXPECT_EQ(cloud_combo()->currentIndex(), c.current);
        EXPECT_EQ(log.texts(LogLevel::WARNING).size(), c.warnings);
        // When only the enter item remains, both key fields must show and no account may be
        // selected.
        const bool typed = c.items.size() == 1;
        EXPECT_EQ(keys_shown(), typed);
        EXPECT_EQ(explorer.widget->ui.aws_secret_key_label->isHidden(), !typed);
        EXPECT_EQ(explorer.selected_cloud_config() == nullptr, typed);
    }
    EXPECT_TRUE(log.contains(LogLevel::WARNING, "Cloud auth is not found for cloud config -> profile : a-profile , "
                                                "username: a. Discarding to add to cloud config combo..."));
}

TEST_F(S3Test, ChoosingTheSourceShowsOrHidesTheKeyFields)
{
    auto first = test_account("first");
    auto second = test_account("second");
    core_conf.set_cloud_config_list({first, second});
    core_conf.cloud_default_config_index = 1;
    explorer.display();
    // Comparing the shared_ptrs compares their pointers, so a copy of the account would fail here.
    EXPECT_EQ(explorer.selected_cloud_config(), second);  // the very object of the list
    EXPECT_FALSE(keys_shown());

    type_keys("typed-id", "typed-secret");
    EXPECT_TRUE(keys_shown());
    EXPECT_FALSE(explorer.widget->ui.aws_access_key_label->isHidden());
    EXPECT_FALSE(explorer.widget->ui.aws_secret_key_edit->isHidden());
    EXPECT_EQ(explorer.selected_cloud_config(), nullptr);

    choose_credentials(0);
    EXPECT_EQ(explorer.selected_cloud_config(), first);
    EXPECT_FALSE(keys_shown());
    EXPECT_TRUE(explorer.widget->ui.aws_secret_key_label->isHidden());

    // Typed text waits in the hidden fields; a refresh goes back to the default account.
    choose_credentials(2);
    EXPECT_EQ(explorer.widget->ui.aws_access_key_edit->text(), "typed-id");
    EXPECT_EQ(explorer.widget->ui.aws_secret_key_edit->text(), "typed-secret");
    // A refresh refills the combo and returns to the default at index 1. This hides the key fields
    // again, although they still hold the typed text.
    explorer.refresh_ui();
    EXPECT_EQ(cloud_combo()->currentIndex(), 1);
    EXPECT_FALSE(keys_shown());
}

// The error texts in their order, the key pair's source, and the key test per mode.
TEST_F(S3Test, ConfigurationFromTheForm)
{
    // This is the expected error for a LOAD or SELECT_PATH selection whose entry does not end in
    // .csv, .parquet or '/'. The suffix test is case-sensitive: "A.CSV" fails.
    const QString key_error = "Please select ['.csv', '.parquet'] files or a directory only";
    struct Case {
        const char* name;
        ExploreMode mode;
        bool account;
        QString typed_id;
        QString typed_secret;
        QStringList selection;
        QString tab_key;
        std::optional<QString> error;
        std::optional<QStringList> keys;
    };
    using M = ExploreMode;
    // A missing access key id is reported before a missing secret, and both before any key test.
    // Blanks count as entered. LOAD and SELECT_PATH take their keys from s3_keys, and an empty
    // selection gives no keys even when the tab holds a key. SAVE takes the tab's key and tests
    // neither it nor the selection.
    const Case cases[] = {
        {"typed, both empty", M::LOAD, false, "", "", {"x.txt"}, "", "Please select or enter AWS access key id", {}},
        {"typed, secret empty", M::LOAD, false, "id", "", {"x.txt"}, "", "Please select or enter AWS secret key id", {}},
        {"typed blanks count", M::LOAD, false, " ", " ", {}, "", std::nullopt, std::nullopt},
        {"account, typed fields ignored", M::LOAD, true, "", "", {"a.csv"}, "", std::nullopt, QStringList{"a.csv"}},
        {"a text file among the keys", M::LOAD, true, "", "", {"d/a.csv", "d/b.txt"}, "", key_error, {}},
        {"upper-case suffix", M::LOAD, true, "", "", {"d/A.CSV"}, "", key_error, {}},
        {"a folder without slash", M::SELECT_PATH, true, "", "", {"d"}, "", key_error, {}},
        {"a folder", M::LOAD, true, "", "", {"data/"}, "", std::nullopt, QStringList{"data/"}},
        {"parquet", M::SELECT_PATH, true, "", "", {"d/t.parquet"}, "", std::nullopt, QStringList{"d/t.parquet"}},
        {"nothing selected", M::LOAD, true, "", "", {}, "ignored.csv", std::nullopt, std::nullopt},
        {"save takes the tab's key", M::SAVE, true, "", "", {}, "out/result.csv", std::nullopt,
         QStringList{"out/result.csv"}},
        {"save: the tab's key is not tested", M::SAVE, true, "", "", {"a.csv"}, "out/result.txt", std::nullopt,
         QStringList{"out/result.txt"}},
        {"save: a stale selection is not tested", M::SAVE, true, "", "", {"d"}, "out/result.csv", std::nullopt,
         QStringList{"out/result.csv"}},
    };
    explorer.display();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case installs a fresh task, so the mode is set per case.
        explorer.update_explore_task(std::make_shared<ExploreTask>(c.mode, 3));
        // The account cases type throwaway keys and then pick account 0. The pair must therefore
        // come out as ACCOUNT-ID and ACCOUNT-SECRET, which shows the typed fields are ignored.
        type_keys(c.account ? "ignored-id" : c.typed_id, c.account ? "ignored-secret" : c.typed_secret);
        if (c.account)
            choose_credentials(0);
        explorer.widget->s3_keys = c.selection;
        tab.selected_key = c.tab_key;
        // The trailing space must survive unchanged into s3_bucket.
        bucket_combo()->setEditText("MyBucket ");

        // The result holds either a configuration or an error text. On error the configuration is
        // empty, as checked just below.
        auto [conn_conf, err] = explorer.get_conn_conf();
        EXPECT_EQ(err, c.error);
        if (c.error) {
            EXPECT_FALSE(conn_conf);
            continue;
        }
        auto conf = std::dynamic_pointer_cast<S3ConnConf>(conn_conf);
        ASSERT_TRUE(conf);
        EXPECT_EQ(conf->aws_access_key_id, c.account ? QString("ACCOUNT-ID") : c.typed_id);
        EXPECT_EQ(conf->aws_secret_access_key, c.account ? QString("ACCOUNT-SECRET") : c.typed_secret);
        EXPECT_EQ(conf->s3_bucket, QString("MyBucket "));
        EXPECT_EQ(conf->s3_keys, c.keys);
        // A configuration built from the form carries no sampling method and no sample size.
        EXPECT_FALSE(conf->sampling_method);
        EXPECT_FALSE(conf->sample_size);
        // Its text form never shows the key pair.
        EXPECT_FALSE(conf->to_text().contains("ACCOUNT-SECRET"));
        EXPECT_FALSE(conf->to_text().contains("ACCOUNT-ID"));
    }
    // No case logs anything or opens a box: errors come back only as the returned text.
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(S3Test, TheConfigurationOwnsItsKeysAndCarriesThePlaceholders)
{
    explorer.display();
    // The configuration holds its own key list. Replacing s3_keys afterwards leaves the first
    // result at a.csv.
    explorer.widget->s3_keys = QStringList{"a.csv"};
    auto [first, err] = explorer.get_conn_conf();
    ASSERT_FALSE(err);
    explorer.widget->s3_keys = QStringList{"b.csv"};
    EXPECT_EQ(std::dynamic_pointer_cast<S3ConnConf>(first)->s3_keys, QStringList({"a.csv"}));

    // The empty text and both placeholder texts pass through as the bucket without an error.
    // get_conn_conf does not treat them as missing.
    for (const QString& text : {QString(""), S3Explorer::LOAD_BUCKETS, S3Explorer::PLEASE_SELECT}) {
        bucket_combo()->setEditText(text);
        auto [conf, error] = explorer.get_conn_conf();
        ASSERT_FALSE(error);
        EXPECT_EQ(std::dynamic_pointer_cast<S3ConnConf>(conf)->s3_bucket, text);
    }
}

TEST_F(S3Test, AnAccountWithoutAwsCredentialsIsAProgrammingError)
{
    explorer.display();
    // The account lost its credentials after the fill.
    core_conf.get_cloud_config_list()[0]->cloud_auth = std::make_shared<CloudAuth>();
    EXPECT_THROW(explorer.get_conn_conf(), AssertionError);

    // Reached from a control, it is caught and logged; nothing is sent.
    app.set_node();
    explorer.widget->s3_keys.clear();
    bucket_combo()->setEditText("bucket");
    explorer.widget->ui.browse_bucket_button->click();
    EXPECT_TRUE(sent<GetObjectStorageMetaRequest>().empty());
    EXPECT_TRUE(log.contains(LogLevel::ERROR, "AssertionError"));
}
