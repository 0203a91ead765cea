#pragma once
// A local file explorer over a temporary home folder, inside a stand-in Explore tab.

#include "disk_scout/local_file_explorer.h"
#include "scout_base/explore_task.h"
#include "tests/support/files_tab_stand_in.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_app_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// Records every level asked for, then lists it as the explorer does.
class CountingLocalFileExplorer : public LocalFileExplorer {
public:
    using LocalFileExplorer::LocalFileExplorer;

    // The call is recorded with its prefix and element id before the base class lists, so listings
    // grows even when the listing itself fails.
    bool get_tree_view_elements(std::optional<QString> prefix = std::nullopt,
                                std::optional<QString> element_uuid = std::nullopt) override
    {
        listings.emplace_back(prefix, element_uuid);
        return LocalFileExplorer::get_tree_view_elements(prefix, element_uuid);
    }

    std::vector<std::pair<std::optional<QString>, std::optional<QString>>> listings;
};

struct LocalExplorerTest : ::testing::Test {
    // The explorer on show, as the tab makes it: its previews are shown only then.
    LocalExplorerTest() { app->active_conn_explorer = &explorer; }

    // Keys in the tree are absolute paths, so every helper turns a relative name into one under
    // the temporary home.
    QString path(const QString& relative) const { return QDir(home.path()).filePath(relative); }

    void write(const QString& relative, const QByteArray& content = "a,b\n1,2\n3,4\n") const
    {
        const QString full = path(relative);
        // Parent folders are made first, so a nested name such as data/sub/x.csv can be written in
        // one call.
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        // An ASSERT in a void helper returns only from the helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    void make_dir(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(path(relative))); }

    KRVDirectoryTreeModel* model() const
    {
        // Before display() the tree view does not exist, so the helpers return null or an invalid
        // index instead of dereferencing it.
        return explorer.navigate_tree_view ? dynamic_cast<KRVDirectoryTreeModel*>(explorer.navigate_tree_view->model())
                                           : nullptr;
    }

    QModelIndex index_of(const QString& relative) const
    {
        return model() ? model()->find_by_key(path(relative)) : QModelIndex();
    }

    KRVDirectoryTreeElementPtr element_of(const QString& relative) const
    {
        auto* node = model() ? model()->get_node(index_of(relative)) : nullptr;
        return node ? node->ref : nullptr;
    }

    // What the view sends for a click and a double-click on a row.
    void click(const QString& relative) { Q_EMIT explorer.navigate_tree_view->clicked(index_of(relative)); }
    void double_click(const QString& relative)
    {
        Q_EMIT explorer.navigate_tree_view->doubleClicked(index_of(relative));
    }

    QTemporaryDir home;
    ScopedHome scoped_home{home.path()};
    TestAppState app{TestAppState::Threads::INLINE};
    FilesTabStandIn tab{&app.state};
    ScopedPrompts prompts;
    ScopedDialogs dialogs;
    LogCapture log;
    CountingLocalFileExplorer explorer{&tab.widget, tab.layout, tab.preview_manager, app.api, &app.state,
                                       std::make_shared<ExploreTask>(ExploreMode::LOAD)};
};
