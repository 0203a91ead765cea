// Worksheets in the application window: a load answer opens one (or an error box), and a
// worksheet's Quick Upload sends its table to the node.

#include "app/file_transfer_service.h"
#include "app/worksheet_desk.h"
#include "app/worksheet_tab.h"
#include "frame/data_frame.h"
#include "frame/thread_start.h"
#include "host_interfaces/grid_model.h"
#include "host_interfaces/grid_view.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/korvanecore/transfer_hub.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "scout_base/explore_result.h"
#include "scout_desk/explore_tab.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/wait_for.h"
#include "tests/support/waiting_fifo.h"

#include <QAction>
#include <QCoreApplication>
#include <QStatusBar>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

using namespace korvanecore;

namespace {

class WorksheetsTest : public MainWindowTest {
protected:
    // Answers the Explore tab's load with `key` as the local file, as Ok does.
    void ok_on_local_key(const QString& key)
    {
        window->state.signals.on_explore_select_key(key);
        testing::internal::CaptureStdout();
        window->explore_tab->button_box->button(QDialogButtonBox::Ok)->click();
        testing::internal::GetCapturedStdout();
    }

    WorksheetDesk& desk() { return *window->worksheets; }

    // Waits for the reads in flight to complete.
    void wait_for_reads() { ASSERT_EVENTUALLY(desk().pending_reads() == 0, 5000); }

    bool menu_visible(const QString& title) const
    {
        for (QAction* action : window->menuBar()->actions())
            if (action->text() == title && action->isVisible())
                return true;
        return false;
    }
};

}  // namespace

TEST_F(WorksheetsTest, OkOnALocalCsvOpensAWorksheetWithItsRows)
{
    ScoutMainWindow& w = open_window();
    const QString file = home_dir.path() + "/korvane/samples/data/products.csv";
    ASSERT_TRUE(QFileInfo::exists(file));

    ok_on_local_key(file);
    wait_for_reads();

    ASSERT_EQ(desk().worksheets().size(), 1u);
    WorksheetTab& ws = *desk().worksheets()[0];
    EXPECT_EQ(w.tabs->count(), 2);
    EXPECT_EQ(w.tabs->currentWidget(), ws.tab_widget);
    EXPECT_EQ(w.tabs->tabText(1), "products");
    EXPECT_EQ(ws.wsm.tab_name, "products");
    EXPECT_EQ(ws.source_label->text(), "Source: " + file);
    EXPECT_EQ(ws.row_count_label->text(), "5 rows");
    ASSERT_EQ(ws.table_view->model(), ws.table_model);
    EXPECT_EQ(ws.table_model->rowCount(), 5);
    EXPECT_EQ(ws.table_model->columnCount(), 4);
    EXPECT_EQ(ws.table_model->index(1, 1).data().toString(), "Pencil");
    EXPECT_EQ(*ws.wsm.ws->df, *DataFrame::read_csv_file(file));
    EXPECT_EQ(w.state.active_tab_id, ws.tab_id);
    EXPECT_TRUE(prompts->boxes.empty());
    // Its menu is on show while it is in front, and goes when the Explore tab comes back.
    EXPECT_TRUE(menu_visible("Worksheet"));
    w.tabs->setCurrentIndex(0);
    EXPECT_FALSE(menu_visible("Worksheet"));
    w.tabs->setCurrentIndex(1);
    EXPECT_TRUE(menu_visible("Worksheet"));
}

// A file whose first line names a column of a megabyte: the worksheet's header shows the name's
// start, while the table keeps it whole.
TEST_F(WorksheetsTest, AWorksheetShowsALongColumnNameCutAndKeepsItWhole)
{
    open_window();
    const QString file = home_dir.path() + "/korvane/samples/data/long_name.csv";
    const QString long_name(1024 * 1024, 'n');
    {
        QFile csv(file);
        ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
        csv.write("id," + long_name.toUtf8() + "\n1,a\n2,b\n");
    }

    ok_on_local_key(file);
    wait_for_reads();

    ASSERT_EQ(desk().worksheets().size(), 1u);
    WorksheetTab& ws = *desk().worksheets()[0];
    const QString shown = ws.table_view->horizontalHeader()->model()->headerData(1, Qt::Horizontal).toString();
    EXPECT_EQ(shown.size(), KRVTM::MAX_SHOWN_CHARS + 1);
    EXPECT_TRUE(shown.startsWith("nnn") && shown.endsWith(QChar(0x2026)));
    EXPECT_TRUE(ws.wsm.ws->df->column_names()[1] == long_name);
}

// A typed key finds a value near the current row of a worksheet, not one far below it.
TEST(WorksheetTabFind, ATypedKeyFindsValuesNearTheCurrentRow)
{
    const int far_row = KRVTableView::FIND_ROWS_AROUND + 800;
    std::vector<std::vector<QVariant>> rows;
    for (int row = 0; row < far_row + 100; ++row)
        rows.push_back({row, row == 100 ? "zulu" : row == far_row ? "zebra" : "item"});
    AppState app;
    WorksheetTab ws({.tab_id = 1,
                     .tab_name = "sheet",
                     .runtime_hub = &app,
                     .df = std::make_shared<DataFrame>(QStringList{"id", "name"}, std::move(rows)),
                     .source = "test"});
    ws.tab_widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ws.tab_widget));
    ws.table_view->setFocus();
    ws.table_view->setCurrentIndex(ws.table_model->index(0, 1));

    QTest::keyClicks(ws.table_view, "ze");
    EXPECT_EQ(ws.table_view->currentIndex().row(), 100) << "\"z\" finds zulu; \"ze\" looks no further than its rows";
}

TEST_F(WorksheetsTest, SourcesThatCannotBeReadShowAnErrorBoxAndNoWorksheet)
{
    open_window();
    const QString missing = home_dir.path() + "/korvane/samples/data/gone.csv";
    // Not regular files: refused at once, never opened for reading.
    const WaitingFifo fifo(home_dir.path() + "/korvane/samples/data/fifo.csv");
    ASSERT_TRUE(fifo.made());
    const QString zero = home_dir.path() + "/korvane/samples/data/zero.csv";
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    // An empty key field is refused by Ok itself: nothing is answered or read.
    const struct {
        QString key;
        QString message;
        std::optional<QString> title;
    } cases[] = {
        {missing, "Couldn't load " + missing + ":\nthe file does not exist", "Load failed"},
        {fifo.path(), "Couldn't load " + fifo.path() + ":\nit is a FIFO, not a regular file", "Load failed"},
        {zero, "Couldn't load " + zero + ":\nit is a character device, not a regular file", "Load failed"},
        {"", "Nothing is chosen to load: select a file in the tree or type its path.", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        prompts->boxes.clear();

        ok_on_local_key(c.key);
        const bool read = QTest::qWaitFor([&] { return desk().pending_reads() == 0; }, 2000);
        if (!read) {
            // A read that waits is stopped and let go, so that the failure ends.
            desk().stop_reads();
            fifo.let_go([&] {
                QCoreApplication::processEvents();
                return desk().pending_reads() == 0;
            });
        }
        ASSERT_TRUE(read) << "not answered at once";

        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, "error");
        EXPECT_EQ(prompts->boxes[0].msg, c.message);
        EXPECT_EQ(prompts->boxes[0].title, c.title);
        EXPECT_TRUE(desk().worksheets().empty());
        EXPECT_EQ(window->tabs->count(), 1);
    }
}

// The reason of a failed load names the file too: its control characters are written out there
// as in the name before it, in the box and on the status line, where a line feed splits no line
// and reads as no space.
TEST_F(WorksheetsTest, AFailuresReasonIsWrittenOutAsTheNameIs)
{
    open_window();
    const QString path = home_dir.path() + "/korvane/samples/data/line\nfeed.csv";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a,b\n1,2\n3,4,5\n");
    file.close();
    const QString shown = FilePathUtil::printable(path);
    ASSERT_NE(shown, path);

    ok_on_local_key(path);
    wait_for_reads();

    ASSERT_EQ(prompts->boxes.size(), 1u);
    const QString box = prompts->boxes[0].msg;
    const QString box_head = "Couldn't load " + shown + ":\n";
    ASSERT_TRUE(box.startsWith(box_head)) << box.toStdString();
    const QString reason = box.mid(box_head.size());
    EXPECT_TRUE(reason.contains(shown)) << box.toStdString();
    EXPECT_FALSE(reason.contains('\n')) << box.toStdString();
    EXPECT_EQ(status().toStdString(), ("Couldn't load " + shown + ": " + reason).toStdString());
}

TEST_F(WorksheetsTest, ANodeFileAnswerIsReadThroughTheLocalTestNode)
{
    ScoutMainWindow& w = open_window();
    auto conf = std::make_shared<NodeFileConnConf>(node_root() + "/data/sales.csv");
    conf->sampling_method = "Bottom";
    conf->sample_size = 4;
    conf->sample_size_app = 3;

    desk().open(ExploreResult({.conn_conf = conf, .node = w.local_node, .eng_conf = std::make_shared<PandasEngConf>()}));
    wait_for_reads();

    ASSERT_EQ(desk().worksheets().size(), 1u);
    const WorksheetTab& ws = *desk().worksheets()[0];
    EXPECT_EQ(ws.wsm.tab_name, "sales");
    EXPECT_EQ(ws.row_count_label->text(), "3 rows");
    ASSERT_EQ(ws.wsm.ws->df->row_count(), 3);
    EXPECT_EQ(ws.wsm.ws->df->cell(0, 0).toLongLong(), 1008);
    EXPECT_EQ(ws.wsm.ws->df->cell(2, 0).toLongLong(), 1010);

    // A cancelled answer opens nothing.
    desk().open(ExploreResult({.cancelled = true}));
    EXPECT_EQ(desk().pending_reads(), 0);
    EXPECT_EQ(desk().worksheets().size(), 1u);
}

TEST_F(WorksheetsTest, AnS3AnswerIsReadFromTheLocalTestNodesBucket)
{
    ScoutMainWindow& w = open_window();
    const struct {
        const char* name;
        QString secret;
        qint64 rows;  // 0: an error box
    } cases[] = {
        {"the node's key pair", local_node::LOCAL_TEST_NODE_SECRET_ACCESS_KEY, 5},
        {"a wrong secret", "wrong", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->boxes.clear();
        auto conf = std::make_shared<S3ConnConf>(S3ConnConf::Args{.sampling_method = "Top",
                                                                  .sample_size = 10,
                                                                  .aws_access_key_id = local_node::LOCAL_TEST_NODE_ACCESS_KEY_ID,
                                                                  .aws_secret_access_key = c.secret,
                                                                  .s3_bucket = local_node::LOCAL_TEST_NODE_SAMPLE_BUCKET,
                                                                  .s3_keys = QStringList{"customers/customers.csv"}});
        const size_t before = desk().worksheets().size();

        desk().open(ExploreResult({.conn_conf = conf, .node = w.local_node, .eng_conf = std::make_shared<PandasEngConf>()}));
        wait_for_reads();

        if (c.rows) {
            ASSERT_EQ(desk().worksheets().size(), before + 1);
            const WorksheetTab& ws = *desk().worksheets().back();
            EXPECT_EQ(ws.wsm.tab_name, "customers");
            EXPECT_EQ(ws.source, "s3://scout-samples/customers/customers.csv");
            EXPECT_EQ(ws.wsm.ws->df->row_count(), c.rows);
            EXPECT_TRUE(prompts->boxes.empty());
        } else {
            EXPECT_EQ(desk().worksheets().size(), before);
            ASSERT_EQ(prompts->boxes.size(), 1u);
            EXPECT_TRUE(prompts->boxes[0].msg.startsWith("Couldn't load s3://scout-samples/customers/customers.csv:\nAccess denied"))
                << prompts->boxes[0].msg.toStdString();
            EXPECT_FALSE(prompts->boxes[0].msg.contains("wrong"));
        }
    }
}

TEST_F(WorksheetsTest, QuickUploadSendsTheWorksheetsTable)
{
    ScoutMainWindow& w = open_window();
    QTemporaryDir temp;
    ScopedTempFolder temp_folder(temp.path());
    std::vector<std::shared_ptr<FileTransferDef>> requests;
    Subscription sub = w.state.signals.connect_to_on_file_transfer_request(
        [&](std::shared_ptr<FileTransferDef> def) { requests.push_back(def); });
    const QString file = home_dir.path() + "/korvane/samples/data/weather.csv";
    ok_on_local_key(file);
    wait_for_reads();
    ASSERT_EQ(desk().worksheets().size(), 1u);
    WorksheetTab& ws = *desk().worksheets()[0];
    QAction* upload = ws._find_action(WorksheetTab::ACTION_NAME_QUICK_UPLOAD);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->text(), "Quick Upload");
    ASSERT_TRUE(ws.menu("worksheet_menu"));
    EXPECT_TRUE(ws.menu("worksheet_menu")->actions().contains(upload));

    upload->trigger();

    // The file is written off the user-interface thread, and the status bar says so at once.
    const qint64 rows = ws.wsm.ws->df->row_count();
    EXPECT_EQ(w.statusBar()->currentMessage(),
              QStringLiteral("Quick upload: writing weather.csv (%1 rows)\u2026").arg(rows));
    ASSERT_EVENTUALLY(requests.size() == 1u, 5000);
    const QString csv = requests[0]->source_path_list.value(0);
    EXPECT_EQ(QFileInfo(csv).fileName(), "weather.csv");
    EXPECT_TRUE(csv.startsWith(temp.path() + "/"));
    QFile written(csv);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(*DataFrame::from_csv_bytes(written.readAll()), *ws.wsm.ws->df);
    EXPECT_EQ(requests[0]->target_node, w.local_node);
    EXPECT_EQ(requests[0]->target_dir_path, "/home/ubuntu/uploads");

    // The application's transfer service carries it into the node's uploads folder.
    const QString arrived = node_root() + "/uploads/weather.csv";
    ASSERT_EVENTUALLY(QFileInfo::exists(arrived) && w.transfer_service->idle(), 5000);
    QFile node_file(arrived);
    ASSERT_TRUE(node_file.open(QIODevice::ReadOnly));
    EXPECT_EQ(*DataFrame::from_csv_bytes(node_file.readAll()), *ws.wsm.ws->df);
    EXPECT_TRUE(prompts->boxes.empty());

    // Once the transfer has ended (and this test dropped its own copy of the request), nothing
    // is left in the temporary folder.
    requests.clear();
    EXPECT_TRUE(QDir(temp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(", ").toStdString();
}

TEST_F(WorksheetsTest, QuickUploadFailuresAreShownNotThrown)
{
    ScoutMainWindow& w = open_window();
    ok_on_local_key(home_dir.path() + "/korvane/samples/data/products.csv");
    wait_for_reads();
    ASSERT_EQ(desk().worksheets().size(), 1u);
    WorksheetTab& ws = *desk().worksheets()[0];
    std::vector<std::shared_ptr<FileTransferDef>> requests;
    Subscription sub = w.state.signals.connect_to_on_file_transfer_request(
        [&](std::shared_ptr<FileTransferDef> def) { requests.push_back(def); });
    {
        SCOPED_TRACE("temporary folder gone");
        ScopedTempFolder gone(home_dir.path() + "/no-such-folder");
        ws._find_action(WorksheetTab::ACTION_NAME_QUICK_UPLOAD)->trigger();
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].kind, "error");
        EXPECT_TRUE(prompts->boxes[0].msg.startsWith("Quick upload of products failed:\nCannot make a folder for the upload in "))
            << prompts->boxes[0].msg.toStdString();
    }
    {
        SCOPED_TRACE("no ready node: the node question");
        prompts->boxes.clear();
        w.state.set_current_ready_node(nullptr);
        prompts->answers = {QMessageBox::No};
        ws._find_action(WorksheetTab::ACTION_NAME_QUICK_UPLOAD)->trigger();
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].title, "Cloud node needed");
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(WorksheetsTest, WorksheetsCloseButTheExploreTabStays)
{
    ScoutMainWindow& w = open_window();
    ok_on_local_key(home_dir.path() + "/korvane/samples/data/products.csv");
    ok_on_local_key(home_dir.path() + "/korvane/samples/data/weather.csv");
    wait_for_reads();
    ASSERT_EQ(w.tabs->count(), 3);

    desk().close(0);  // the Explore tab is not a worksheet
    EXPECT_EQ(w.tabs->count(), 3);
    Q_EMIT w.tabs->tabCloseRequested(1);
    ASSERT_EQ(w.tabs->count(), 2);
    ASSERT_EQ(desk().worksheets().size(), 1u);
    EXPECT_EQ(desk().worksheets()[0]->tab_name, w.tabs->tabText(1));
    EXPECT_EQ(w.tabs->widget(0), w.explore_tab->tab_widget);
}

TEST_F(WorksheetsTest, ALargeTableGoesIntoTheViewAPartPerTurnOfTheEventLoop)
{
    // One part more than fits at once, and a short last part.
    const int rows = 2 * WorksheetTab::ROWS_PER_TURN + 7;
    QByteArray csv = "n\n";
    csv.reserve(rows * 8);
    for (int row = 0; row < rows; ++row)
        csv += QByteArray::number(row) + '\n';
    AppState app;
    WorksheetTab ws({.tab_id = 1, .tab_name = "large", .runtime_hub = &app, .df = DataFrame::from_csv_bytes(csv),
                     .source = "large.csv"});
    // The count names every row at once; the view takes the first part before the loop turns.
    EXPECT_EQ(ws.row_count_label->text(), QLocale(QLocale::English).toString(rows) + " rows");
    EXPECT_EQ(ws.table_model->rowCount(), WorksheetTab::ROWS_PER_TURN);
    ASSERT_EVENTUALLY(ws.table_model->rowCount() == rows, 5000);
    EXPECT_EQ(ws.table_model->rows_not_shown(), 0);
    EXPECT_EQ(ws.table_view->verticalHeader()->count(), rows);
    EXPECT_EQ(ws.table_model->index(rows - 1, 0).data().toLongLong(), rows - 1);
    // A closed worksheet stops adding rows (nothing is left to be called).
    auto closed = std::make_unique<WorksheetTab>(WorksheetTab::Args{
        .tab_id = 2, .tab_name = "closed", .runtime_hub = &app, .df = DataFrame::from_csv_bytes(csv), .source = "x"});
    closed.reset();
    QCoreApplication::processEvents();
}

// A thread the system refuses never ends the application: the load's reader goes on with the
// threads that started, and a load whose own thread cannot start answers with the sentence. The
// file is large enough to be read on several threads (a local file and a node file alike).
TEST_F(WorksheetsTest, AThreadThatCannotStartLeavesRowsOrTheSentenceNeverAnAbort)
{
    ScoutMainWindow& w = open_window();
    QByteArray text = "id,name,value\n";
    for (int i = 0; i < 200'000; ++i)
        text += QByteArray::number(i) + ",\"name " + QByteArray::number(i) + ", quoted\"," + QByteArray::number(i % 97) + "\n";
    // The local tree's walk to its folder starts threads of its own: it ends first.
    int idle = 0;
    for (int waited = 0; idle < 10 && waited < 400; ++waited) {
        QTest::qWait(20);
        idle = w.state.thread_manager->running_count() == 0 ? idle + 1 : 0;
    }
    ASSERT_EQ(idle, 10);
    const QTemporaryDir elsewhere;  // no tree on show lists it again
    const QString local = elsewhere.filePath("wide.csv");
    for (const QString& path : {local, node_root() + "/data/wide.csv"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(text), text.size());
    }
    const struct {
        const char* name;
        bool on_node;
        int first;  // the starts refused (ThreadStart), counted from the load's own thread
        int last;
        bool rows;  // else the sentence
    } cases[] = {
        {"local: the reader's third thread refused, and every one after", false, 3, 1000, true},
        {"local: the reader's second thread refused, and every one after", false, 2, 1000, true},
        {"local: only the reader's second thread refused", false, 2, 2, true},
        {"node: the reader's second thread refused, and every one after", true, 2, 1000, true},
        {"local: the load's own thread refused", false, 1, 1000, false},
        {"node: the load's own thread refused", true, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->boxes.clear();
        std::shared_ptr<ConnConf> conf;
        if (c.on_node)
            conf = std::make_shared<NodeFileConnConf>(node_root() + "/data/wide.csv");
        else
            conf = std::make_shared<LocalFileConnConf>(local);
        conf->sampling_method = "ALL";
        const size_t before = desk().worksheets().size();
        {
            const ThreadStart::Refusal refusal(c.first, c.last);
            ASSERT_TRUE(desk().open(ExploreResult(
                {.conn_conf = conf, .node = w.local_node, .eng_conf = std::make_shared<PandasEngConf>()})));
            wait_for_reads();
            EXPECT_GE(refusal.starts(), c.rows ? 2 : 1);
        }
        QStringList load_boxes;
        for (const auto& box : prompts->boxes)
            if (box.msg.startsWith("Couldn't load "))
                load_boxes << box.msg;
        if (c.rows) {
            ASSERT_EQ(desk().worksheets().size(), before + 1);
            const WorksheetTab& ws = *desk().worksheets().back();
            ASSERT_EQ(ws.wsm.ws->df->row_count(), 200'000);
            EXPECT_EQ(ws.wsm.ws->df->cell(199'999, 1).toString(), "name 199999, quoted");
            EXPECT_TRUE(load_boxes.empty()) << load_boxes.join('\n').toStdString();
        } else {
            EXPECT_EQ(desk().worksheets().size(), before);
            const QString source = c.on_node ? node_root() + "/data/wide.csv" : local;
            EXPECT_EQ(load_boxes, QStringList("Couldn't load " + source + ":\nThere is not enough memory to read " +
                                              source + ": ask for fewer rows"));
        }
    }
}
