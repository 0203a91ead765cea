// What the window says and how it fits: a bucket folder of more than 1,000 files loaded whole,
// the status bar's notes kept to the kind they belong to, control characters of keys and paths
// escaped on the load road, the window's minimum height with a database form and the preview,
// and the tool bar's Open.

#include "app/worksheet_tab.h"
#include "app/elided_label.h"
#include "frame/data_frame.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "sql_scout/relational_explorer.h"
#include "sql_scout/relational_widget.h"
#include "sql_scout/sql_query_widget.h"
#include "tests/app/explore_window_fixture.h"
#include "tests/support/log_capture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTabBar>

using namespace korvanecore;

namespace {

class WindowTextsTest : public ExploreWindowTest {
protected:
    // The sample bucket's folder `folder` holds `files` CSV files of one row each, and Z.CSV, a
    // CSV file by its content whose suffix is not ".csv".
    void write_big_folder(int files, const QString& folder = "big/")
    {
        const QString big = node_root() + "/buckets/scout-samples/" + folder;
        for (int i = 0; i < files; ++i)
            write(big + QStringLiteral("f%1.csv").arg(i, 4, 10, QChar('0')), "id\n" + QByteArray::number(i) + "\n");
        write(big + "Z.CSV", "id\n-1\n");
    }

    S3Explorer* show_bucket()
    {
        pick(KRVConn::S3);
        auto* s3 = dynamic_cast<S3Explorer*>(window->state.active_conn_explorer);
        EXPECT_TRUE(s3 && s3->widget);
        if (s3 && s3->widget)
            browse(*s3, local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET);
        return s3;
    }

    static bool has_control_characters(const QString& text, const QString& allowed = {})
    {
        return std::any_of(text.cbegin(), text.cend(), [&](QChar c) {
            return (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0)) && !allowed.contains(c);
        });
    }
};

}  // namespace

// A folder opened in the tree (its level lists the first 1,000 entries) is loaded as the
// folder: all its CSV files, by the same suffix rule the tree applies.
TEST_F(WindowTextsTest, AnOpenedS3FolderOfMoreThanAThousandFilesLoadsAllTheirRows)
{
    write_big_folder(1005);
    S3Explorer* s3 = show_bucket();
    ASSERT_TRUE(s3);
    ASSERT_TRUE(open_folder(*s3, "big/", "big/f0999.csv"));
    EXPECT_FALSE(index_of(*s3, "big/f1000.csv").isValid());  // the level is cut at 1,000

    click_and_preview(*s3, "big/");
    EXPECT_EQ(preview().estimated_total_rows(), 1005);
    preview().widget->ui.sampling_technique_combobox->setCurrentText("All");
    press_ok();

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(dynamic_cast<const S3ConnConf&>(*answers[0]->conn_conf).s3_keys, QStringList{"big/"});
    wait_for_reads();
    ASSERT_EQ(desk().worksheets().size(), 1u);
    const DataFrame& loaded = *desk().worksheets().back()->wsm.ws->df;
    EXPECT_EQ(loaded.row_count(), 1005);
    EXPECT_EQ(loaded.cell(1004, 0).toLongLong(), 1004);
    EXPECT_TRUE(prompts->of_kind("error").empty());
}

// A kind's note stays with its kind: another kind shown clears it, a later message is left.
TEST_F(WindowTextsTest, AKindsStatusNoteGoesWhenAnotherKindIsShown)
{
    write_big_folder(1005);
    write_big_folder(1001, "big2/");
    S3Explorer* s3 = show_bucket();
    ASSERT_TRUE(s3);
    ASSERT_TRUE(open_folder(*s3, "big/", "big/f0999.csv"));
    EXPECT_EQ(status(), "Showing the first 1,000 of 1,006 entries");

    show_sqlite();
    EXPECT_EQ(status(), "");

    // A message of the window's own after the note is not the kind's to clear.
    pick(KRVConn::S3);
    ASSERT_TRUE(open_folder(*s3, "big2/", "big2/f0999.csv"));
    ASSERT_EQ(status(), "Showing the first 1,000 of 1,002 entries");
    window->statusBar()->showMessage("Copied big/ (Paste puts it into the selected folder)");
    show_sqlite();
    EXPECT_EQ(status(), "Copied big/ (Paste puts it into the selected folder)");
}

// A control character of a key or path is written out ("\u001b") in every text of the load:
// the printed line, the status bar, the failure's box and log line, and the worksheet's name,
// tool tip and source.
TEST_F(WindowTextsTest, ControlCharactersOfKeysAndPathsAreEscapedOnTheLoadRoad)
{
    LogCapture log;
    const QString escape = QString(QChar(0x1b)) + "[31m";

    // An S3 key the node refuses.
    S3Explorer* s3 = show_bucket();
    ASSERT_TRUE(s3);
    const QString key = "sales/" + escape + "red.csv";
    key_field()->setText(key);
    Q_EMIT key_field()->textEdited(key);
    press_ok();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(has_control_characters(printed, "\n")) << printed.toStdString();
    EXPECT_TRUE(printed.contains("sales/\\u001b[31mred.csv")) << printed.toStdString();
    EXPECT_FALSE(has_control_characters(status()));
    EXPECT_FALSE(has_control_characters(window->statusBar()->toolTip()));
    wait_for_reads();
    ASSERT_EQ(prompts->of_kind("error").size(), 1u);
    const QString box = prompts->of_kind("error")[0].msg;
    EXPECT_TRUE(box.startsWith("Couldn't load s3://scout-samples/sales/\\u001b[31mred.csv:\n")) << box.toStdString();
    EXPECT_FALSE(has_control_characters(box, "\n")) << box.toStdString();
    EXPECT_TRUE(status().startsWith("Couldn't load s3://scout-samples/sales/\\u001b[31mred.csv: "));
    EXPECT_FALSE(has_control_characters(status()));
    const QStringList logged = log.texts(LogLevel::DEBUG).filter("Couldn't load");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_FALSE(has_control_characters(logged[0]));

    // A local file that loads.
    const QString path = QDir(home_dir.path()).filePath("korvane/samples/data/" + escape + "red.csv");
    write(path, "a,b\n1,2\n");
    pick(KRVConn::LOCAL_FILE);
    key_field()->setText(path);
    Q_EMIT key_field()->textEdited(path);
    press_ok();
    EXPECT_FALSE(has_control_characters(printed, "\n")) << printed.toStdString();
    EXPECT_FALSE(has_control_characters(status()));
    wait_for_reads();
    ASSERT_EQ(desk().worksheets().size(), 1u);
    const WorksheetTab& sheet = *desk().worksheets().back();
    const int at = window->tabs->indexOf(sheet.tab_widget);
    EXPECT_EQ(window->tabs->tabText(at), "\\u001b[31mred");
    EXPECT_FALSE(has_control_characters(window->tabs->tabToolTip(at)));
    EXPECT_FALSE(has_control_characters(sheet.source_label->full_text()));
    EXPECT_TRUE(sheet.source_label->full_text().contains("\\u001b[31mred.csv"));
}

// With a database form and the preview open the window still fits a screen 768 pixels high:
// the panels scroll, and the key field, Ok and the status bar stay in view.
TEST_F(WindowTextsTest, TheWindowFitsASmallScreenWithADatabaseFormAndThePreview)
{
    RelationalExplorer* sqlite = show_sqlite();
    ASSERT_TRUE(sqlite);
    sqlite->sql_query_widget->run_query_button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview().widget && preview().widget->df; }, 5000));
    ASSERT_TRUE(preview().is_visible());

    // Room for the window's frame and a panel of the desktop.
    const int room = 768 - 60;
    EXPECT_LE(window->minimumSizeHint().height(), room);
    window->resize(window->width(), room);
    QApplication::processEvents();
    EXPECT_EQ(window->height(), room);
    QPushButton* ok = tab().button_box->button(QDialogButtonBox::Ok);
    const int ok_bottom = ok->mapTo(window.get(), QPoint(0, ok->height())).y();
    EXPECT_LE(ok_bottom, window->statusBar()->geometry().top());
    EXPECT_TRUE(ok->isVisible());
    EXPECT_TRUE(key_field()->isVisible());
}

// The tool bar's Open has nothing of its own to open: it is shown disabled.
TEST_F(WindowTextsTest, TheToolBarsOpenIsShownDisabled)
{
    EXPECT_TRUE(window->action_open->isVisible());
    EXPECT_FALSE(window->action_open->isEnabled());
}
