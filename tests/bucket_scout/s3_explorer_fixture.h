#pragma once
// An S3 explorer inside a stand-in Explore tab, against the scripted API manager, which answers
// bucket lists and levels of a small scripted bucket; credentials come from a core
// configuration of the test's own.

#include "bucket_scout/s3_explorer.h"
#include "scout_base/explore_task.h"
#include "tests/support/files_tab_stand_in.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_app_state.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>

// The root of the scripted bucket holds the folders "data/" (b.csv, c.parquet and the folder
// d/), "empty/" and "odd" (a folder whose key lacks the "/"), and a few files.
inline std::map<QString, std::vector<korvanecore::ObjectStorageMeta>> scripted_bucket()
{
    using korvanecore::ObjectStorageMeta;
    // Every file gets size 10 and key prefix plus name: file("data/", "b.csv") has the key
    // "data/b.csv".
    auto file = [](const QString& prefix, const QString& name) {
        return ObjectStorageMeta{.name = name, .key = prefix + name, .prefix = prefix, .size = qint64(10)};
    };
    // The slash argument lets a folder's key omit the trailing "/": folder("", "odd", "") has the
    // key "odd" yet is still marked as a folder.
    auto folder = [](const QString& prefix, const QString& name, const QString& slash = "/") {
        return ObjectStorageMeta{.name = name, .key = prefix + name + slash, .prefix = prefix, .is_folder = true};
    };
    return {
        {"", {folder("", "data"), folder("", "empty"), folder("", "odd", ""), file("", "a.csv"), file("", "t.parquet"),
              file("", "notes.txt"), file("", "A.CSV")}},
        {"data/", {file("data/", "b.csv"), file("data/", "c.parquet"), folder("data/", "d")}},
    };
}

// One account with credentials, the default.
inline std::shared_ptr<korvanecore::CloudConf> test_account(const QString& user = "analyst",
                                                           const QString& id = "ACCOUNT-ID",
                                                           const QString& secret = "ACCOUNT-SECRET")
{
    // account_id is always "1234" whatever the arguments, and the profile comes from the user:
    // "analyst" gives "analyst-profile".
    auto account = std::make_shared<korvanecore::CloudConf>();
    account->user_name = user;
    account->account_id = "1234";
    account->profile = user + "-profile";
    account->cloud_auth = std::make_shared<korvanecore::AWSCloudAuth>(id, secret);
    return account;
}

struct S3Harness {
    explicit S3Harness(TestAppState::Threads threads) : app(threads)
    {
        // The explorer reads credentials through a pointer to this member, so they hold only while
        // the harness lives.
        core_conf.set_cloud_config_list({test_account()});
        core_conf.cloud_default_config_index = 0;
        explorer.machine_conf = &core_conf;
        // std::get throws if the request holds another alternative than a storage-meta listing.
        app.api->set_handler("GetObjectStorageMetaRequest", [this](const korvanecore::RpcRequest& request) {
            const auto& listing = std::get<korvanecore::GetObjectStorageMetaRequest>(request);
            auto reply = std::make_shared<korvanecore::GetObjectStorageMetaResponse>();
            // A missing prefix lists the root. operator[] inserts an empty entry for any unknown
            // prefix such as "empty/" or "data/d/", so those levels list nothing.
            reply->meta_list = bucket[listing.prefix.value_or(QString())];
            return reply;
        });
        app.api->set_handler("ListBucketsRequest", [this](const korvanecore::RpcRequest&) {
            auto reply = std::make_shared<korvanecore::ListBucketsResponse>();
            // Read on each request, so reassigning bucket_names changes what the next load
            // returns.
            reply->buckets = bucket_names;
            return reply;
        });
        // Every preview gets the same two-row CSV and fixed stats, whatever was asked.
        app.api->set_handler("PreviewRequest", [](const korvanecore::RpcRequest&) {
            auto reply = std::make_shared<korvanecore::PreviewResponse>();
            reply->csv_str = "id,name\n1,a\n2,b\n";
            reply->selection_stats = korvanecore::SelectionStats{
                .total_size_in_bytes = 100, .sample_size_in_bytes = 20, .size_per_row = 10, .total_rows = 10};
            return reply;
        });
        app.state.active_conn_explorer = &explorer;
    }

    QComboBox* bucket_combo() const { return explorer.widget->ui.bucket_combo; }
    QComboBox* cloud_combo() const { return explorer.widget->ui.cloud_config_combo; }
    static QStringList items(const QComboBox* combo)
    {
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }
    // The user picks an entry of the bucket list.
    void choose_bucket(const QString& text)
    {
        // findText matches exactly and case-sensitively, so "mybucket" and "MyBucket" are separate
        // entries. A failed ASSERT leaves the combo untouched.
        const int index = bucket_combo()->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        bucket_combo()->setCurrentIndex(index);
    }
    // The user picks a credential item.
    void choose_credentials(int index)
    {
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to reach the
        // handlers a real user choice would reach.
        cloud_combo()->setCurrentIndex(index);
        Q_EMIT cloud_combo()->activated(index);
    }
    void type_keys(const QString& id, const QString& secret)
    {
        choose_credentials(cloud_combo()->count() - 1);
        explorer.widget->ui.aws_access_key_edit->setText(id);
        explorer.widget->ui.aws_secret_key_edit->setText(secret);
    }
    // Types a bucket name and presses Browse.
    void browse(const QString& bucket_text)
    {
        // setEditText changes only the text, not the current index, so Browse acts on typed text.
        bucket_combo()->setEditText(bucket_text);
        explorer.widget->ui.browse_bucket_button->click();
    }
    bool keys_shown() const { return !explorer.widget->ui.aws_access_key_edit->isHidden(); }

    KRVDirectoryTreeModel* model() const
    {
        // Null when no tree view exists yet or its model has another type. Tests compare this
        // pointer to tell whether the tree was replaced.
        return explorer.navigate_tree_view ? dynamic_cast<KRVDirectoryTreeModel*>(explorer.navigate_tree_view->model())
                                           : nullptr;
    }
    QModelIndex index_of(const QString& key) const { return model() ? model()->find_by_key(key) : QModelIndex(); }
    KRVDirectoryTreeElementPtr element_of(const QString& key) const
    {
        auto* node = model() ? model()->get_node(index_of(key)) : nullptr;
        return node ? node->ref : nullptr;
    }
    // Emitting the view's signals directly skips mouse handling. An unknown key emits them with an
    // invalid index.
    void click(const QString& key) { Q_EMIT explorer.navigate_tree_view->clicked(index_of(key)); }
    void double_click(const QString& key) { Q_EMIT explorer.navigate_tree_view->doubleClicked(index_of(key)); }
    void expand(const QString& key) { explorer.navigate_tree_view->expand(index_of(key)); }

    static bool shown(const CollapsibleBox* box)
    {
        // Counts as shown only when the box exists and is visible, its toggle is checked and its
        // content area is visible.
        return box && !box->isHidden() && box->toggle_button->isChecked() && !box->content_area->isHidden();
    }
    bool preview_shown() const
    {
        return tab.preview_manager->widget_box && !tab.preview_manager->widget_box->isHidden();
    }

    template <typename T>
    std::vector<T> sent() const
    {
        return app.api->sent_of<T>();
    }
    std::vector<QString> error_texts() const
    {
        std::vector<QString> texts;
        for (const auto& box : prompts->of_kind("error"))
            texts.push_back(box.msg);
        return texts;
    }

    korvanecore::CoreConf core_conf;
    std::map<QString, std::vector<korvanecore::ObjectStorageMeta>> bucket = scripted_bucket();
    QStringList bucket_names = {"sales-data", "archive"};
    TestAppState app;
    FilesTabStandIn tab{&app.state};
    ScopedPrompts prompts;
    ScopedDialogs dialogs;
    LogCapture log;
    // A single task shared by the harness's explorer and any explorer a test builds with it.
    std::shared_ptr<ExploreTask> task = std::make_shared<ExploreTask>(ExploreMode::LOAD, 3);
    S3Explorer explorer{&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task};
};

// Threads run inline, at once.
struct S3Test : ::testing::Test, S3Harness {
    S3Test() : S3Harness(TestAppState::Threads::INLINE) {}
};

// Threads wait until the test runs them.
struct S3DeferredTest : ::testing::Test, S3Harness {
    S3DeferredTest() : S3Harness(TestAppState::Threads::DEFERRED) {}
};
