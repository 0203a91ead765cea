// The node file explorer end to end against the local test node, on real worker threads:
// list the node's folder, open a folder, preview a CSV file whose fields hold line breaks,
// create a folder, show a link as itself, and a preview that runs out of memory.

#include "frame/read_buffer.h"
#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "remote_scout/node_file_explorer.h"
#include "scout_base/explore_task.h"
#include "tests/support/files_tab_stand_in.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/test_app_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace korvanecore;

namespace {

// A node file explorer on its own, in front, over the local test node of the folder `root`.
struct ExplorerOnNode {
    explicit ExplorerOnNode(const QString& root)
        : root(root),
          explorer(&tab.widget, tab.layout, tab.preview_manager, std::make_shared<local_node::LocalTestNodeAPIManager>(),
                   &app.state, std::make_shared<ExploreTask>(ExploreMode::LOAD, 3))
    {
        app.state.active_conn_explorer = &explorer;
        app.state.set_current_ready_node(std::make_shared<LocalTestCloudNode>(root));
    }

    KRVDirectoryTreeModel* model() { return dynamic_cast<KRVDirectoryTreeModel*>(explorer.navigate_tree_view->model()); }
    // The row of `relative` in the tree (the cell of `column`), once it is listed.
    QModelIndex index_of(const QString& relative, int column = KRVDirectoryTreeModel::COLUMN_INDEX_NAME)
    {
        const QModelIndex name = model() ? model()->find_by_key(root + '/' + relative) : QModelIndex();
        return name.isValid() ? name.sibling(name.row(), column) : name;
    }
    // Shows the node's folder and opens its data/ until `file` in it is listed.
    bool list_data(const QString& file)
    {
        explorer.create_widgets_and_event_handlers();
        explorer.display();
        if (!QTest::qWaitFor([&] { return index_of("data").isValid(); }, 5000))
            return false;
        explorer.navigate_tree_view->expand(index_of("data"));
        return QTest::qWaitFor([&] { return index_of("data/" + file).isValid(); }, 5000);
    }

    const QString root;
    TestAppState app{TestAppState::Threads::REAL};
    FilesTabStandIn tab{&app.state};
    ScopedPrompts prompts;
    NodeFileExplorer explorer;
};

}  // namespace

TEST(NodeFileExplorerOnLocalNode, ListsOpensPreviewsAndCreatesFolders)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("data"));
    {
        QFile file(root.filePath("data/quoted.csv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("id,comment\n"
                   "1,\"line one\nline two\"\n"
                   "2,plain\n"
                   "3,\"say \"\"hi\"\", then\r\nleave\"\n");
    }
    {
        QFile file(root.filePath("readme.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello\n");
    }

    TestAppState app(TestAppState::Threads::REAL);
    FilesTabStandIn tab(&app.state);
    ScopedPrompts prompts;
    ScopedDialogs dialogs;
    auto api = std::make_shared<local_node::LocalTestNodeAPIManager>();
    NodeFileExplorer explorer(&tab.widget, tab.layout, tab.preview_manager, api, &app.state,
                              std::make_shared<ExploreTask>(ExploreMode::LOAD, 3));
    app.state.active_conn_explorer = &explorer;
    app.state.set_current_ready_node(std::make_shared<LocalTestCloudNode>(root.path()));

    auto model = [&] { return dynamic_cast<KRVDirectoryTreeModel*>(explorer.navigate_tree_view->model()); };
    auto index_of = [&](const QString& relative) {
        return model() ? model()->find_by_key(root.filePath(relative)) : QModelIndex();
    };

    explorer.create_widgets_and_event_handlers();
    explorer.display();
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("data").isValid(); }, 5000));
    EXPECT_TRUE(index_of("readme.txt").isValid());
    EXPECT_FALSE(explorer.navigate_widget_box->isHidden());

    explorer.navigate_tree_view->expand(index_of("data"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("data/quoted.csv").isValid(); }, 5000));

    Q_EMIT explorer.navigate_tree_view->clicked(index_of("data/quoted.csv"));
    EXPECT_EQ(tab.selected_key, root.filePath("data/quoted.csv"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.shown_df() != nullptr; }, 5000));
    const auto df = tab.shown_df();
    ASSERT_EQ(df->row_count(), 3);
    const int comment = df->column_index("comment");
    ASSERT_GE(comment, 0);
    EXPECT_EQ(df->cell(0, comment).toString(), "line one\nline two");
    EXPECT_EQ(df->cell(1, comment).toString(), "plain");
    EXPECT_TRUE(df->cell(2, comment).toString().startsWith("say \"hi\", then"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* node = model()->get_node(index_of("data/quoted.csv"));
            return node && node->ref->total_rows == 3;
        },
        5000));
    EXPECT_EQ(tab.preview_manager->estimated_total_rows(), 3);

    // A new folder inside the selected folder is made by the node and listed again.
    Q_EMIT explorer.navigate_tree_view->clicked(index_of("data"));
    dialogs->text_answers.push_back({"made_by_node", true});
    explorer.on_new_folder();
    EXPECT_TRUE(QFileInfo(root.filePath("data/made_by_node")).isDir());
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of("data/made_by_node").isValid(); }, 5000));

    // A path outside the node's folder is refused, and the refusal is shown.
    explorer.create_folder(root.filePath("../escaped_folder"));
    EXPECT_FALSE(QFileInfo(QFileInfo(root.path()).absolutePath() + "/escaped_folder").exists());
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_FALSE(prompts->of_kind("error")[0].msg.isEmpty());
}

// A link in the node's tree shows its own size and time, never those of the file it leads to
// (which may lie outside the node's folder; its preview and load are refused elsewhere).
TEST(NodeFileExplorerOnLocalNode, ALinkShowsItsOwnSizeAndTime)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    ASSERT_TRUE(QDir(root.path()).mkpath("data"));
    const QString target = outside.filePath("secret.csv");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(12345, 'x'));
    }
    const QString link = root.filePath("data/secret.csv");
    ASSERT_TRUE(QFile::link(target, link));
    // The target from 2001, the link itself from 2022.
    const auto set_time = [](const QString& path, const QDateTime& when) {
        const struct timespec times[2] = {{time_t(when.toSecsSinceEpoch()), 0}, {time_t(when.toSecsSinceEpoch()), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    set_time(target, QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    set_time(link, QDateTime(QDate(2022, 7, 8), QTime(9, 10, 11)));
    struct stat own {};
    ASSERT_EQ(::lstat(QFile::encodeName(link).constData(), &own), 0);
    ASSERT_TRUE(S_ISLNK(own.st_mode));
    ASSERT_NE(own.st_size, 12345);

    ExplorerOnNode node(root.path());
    ASSERT_TRUE(node.list_data("secret.csv"));

    EXPECT_EQ(node.index_of("data/secret.csv", KRVDirectoryTreeModel::COLUMN_INDEX_SIZE).data().toString().toStdString(),
              std::to_string(own.st_size));
    EXPECT_EQ(node.index_of("data/secret.csv", KRVDirectoryTreeModel::COLUMN_INDEX_LAST_MODIFIED)
                  .data()
                  .toString()
                  .toStdString(),
              "2022-07-08 09:10:11");
    EXPECT_TRUE(node.prompts->boxes.empty());
}

// A node preview that runs out of memory reaches the user as every failed preview does: a box,
// which says so in a sentence, and an emptied table.
TEST(NodeFileExplorerOnLocalNode, APreviewThatRunsOutOfMemoryShowsTheSentenceInABox)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath("data"));
    for (const char* name : {"data/small.csv", "data/big.csv"}) {
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("id,name\n1,a\n2,b\n");
    }
    ExplorerOnNode node(root.path());
    ASSERT_TRUE(node.list_data("big.csv"));
    Q_EMIT node.explorer.navigate_tree_view->clicked(node.index_of("data/small.csv"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return node.tab.shown_df() != nullptr; }, 5000));

    {
        const ReadBuffer::RoomLimit no_room(1024);  // the node's reader gets no room for its first block
        Q_EMIT node.explorer.navigate_tree_view->clicked(node.index_of("data/big.csv"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !node.prompts->of_kind("error").empty(); }, 5000));
    }
    const auto errors = node.prompts->of_kind("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg.toStdString(), ("Preview Error:\nThere is not enough memory to read " +
                                            root.filePath("data/big.csv") + ": ask for fewer rows.")
                                               .toStdString());
    EXPECT_FALSE(errors[0].modal);
    EXPECT_FALSE(node.tab.shown_df());
}
