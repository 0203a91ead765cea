// What the window shows follows what happened: the start-up account, the status bar after a
// failed load, the window's size with long worksheet sources, the notebook answer, and the
// typed key's sampling.

#include "app/elided_label.h"
#include "app/notebook_notice.h"
#include "app/worksheet_desk.h"
#include "app/worksheet_tab.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "scout_base/explore_result.h"
#include "scout_base/navigate_tree_explorer.h"
#include "frame/data_frame.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "scout_sample/preview_manager.h"
#include "scout_sample/preview_widget.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/shown_texts.h"
#include "tests/support/wait_for.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QTreeView>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>

using namespace korvanecore;

namespace {

class WindowStateTest : public MainWindowTest {
protected:
    WorksheetDesk& desk() { return *window->worksheets; }
    void wait_for_reads() { ASSERT_EVENTUALLY(desk().pending_reads() == 0, 5000); }

    QString write_csv(const QString& relative, const QByteArray& content)
    {
        const QString path = QDir(home_dir.path()).filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }
};

}  // namespace

TEST_F(WindowStateTest, ALongWorksheetSourceNeverWidensTheWindowPastTheScreen)
{
    ScoutMainWindow& w = open_window();
    const QRect screen = w.screen()->availableGeometry();
    EXPECT_LE(w.frameGeometry().width(), screen.width());
    EXPECT_LE(w.frameGeometry().height(), screen.height());

    // A path far wider than any screen.
    const QString path = write_csv(QString("deep/").repeated(60) + "long.csv", "a,b\n1,2\n");
    testing::internal::CaptureStdout();
    w.worksheets->open(ExploreResult({.conn_conf = std::make_shared<LocalFileConnConf>(path)}));
    wait_for_reads();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(desk().worksheets().size(), 1u);
    WorksheetTab& sheet = *desk().worksheets()[0];
    QApplication::processEvents();

    EXPECT_LE(w.frameGeometry().width(), screen.width());
    EXPECT_LE(w.width(), screen.width());
    EXPECT_LE(w.minimumSizeHint().width(), screen.width());
    // The label gives way: it is elided, the whole source stays in its tool tip.
    EXPECT_LE(sheet.source_label->width(), screen.width());
    EXPECT_EQ(shown_texts::of_tool_tip(sheet.source_label->toolTip()), path);
    EXPECT_EQ(sheet.source_label->full_text(), "Source: " + path);
    EXPECT_TRUE(sheet.source_label->text().startsWith("Source: "));
    EXPECT_TRUE(sheet.source_label->text().endsWith("long.csv"));
    EXPECT_TRUE(sheet.source_label->text().contains(QChar(0x2026)));
    EXPECT_TRUE(sheet.source_label->isVisible());
}

TEST(NotebookNoticeTest, TheFileIsNamedRelativeToTheNodeFolder)
{
    struct Case {
        QString url_path;  // after ".../doc/tree/"
        QString root;
        QString expected;
    };
    const QString home = "/home/u";
    const Case cases[] = {
        // "/home/ubuntu/" was taken off: the rest is relative already (encoded characters read back).
        {"data/a%20b%23c.ipynb", "/tmp/node", "data/a b#c.ipynb"},
        // The node folder under the user's home: the tab took the home off the front.
        {"/.local/share/scout/node/data/notes.txt", "/home/u/.local/share/scout/node", "data/notes.txt"},
        // The node folder elsewhere: the path is the local path.
        {"/tmp/node/x/run.py", "/tmp/node", "x/run.py"},
        {"/tmp/node/x/../y.txt", "/tmp/node/", "y.txt"},
        // Not in the node folder: as given.
        {"/tmp/node2/x.txt", "/tmp/node", "/tmp/node2/x.txt"},
        {"/etc/hosts", "", "/etc/hosts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url_path.toStdString());
        EXPECT_EQ(NotebookNotice::file_of("http://127.0.0.1:{port}/doc/tree/" + c.url_path, c.root, home), c.expected);
    }
}

// The built-in node's account is active from the start: no kind asks for the cloud setup.
TEST_F(WindowStateTest, StartsWithTheLocalTestNodesAccountActive)
{
    ScoutMainWindow& w = open_window();
    const auto accounts = core_conf_glbl.get_cloud_config_list();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]->profile, "local-test");
    auto auth = std::dynamic_pointer_cast<AWSCloudAuth>(accounts[0]->cloud_auth);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->aws_access_key_id, local_node::LOCAL_TEST_NODE_ACCESS_KEY_ID);

    ExploreTab& tab = *w.explore_tab;
    for (int row = 1; row < tab.conn_type_list_widget->count(); ++row) {
        SCOPED_TRACE(tab.conn_type_list_widget->item(row)->text().toStdString());
        tab.conn_type_list_widget->setCurrentRow(row);
        EXPECT_TRUE(prompts->of_kind("question").empty());
    }
    EXPECT_TRUE(prompts->boxes.empty());
}

// A node file that is no data file: a box says the node runs no notebook server and names the
// file in the node folder; nothing shows "{port}".
TEST_F(WindowStateTest, OkOnANodeFileThatIsNoDataFileSaysThereIsNoNotebookServer)
{
    ScoutMainWindow& w = open_window();
    {
        QDir().mkpath(node_root() + "/notes");
        QFile file(node_root() + "/notes/todo.txt");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("buy milk\n");
    }
    ExploreTab& tab = *w.explore_tab;
    tab.conn_type_list_widget->setCurrentRow(1);
    auto* node = dynamic_cast<NavigateTreeExplorer*>(w.state.active_conn_explorer);
    ASSERT_TRUE(node);
    auto index_of = [&](const QString& key) {
        auto* model = dynamic_cast<KRVDirectoryTreeModel*>(node->navigate_tree_view->model());
        return model ? model->find_by_key(key) : QModelIndex();
    };
    ASSERT_EVENTUALLY(index_of(node_root() + "/notes").isValid(), 5000);
    node->navigate_tree_view->expand(index_of(node_root() + "/notes"));
    ASSERT_EVENTUALLY(index_of(node_root() + "/notes/todo.txt").isValid(), 5000);
    Q_EMIT node->navigate_tree_view->clicked(index_of(node_root() + "/notes/todo.txt"));
    ASSERT_EQ(tab.selected_key_line_edit->text(), node_root() + "/notes/todo.txt");

    testing::internal::CaptureStdout();
    tab.button_box->button(QDialogButtonBox::Ok)->click();
    const QString printed = QString::fromStdString(testing::internal::GetCapturedStdout());
    const QString said = "The local test node runs no notebook server: notes/todo.txt cannot be opened in a notebook.";
    ASSERT_EQ(prompts->of_kind("information").size(), 1u);
    EXPECT_EQ(prompts->of_kind("information")[0].msg, said);
    EXPECT_EQ(status(), said);
    EXPECT_EQ(printed, said + "\n");
    EXPECT_FALSE(printed.contains("{port}"));
    EXPECT_TRUE(prompts->of_kind("question").empty());
    EXPECT_EQ(w.tabs->count(), 1);  // nothing was loaded
}

// After a failed load the status bar says so, not the answer's summary.
TEST_F(WindowStateTest, AFailedLoadReplacesTheAnswerInTheStatusBar)
{
    ScoutMainWindow& w = open_window();
    const QString missing = QDir(home_dir.path()).filePath("gone.csv");
    w.state.signals.on_explore_select_key(missing);
    testing::internal::CaptureStdout();
    w.explore_tab->button_box->button(QDialogButtonBox::Ok)->click();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status(), ScoutMainWindow::loading_text(missing));

    wait_for_reads();
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_TRUE(status().startsWith("Couldn't load " + missing + ": ")) << status().toStdString();
    EXPECT_FALSE(status().contains('\n'));
    EXPECT_EQ(shown_texts::of_tool_tip(w.statusBar()->toolTip()), status());
    EXPECT_EQ(w.tabs->count(), 1);
}

// A key typed into the field is never loaded with the sampling of the file previewed before:
// without Enter it gets the default sampling; with Enter it is previewed as a click would.
TEST_F(WindowStateTest, ATypedKeyGetsTheDefaultSamplingOrItsOwnPreview)
{
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    auto* local = dynamic_cast<NavigateTreeExplorer*>(w.state.active_conn_explorer);
    ASSERT_TRUE(local);
    const QString samples = QDir(home_dir.path()).filePath("korvane/samples/data");
    const QString products = samples + "/products.csv";
    const QString weather = samples + "/weather.csv";
    QTreeView* tree = local->navigate_tree_view;
    const auto tree_model = [tree] { return dynamic_cast<KRVDirectoryTreeModel*>(tree->model()); };
    // the sample folder is opened as its levels arrive from the worker
    ASSERT_EVENTUALLY(tree_model() && tree_model()->find_by_key(products).isValid(), 5000);
    auto* model = tree_model();

    for (const bool enter : {false, true}) {
        SCOPED_TRACE(enter ? "confirmed with Enter" : "typed only");
        // Products previewed and sampled as Top 1.
        Q_EMIT tree->clicked(model->find_by_key(products));
        // read on a worker thread
        ASSERT_EVENTUALLY(tab.preview_manager->widget && tab.preview_manager->widget->df, 5000);
        PreviewWidget& panel = *tab.preview_manager->widget;
        panel.ui.sampling_technique_combobox->setCurrentText("Top");
        panel.ui.read_rows_app_line_edit->setText("1");

        // Weather's path typed over the key.
        tab.selected_key_line_edit->setFocus();
        tab.selected_key_line_edit->selectAll();
        QTest::keyClicks(tab.selected_key_line_edit, weather);
        ASSERT_EQ(tab.selected_key_line_edit->text(), weather);
        EXPECT_FALSE(tree->currentIndex().isValid());
        EXPECT_FALSE(local->selected_tree_element);
        EXPECT_EQ(panel.ui.table_view->model()->rowCount(), 0);  // products' rows are gone
        EXPECT_EQ(panel.ui.sampling_technique_combobox->currentText(), "Top");
        EXPECT_EQ(panel.ui.read_rows_app_line_edit->text(), "1,000");
        if (enter) {
            QTest::keyClick(tab.selected_key_line_edit, Qt::Key_Return);
            EXPECT_EQ(tree->currentIndex(), model->find_by_key(weather));
            ASSERT_TRUE(local->selected_tree_element);
            EXPECT_EQ(local->selected_tree_element->key, weather);
            ASSERT_EVENTUALLY(panel.df, 5000);
            EXPECT_EQ(panel.df->row_count(), 6);  // weather's own rows and estimate
            EXPECT_EQ(tab.preview_manager->estimated_total_rows(), 6);
        }

        testing::internal::CaptureStdout();
        tab.button_box->button(QDialogButtonBox::Ok)->click();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(tab.explore_result && tab.explore_result->conn_conf);
        const ConnConf& answered = *tab.explore_result->conn_conf;
        EXPECT_NE(answered.sample_size_app, 1);
        if (!enter) {
            EXPECT_EQ(answered.sampling_method, "Top");
            EXPECT_EQ(answered.sample_size_app, 1000);
        }
        wait_for_reads();
        ASSERT_FALSE(desk().worksheets().empty());
        EXPECT_EQ(desk().worksheets().back()->source, weather);
        EXPECT_EQ(desk().worksheets().back()->wsm.ws->df->row_count(), 6);  // all of weather, not 1 row
        w.tabs->setCurrentIndex(0);
    }
}
