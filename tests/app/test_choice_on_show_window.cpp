// Ok answers the choice on show, in the application window on its local test node: a row the
// keyboard just reached, a kind just switched to, a typed S3 key, a kind come back to, a typed
// folder; and a hidden explorer's rest timer never reaches the kind on show.

#include "app/worksheet_tab.h"
#include "frame/data_frame.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "sql_scout/relational_explorer.h"
#include "sql_scout/relational_widget.h"
#include "sql_scout/sql_query_widget.h"
#include "tests/app/explore_window_fixture.h"

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QScopeGuard>

using namespace korvanecore;

namespace {

enum class TreeKind { LOCAL, NODE, S3 };

const char* name_of(TreeKind kind)
{
    switch (kind) {
    case TreeKind::LOCAL:
        return "Local Files";
    case TreeKind::NODE:
        return "Cloud Node Files";
    case TreeKind::S3:
        return "S3";
    }
    return "?";
}

const QString NO_CHOICE = "Nothing is chosen to load: select a file in the tree or type its path.";
const QString S3_KEY_ERROR = "Please select ['.csv', '.parquet'] files or a directory only";

class ChoiceOnShowTest : public ExploreWindowTest {
protected:
    // A tree kind on show, listed down to two data files that follow each other.
    struct ShownTree {
        NavigateTreeExplorer* explorer = nullptr;
        QString first;
        QString second;
        QString second_file;  // where the second key's file is on this machine
    };

    ShownTree show_tree(TreeKind kind)
    {
        ShownTree shown;
        switch (kind) {
        case TreeKind::LOCAL: {
            pick(KRVConn::LOCAL_FILE);
            const QString samples = QDir(home_dir.path()).filePath("korvane/samples/data");
            shown = {.first = samples + "/products.csv", .second = samples + "/weather.csv"};
            shown.second_file = shown.second;
            break;
        }
        case TreeKind::NODE: {
            pick(KRVConn::NODE_FILE);
            const QString data = node_root() + "/data";
            shown = {.first = data + "/customers.csv", .second = data + "/events.csv", .second_file = data + "/events.csv"};
            break;
        }
        case TreeKind::S3: {
            pick(KRVConn::S3);
            auto* s3 = dynamic_cast<S3Explorer*>(window->state.active_conn_explorer);
            if (s3 && !index_of(*s3, "sales/").isValid())
                browse(*s3, local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET);
            shown = {.first = "sales/2024/q1.csv",
                     .second = "sales/2024/q2.csv",
                     .second_file = node_root() + "/buckets/scout-samples/sales/2024/q2.csv"};
            break;
        }
        }
        shown.explorer = dynamic_cast<NavigateTreeExplorer*>(window->state.active_conn_explorer);
        if (!shown.explorer)
            return shown;
        const QString folder = shown.first.section('/', 0, -2) + (kind == TreeKind::S3 ? "/" : "");
        if (kind == TreeKind::S3) {
            EXPECT_TRUE(open_folder(*shown.explorer, "sales/", "sales/2024/"));
        }
        EXPECT_TRUE(open_folder(*shown.explorer, folder, shown.second));
        return shown;
    }

    // The same with the first key's row current and the tree in focus.
    ShownTree show_tree_at_first(TreeKind kind)
    {
        ShownTree shown = show_tree(kind);
        if (shown.explorer) {
            shown.explorer->navigate_tree_view->setCurrentIndex(index_of(*shown.explorer, shown.first));
            shown.explorer->navigate_tree_view->setFocus();
        }
        return shown;
    }

    static qint64 rows_of_file(const QString& path) { return DataFrame::read_csv_file(path)->row_count(); }
};

const TreeKind TREE_KINDS[] = {TreeKind::LOCAL, TreeKind::NODE, TreeKind::S3};

}  // namespace

// Ok pressed before the row the keyboard reached has been previewed: that row, with the technique
// on show and the default rows, never with the rows chosen for the row before.
TEST_F(ChoiceOnShowTest, OkRightAfterAnArrowKeyLoadsTheNewRowWithTheDefaultSampling)
{
    for (const TreeKind kind : TREE_KINDS) {
        SCOPED_TRACE(name_of(kind));
        const ShownTree shown = show_tree_at_first(kind);
        ASSERT_TRUE(shown.explorer);
        click_and_preview(*shown.explorer, shown.first);
        // The first file's choice; the technique stays the user's for the next row.
        preview().widget->ui.sampling_technique_combobox->setCurrentText("Top");
        preview().widget->ui.read_rows_app_line_edit->setText("1");

        QTest::keyClick(shown.explorer->navigate_tree_view, Qt::Key_Down);
        ASSERT_EQ(key_field()->text(), shown.second);
        answers.clear();
        press_ok();

        ASSERT_EQ(answers.size(), 1u);
        const ConnConf& answered = *answers[0]->conn_conf;
        EXPECT_EQ(answered.sampling_method, "Top");
        EXPECT_EQ(answered.sample_size_app, 1000);
        wait_for_reads();
        ASSERT_FALSE(desk().worksheets().empty());
        EXPECT_EQ(desk().worksheets().back()->wsm.ws->df->row_count(), std::min<qint64>(1000, rows_of_file(shown.second_file)));
        back_to_explore();
    }
}

// An arrow key, then another kind within the rest: the hidden explorer's row is never clicked,
// so nothing of it reaches the key field or the preview of the kind on show.
TEST_F(ChoiceOnShowTest, AKindSwitchWithinTheRestAfterAnArrowKeyLeavesTheKindOnShowAlone)
{
    for (const TreeKind kind : TREE_KINDS) {
        SCOPED_TRACE(name_of(kind));
        const ShownTree shown = show_tree_at_first(kind);
        ASSERT_TRUE(shown.explorer);
        QTest::keyClick(shown.explorer->navigate_tree_view, Qt::Key_Down);
        ASSERT_EQ(key_field()->text(), shown.second);

        pick(KRVConn::SQLITE);
        QTest::qWait(3 * NavigateTreeExplorer::REST_MS);

        EXPECT_EQ(key_field()->text(), "");
        EXPECT_TRUE(dynamic_cast<RelationalExplorer*>(window->state.active_conn_explorer));
        EXPECT_FALSE(preview().is_visible());
        EXPECT_FALSE(shown.explorer->selected_tree_element);
    }
}

// Sampling set on a node file never carries over to a database query that was not previewed.
TEST_F(ChoiceOnShowTest, OkAfterAKindSwitchTakesTheDefaultSampling)
{
    const ShownTree shown = show_tree(TreeKind::NODE);
    ASSERT_TRUE(shown.explorer);
    click_and_preview(*shown.explorer, shown.first);
    preview().widget->ui.sampling_technique_combobox->setCurrentText("Top");
    preview().widget->ui.read_rows_app_line_edit->setText("7");

    ASSERT_TRUE(show_sqlite());
    press_ok();

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->conn_conf->sampling_method, "Top");
    EXPECT_EQ(answers[0]->conn_conf->sample_size_app, 1000);
    wait_for_reads();
    ASSERT_EQ(desk().worksheets().size(), 1u);
    EXPECT_GT(desk().worksheets().back()->wsm.ws->df->row_count(), 7);
}

// Coming back to a kind: no row, no key, no preview, all three together; Copy and Ok say that
// nothing is chosen.
TEST_F(ChoiceOnShowTest, AKindRoundTripClearsSelectionKeyAndPreviewTogether)
{
    for (const TreeKind kind : TREE_KINDS) {
        SCOPED_TRACE(name_of(kind));
        const ShownTree shown = show_tree_at_first(kind);
        ASSERT_TRUE(shown.explorer);
        QTreeView* tree = shown.explorer->navigate_tree_view;
        click_and_preview(*shown.explorer, shown.first);
        ASSERT_EQ(key_field()->text(), shown.first);

        pick(KRVConn::SQLITE);
        show_tree(kind);

        EXPECT_FALSE(tree->currentIndex().isValid());
        EXPECT_TRUE(tree->selectionModel()->selectedIndexes().isEmpty());
        EXPECT_FALSE(shown.explorer->selected_tree_element);
        EXPECT_EQ(key_field()->text(), "");
        EXPECT_FALSE(preview().is_visible());

        prompts->boxes.clear();
        answers.clear();
        tab().copy();
        press_ok();
        ASSERT_EQ(prompts->of_kind("error").size(), 2u);
        EXPECT_EQ(prompts->of_kind("error")[0].msg, "You must select a directory or file to copy");
        EXPECT_EQ(prompts->of_kind("error")[1].msg, NO_CHOICE);
        EXPECT_TRUE(answers.empty());
    }
}

// A key typed into the field of S3 is the choice: loaded with the default sampling when it
// names a data file or a folder, refused with the configuration's reason otherwise.
TEST_F(ChoiceOnShowTest, OkOnS3TakesTheTypedKeyOrSaysWhyItCannot)
{
    struct Case {
        const char* name;
        QString typed;
        std::optional<qint64> rows;  // of the worksheet; absent: refused with `refusal`
        QString refusal;
    };
    const Case cases[] = {
        {"a data key", "sales/2024/q2.csv", 4, {}},
        {"a folder key", "sales/2024/", 7, {}},
        {"a key of no data file", "README.txt", std::nullopt, S3_KEY_ERROR},
        {"nothing", "", std::nullopt, NO_CHOICE},
    };
    const ShownTree shown = show_tree(TreeKind::S3);
    ASSERT_TRUE(shown.explorer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        click_and_preview(*shown.explorer, shown.first);
        preview().widget->ui.sampling_technique_combobox->setCurrentText("Top");
        preview().widget->ui.read_rows_app_line_edit->setText("1");
        type_key(c.typed);
        answers.clear();
        prompts->boxes.clear();
        press_ok();
        if (!c.rows) {
            ASSERT_EQ(prompts->of_kind("error").size(), 1u);
            EXPECT_EQ(prompts->of_kind("error")[0].msg, c.refusal);
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        const auto* answered = dynamic_cast<const S3ConnConf*>(answers[0]->conn_conf.get());
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->s3_keys, QStringList{c.typed});
        EXPECT_EQ(answered->sampling_method, "Top");
        EXPECT_EQ(answered->sample_size_app, 1000);
        wait_for_reads();
        ASSERT_FALSE(desk().worksheets().empty());
        EXPECT_EQ(desk().worksheets().back()->wsm.ws->df->row_count(), *c.rows);
        EXPECT_TRUE(prompts->of_kind("error").empty());
        back_to_explore();
    }

    // A clicked key of no data file is refused the same way.
    Q_EMIT shown.explorer->navigate_tree_view->clicked(index_of(*shown.explorer, "README.txt"));
    ASSERT_EQ(key_field()->text(), "README.txt");
    prompts->boxes.clear();
    press_ok();
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg, S3_KEY_ERROR);
    EXPECT_TRUE(answers.empty());

    // Browsing another bucket (typed into the bucket box) empties the key field with the tree.
    ASSERT_TRUE(QDir().mkpath(node_root() + "/buckets/other"));
    Q_EMIT shown.explorer->navigate_tree_view->clicked(index_of(*shown.explorer, shown.first));
    ASSERT_EQ(key_field()->text(), shown.first);
    auto* s3 = dynamic_cast<S3Explorer*>(shown.explorer);
    s3->widget->ui.bucket_combo->setEditText("other");
    s3->widget->ui.browse_bucket_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s3->last_browsed_bucket == QString("other"); }, 5000));
    EXPECT_EQ(key_field()->text(), "");
    EXPECT_TRUE(s3->widget->s3_keys.isEmpty());
}

// Save on S3 with a configuration the explorer refuses: its reason, and no answer.
TEST_F(ChoiceOnShowTest, SaveWithAnS3ConfigurationErrorSaysWhyAndAnswersNothing)
{
    tab().update_explore_task(std::make_shared<ExploreTask>(ExploreTask::Args{.mode = ExploreMode::SAVE}));
    pick(KRVConn::S3);
    auto* s3 = dynamic_cast<S3Explorer*>(window->state.active_conn_explorer);
    ASSERT_TRUE(s3 && s3->widget);
    QComboBox* accounts = s3->widget->ui.cloud_config_combo;
    accounts->setCurrentIndex(accounts->count() - 1);  // "I will enter my credentials", none typed
    Q_EMIT accounts->activated(accounts->count() - 1);
    type_key("out/result.csv");

    press_ok();

    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg, "Please select or enter AWS access key id");
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(printed.isEmpty());
}

// A folder path typed into the node's key field, under a folder never opened: Enter opens the
// folders above it and selects its row, and Paste writes into it; a path the tree does not hold
// is refused by Paste.
TEST_F(ChoiceOnShowTest, ATypedFolderKeyOpensItsParentsAndPasteWritesIntoIt)
{
    // The folder as the tree names it, and as a path below the user's home on the node; each
    // below a folder that is not listed yet.
    const struct {
        const char* name;
        QString typed;
        QString top;  // the collapsed folder of the root level above it
    } cases[] = {
        {"the node's own path", node_root() + "/data/deep/inner", node_root() + "/data"},
        {"a path below the user's home", "/home/ubuntu/databases/deep/inner", node_root() + "/databases"},
        {"the same, written untidily", "/home//ubuntu/./scripts/deep/inner/", node_root() + "/scripts"},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(QDir().mkpath(c.top + "/deep/inner"));
    // A local file in the clipboard.
    const ShownTree local = show_tree(TreeKind::LOCAL);
    ASSERT_TRUE(local.explorer);
    Q_EMIT local.explorer->navigate_tree_view->clicked(index_of(*local.explorer, local.first));
    tab().copy();
    ASSERT_TRUE(tab().clipboard);

    pick(KRVConn::NODE_FILE);
    auto* node = dynamic_cast<NavigateTreeExplorer*>(window->state.active_conn_explorer);
    ASSERT_TRUE(node);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString inner = c.top + "/deep/inner";
        ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(*node, c.top).isValid(); }, 5000));
        ASSERT_TRUE(dynamic_cast<KRVDirectoryTreeModel*>(node->navigate_tree_view->model())
                        ->get_node(index_of(*node, c.top))
                        ->ref->needs_load());

        type_key(c.typed);
        QTest::keyClick(key_field(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return index_of(*node, inner).isValid() && node->navigate_tree_view->currentIndex() == index_of(*node, inner); },
            5000));
        ASSERT_TRUE(node->selected_tree_element);
        EXPECT_TRUE(node->selected_tree_element->is_folder);
        EXPECT_EQ(key_field()->text(), inner);
    }

    // Paste writes into the folder selected last.
    const QString inner = std::end(cases)[-1].top + "/deep/inner";
    tab().paste();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(inner + "/products.csv"); }, 5000));
    EXPECT_FALSE(QFile::exists(std::end(cases)[-1].top + "/deep/products.csv"));
    EXPECT_TRUE(prompts->of_kind("error").empty());

    // A path nothing in the tree stands at.
    type_key(node_root() + "/data/deep/nowhere");
    QTest::keyClick(key_field(), Qt::Key_Return);
    tab().paste();
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    EXPECT_EQ(prompts->of_kind("error")[0].msg,
              "Nothing in the tree is at " + node_root() + "/data/deep/nowhere: select the folder to paste into.");
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(node_root() + "/data/deep/products.csv"));
}

// A preview's failure box blocks nothing and so may stay open; it goes once what it said is
// superseded: by the next preview, by another kind on show, and by a worksheet in front.
TEST_F(ChoiceOnShowTest, APreviewFailureBoxGoesWithANewPreviewAnotherKindAndAWorksheet)
{
    // Real boxes: a failure box of a preview is not modal and needs no answer.
    MsgBox::set_presenter(nullptr);
    const auto recorded_again = qScopeGuard([&] { MsgBox::set_presenter(prompts.recorder); });
    const auto open_failure_boxes = [&] {
        int open = 0;
        for (const QMessageBox* box : window->findChildren<QMessageBox*>())
            open += box->isVisible() && box->text().startsWith("Preview Error:") ? 1 : 0;
        return open;
    };
    for (const TreeKind kind : {TreeKind::LOCAL, TreeKind::NODE, TreeKind::S3}) {
        SCOPED_TRACE(name_of(kind));
        ShownTree shown = show_tree(kind);
        ASSERT_TRUE(shown.explorer);
        QFile second(shown.second_file);
        ASSERT_TRUE(second.open(QIODevice::ReadOnly));
        const QByteArray second_content = second.readAll();
        second.close();
        const auto fail_a_preview = [&] {
            if (kind == TreeKind::S3) {
                // The folder holds no CSV file of its own, only a folder.
                Q_EMIT shown.explorer->navigate_tree_view->clicked(index_of(*shown.explorer, "sales/"));
            } else {
                // The second file, emptied since it was listed.
                QFile emptied(shown.second_file);
                EXPECT_TRUE(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
                emptied.close();
                Q_EMIT shown.explorer->navigate_tree_view->clicked(index_of(*shown.explorer, shown.second));
            }
            return QTest::qWaitFor([&] { return open_failure_boxes() == 1; }, 5000);
        };

        ASSERT_TRUE(fail_a_preview());
        click_and_preview(*shown.explorer, shown.first);
        EXPECT_TRUE(QTest::qWaitFor([&] { return open_failure_boxes() == 0; }, 1000))
            << "the failure of the preview before stays over the new one";

        ASSERT_TRUE(fail_a_preview());
        pick(kind == TreeKind::LOCAL ? KRVConn::NODE_FILE : KRVConn::LOCAL_FILE);
        EXPECT_TRUE(QTest::qWaitFor([&] { return open_failure_boxes() == 0; }, 1000))
            << "the failure of a preview stays over another kind";

        // Ok on a typed key: no preview starts before the worksheet opens.
        shown = show_tree(kind);
        ASSERT_TRUE(fail_a_preview());
        type_key(shown.first);
        press_ok();
        wait_for_reads();
        ASSERT_FALSE(desk().worksheets().empty());
        ASSERT_EQ(window->tabs->currentWidget(), desk().worksheets().back()->tab_widget);
        EXPECT_TRUE(QTest::qWaitFor([&] { return open_failure_boxes() == 0; }, 1000))
            << "the failure of a preview stays over a worksheet";
        back_to_explore();

        ASSERT_TRUE(second.open(QIODevice::WriteOnly | QIODevice::Truncate));
        second.write(second_content);
        second.close();
    }
}

// The technique list is the user's standing choice: a new click, a kind switch (the panel
// hidden) and the next preview keep it, while the rows go back to 1,000 each time the preview
// is dropped. Ok meanwhile answers the technique on show with 1,000 rows; on a kind that shows
// no preview of its own it answers the default, Top 1,000.
TEST_F(ChoiceOnShowTest, TheTechniqueChosenStaysThroughNewClicksAndKindSwitches)
{
    const ShownTree shown = show_tree(TreeKind::NODE);
    ASSERT_TRUE(shown.explorer);
    click_and_preview(*shown.explorer, shown.first);
    QComboBox* technique = preview().widget->ui.sampling_technique_combobox;
    QLineEdit* rows = preview().widget->ui.read_rows_app_line_edit;
    technique->setCurrentText("Bottom");
    rows->setText("7");

    // A new click: the rows of the file before go, the technique stays, before and after the
    // new preview.
    Q_EMIT shown.explorer->navigate_tree_view->clicked(index_of(*shown.explorer, shown.second));
    EXPECT_EQ(technique->currentText().toStdString(), "Bottom");
    EXPECT_EQ(rows->text().toStdString(), "1,000");
    click_and_preview(*shown.explorer, shown.second);
    EXPECT_EQ(technique->currentText().toStdString(), "Bottom");
    rows->setText("7");

    // A kind switch hides the panel: the list keeps its item for the next preview, and Ok on
    // the kind never previewed answers the default sampling.
    ASSERT_TRUE(show_sqlite());
    EXPECT_FALSE(preview().is_visible());
    EXPECT_EQ(technique->currentText().toStdString(), "Bottom");
    EXPECT_EQ(rows->text().toStdString(), "1,000");
    press_ok();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->conn_conf->sampling_method.value_or("None").toStdString(), "Top");
    EXPECT_EQ(answers[0]->conn_conf->sample_size_app, 1000);
    wait_for_reads();
}

// The bucket list of S3 may arrive after another kind is on show; refilling the list there
// leaves that kind's preview and sampling as the user set them.
TEST_F(ChoiceOnShowTest, ABucketListArrivingLateLeavesTheKindOnShowAlone)
{
    pick(KRVConn::S3);
    auto* s3 = dynamic_cast<S3Explorer*>(window->state.active_conn_explorer);
    ASSERT_TRUE(s3 && s3->widget);
    const ShownTree shown = show_tree(TreeKind::LOCAL);
    ASSERT_TRUE(shown.explorer);
    click_and_preview(*shown.explorer, shown.first);
    preview().widget->ui.sampling_technique_combobox->setCurrentText("Random");
    preview().widget->ui.read_rows_app_line_edit->setText("3");
    ASSERT_FALSE(preview().widget_box->isHidden());

    // What the arriving list does to the hidden explorer's bucket choice.
    QComboBox* buckets = s3->widget->ui.bucket_combo;
    buckets->addItem("late-bucket");
    buckets->setCurrentIndex(buckets->count() - 1);

    ASSERT_TRUE(preview().widget_box);
    EXPECT_FALSE(preview().widget_box->isHidden()) << "the preview of the kind on show was hidden";
    EXPECT_TRUE(preview().widget->df);
    EXPECT_EQ(preview().widget->ui.sampling_technique_combobox->currentText().toStdString(), "Random");
    EXPECT_EQ(preview().widget->ui.read_rows_app_line_edit->text().toStdString(), "3");
}
