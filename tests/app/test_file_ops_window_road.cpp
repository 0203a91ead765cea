// The Explore menu's file operations through the application window on a fresh local test
// node: a sample CSV copied from Local Files and pasted into a node folder shows up after
// Reload; download, upload and scripts reach this machine's folders and the node.

#include "disk_scout/local_file_explorer.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "remote_scout/node_file_explorer.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/scripted_dialogs.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace korvanecore;

namespace {

class FileOpsWindowRoadTest : public MainWindowTest {
protected:
    static QModelIndex index_of(QTreeView* tree, const QString& key)
    {
        auto* model = tree ? dynamic_cast<KRVDirectoryTreeModel*>(tree->model()) : nullptr;
        return model ? model->find_by_key(key) : QModelIndex();
    }

    // A real click on the row of `key`, once it is listed.
    static void click(QTreeView* tree, const QString& key)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(tree, key).isValid(); }, 5000)) << key.toStdString();
        const QModelIndex index = index_of(tree, key);
        tree->scrollTo(index);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualRect(index).center());
    }

    // Node files on show, the cloud setup accepted.
    NodeFileExplorer& show_node_files(ExploreTab& tab)
    {
        prompts->answers.push_back(QMessageBox::Yes);
        tab.conn_type_list_widget->setCurrentRow(1);
        auto* node_files = dynamic_cast<NodeFileExplorer*>(window->state.active_conn_explorer);
        EXPECT_NE(node_files, nullptr);
        return *node_files;
    }

    void trigger(ExploreTab& tab, const QString& action)
    {
        QAction* found = tab._find_action(action);
        ASSERT_TRUE(found && found->isVisible()) << action.toStdString();
        found->trigger();
    }

    // Reload, then the folder `key` opened in the new listing.
    void reload_and_open(ExploreTab& tab, QTreeView* tree, const QString& key)
    {
        QAbstractItemModel* before = tree->model();
        trigger(tab, "reload");
        ASSERT_TRUE(QTest::qWaitFor([&] { return tree->model() != before && index_of(tree, key).isValid(); }, 5000));
        tree->expand(index_of(tree, key));
    }

    bool wait_for_status(const QString& start)
    {
        return QTest::qWaitFor([&] { return status().startsWith(start); }, 5000);
    }
};

}  // namespace

TEST_F(FileOpsWindowRoadTest, ACsvCopiedFromLocalFilesAndPastedIntoANodeFolderAppearsAfterReload)
{
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    auto* local = dynamic_cast<LocalFileExplorer*>(w.state.active_conn_explorer);
    ASSERT_NE(local, nullptr);
    const QString sample = home_dir.path() + "/korvane/samples/data/products.csv";
    click(local->navigate_tree_view, sample);
    ASSERT_TRUE(local->selected_tree_element);
    trigger(tab, "copy");

    NodeFileExplorer& node_files = show_node_files(tab);
    const QString data = node_root() + "/data";
    click(node_files.navigate_tree_view, data);
    testing::internal::CaptureStdout();
    trigger(tab, "paste");
    ASSERT_TRUE(wait_for_status("Transfer finished")) << status().toStdString();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_EQ(status(), "Transfer finished: 1 file (" + QString::number(QFileInfo(sample).size()) + " B) copied to " + data);
    EXPECT_EQ(printed, status() + "\n");

    reload_and_open(tab, node_files.navigate_tree_view, data);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return index_of(node_files.navigate_tree_view, data + "/products.csv").isValid(); }, 5000));
    QFile copied(data + "/products.csv");
    QFile original(sample);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), original.readAll());
    EXPECT_TRUE(prompts->of_kind("error").empty());
}

TEST_F(FileOpsWindowRoadTest, DownloadUploadAndScriptsOnTheLocalTestNode)
{
    ScopedDialogs dialogs;
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    NodeFileExplorer& node_files = show_node_files(tab);
    QTreeView* tree = node_files.navigate_tree_view;

    // Download the node's data folder into a local folder.
    const QString downloads = home_dir.path() + "/downloads";
    ASSERT_TRUE(QDir().mkpath(downloads));
    click(tree, node_root() + "/data");
    dialogs->directory_answers.push_back(downloads);
    trigger(tab, "download");
    ASSERT_TRUE(wait_for_status("Transfer finished")) << status().toStdString();
    EXPECT_TRUE(QFileInfo::exists(downloads + "/data/sales.csv"));

    // Upload a local file into the node's scripts folder, then run it there.
    const QString script = home_dir.path() + "/made-here.sh";
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("echo made here\n");
    }
    click(tree, node_root() + "/scripts");
    dialogs->file_answers.push_back({script});
    w.statusBar()->clearMessage();
    trigger(tab, "upload");
    ASSERT_TRUE(wait_for_status("Transfer finished")) << status().toStdString();
    ASSERT_TRUE(QFileInfo::exists(node_root() + "/scripts/made-here.sh"));

    reload_and_open(tab, tree, node_root() + "/scripts");
    click(tree, node_root() + "/scripts/made-here.sh");
    dialogs->item_answers.push_back({.text = "No", .ok = true});
    trigger(tab, "run_script");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts->of_kind("information").empty(); }, 10000));
    EXPECT_EQ(prompts->of_kind("information")[0].msg, "Run script finished");

    // Sudo is refused by the local test node, with its reason in the box's details.
    dialogs->item_answers.push_back({.text = "Yes", .ok = true});
    trigger(tab, "run_script");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts->of_kind("error").empty(); }, 10000));
    EXPECT_EQ(prompts->of_kind("error")[0].msg, "Error occurred while running script");
    EXPECT_TRUE(prompts->of_kind("error")[0].details.value_or("").contains("only as the user"));
}
