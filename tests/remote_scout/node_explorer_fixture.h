#pragma once
// A node file explorer inside a stand-in Explore tab, against the scripted API manager, which
// answers listings from a small scripted node file system.

#include "remote_scout/node_file_explorer.h"
#include "scout_base/explore_task.h"
#include "tests/support/files_tab_stand_in.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_app_state.h"

#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <map>

// /home/ubuntu holds two folders, "data" (with x.csv) and "folder.parquet", and a few files.
inline std::map<QString, std::vector<korvanecore::ObjectStorageMeta>> scripted_node_files()
{
    using korvanecore::ObjectStorageMeta;
    const QString root = "/home/ubuntu";
    auto entry = [](const QString& folder, const QString& name, bool is_folder) {
        // Folders get a null size and files a size of 10. The key joins folder and name, so
        // "/home/ubuntu/data" and "x.csv" give "/home/ubuntu/data/x.csv".
        return ObjectStorageMeta{.name = name,
                                 .key = folder + "/" + name,
                                 .prefix = folder,
                                 .size = is_folder ? QVariant() : QVariant(qint64(10)),
                                 .is_folder = is_folder};
    };
    // The root level is stored under the empty key because a root listing has no prefix, and a
    // missing prefix is looked up as an empty string. The data folder's level is stored under its
    // full key.
    return {
        {"", {entry(root, "a.csv", false), entry(root, "a.parquet", false), entry(root, "a.CSV", false),
              entry(root, "a.PARQUET", false), entry(root, "run.sh", false), entry(root, "data", true),
              entry(root, "folder.parquet", true)}},
        {root + "/data", {entry(root + "/data", "x.csv", false)}},
    };
}

struct NodeExplorerHarness {
    explicit NodeExplorerHarness(TestAppState::Threads threads) : app(threads)
    {
        // Files is read when each request arrives, so a test can edit it after construction. An
        // unlisted prefix gets an empty level, and operator[] also inserts that empty entry.
        app.api->set_handler("GetObjectStorageMetaRequest", [this](const korvanecore::RpcRequest& request) {
            const auto& listing = std::get<korvanecore::GetObjectStorageMetaRequest>(request);
            auto reply = std::make_shared<korvanecore::GetObjectStorageMetaResponse>();
            reply->meta_list = files[listing.prefix.value_or(QString())];
            return reply;
        });
        app.state.active_conn_explorer = &explorer;
    }

    KRVDirectoryTreeModel* model() const
    {
        // Null until a listing has set a model on the view, or after a reset removes it, so
        // callers must check.
        return explorer.navigate_tree_view ? dynamic_cast<KRVDirectoryTreeModel*>(explorer.navigate_tree_view->model())
                                           : nullptr;
    }
    // An unknown key, or no model, gives an invalid index.
    QModelIndex index_of(const QString& key) const { return model() ? model()->find_by_key(key) : QModelIndex(); }
    KRVDirectoryTreeElementPtr element_of(const QString& key) const
    {
        auto* node = model() ? model()->get_node(index_of(key)) : nullptr;
        return node ? node->ref : nullptr;
    }
    // Emitting the signals runs the explorer's handlers at once, without synthesising mouse
    // events.
    void click(const QString& key) { Q_EMIT explorer.navigate_tree_view->clicked(index_of(key)); }
    void double_click(const QString& key) { Q_EMIT explorer.navigate_tree_view->doubleClicked(index_of(key)); }

    // All three must hold: the box exists, is not hidden, and its toggle is checked.
    bool panel_shown() const
    {
        return explorer.navigate_widget_box && !explorer.navigate_widget_box->isHidden() &&
               explorer.navigate_widget_box->toggle_button->isChecked();
    }

    std::vector<korvanecore::GetObjectStorageMetaRequest> listings() const
    {
        return app.api->sent_of<korvanecore::GetObjectStorageMetaRequest>();
    }
    std::vector<korvanecore::PreviewRequest> previews() const { return app.api->sent_of<korvanecore::PreviewRequest>(); }

    std::map<QString, std::vector<korvanecore::ObjectStorageMeta>> files = scripted_node_files();
    TestAppState app;
    FilesTabStandIn tab{&app.state};
    ScopedPrompts prompts;
    ScopedDialogs dialogs;
    LogCapture log;
    // The tab number 3 is what display writes to the debug log.
    std::shared_ptr<ExploreTask> task = std::make_shared<ExploreTask>(ExploreMode::LOAD, 3);
    // Declared last so that app, tab and task exist before the explorer takes pointers to them; it
    // is also destroyed first.
    NodeFileExplorer explorer{&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state, task};
};

// Threads run inline, at once.
struct NodeExplorerTest : ::testing::Test, NodeExplorerHarness {
    NodeExplorerTest() : NodeExplorerHarness(TestAppState::Threads::INLINE) {}
};

// Threads wait until the test runs them.
struct NodeExplorerDeferredTest : ::testing::Test, NodeExplorerHarness {
    NodeExplorerDeferredTest() : NodeExplorerHarness(TestAppState::Threads::DEFERRED) {}
};
