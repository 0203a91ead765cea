// The Explore menu's file operations through the application window on a fresh local test
// node: a sample CSV copied from Local Files and pasted into a node folder shows up in the
// listed folder, and pasting it again asks before replacing it; download, upload and scripts
// reach this machine's folders and the node; quitting during a transfer asks, counting what it
// writes while the question is open and saying how it ended when it ends meanwhile, and the
// window destroyed during a long one returns at once saying what was copied, also when the
// transfer is blocked in a flush that does not return.

#include "app/file_transfer_service.h"
#include "app/local_disk_location.h"
#include "disk_scout/local_file_explorer.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "remote_scout/node_file_explorer.h"
#include "scout_desk/explore_list_widget.h"
#include "scout_desk/explore_tab.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_permission_checks.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/wait_for.h"

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QSemaphore>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

using namespace korvanecore;

namespace {

// The local disk, whose look-ups wait for a permit while `hold` is set.
class HeldLocalDisk : public LocalDiskLocation {
public:
    LocatedPath locate(const ConnConf& conf, const std::shared_ptr<CloudNode>& node, const QString& path) const override
    {
        ++lookups;
        if (hold)
            permits.acquire();
        return LocalDiskLocation::locate(conf, node, path);
    }
    void release()
    {
        hold = false;
        permits.release(100);
    }

    mutable std::atomic<int> lookups{0};
    mutable QSemaphore permits;
    std::atomic<bool> hold{true};
};

// A transfer's flush that waits until released, as one on a file system that does not answer;
// released, it answers with `error` (0: success).
struct BlockedFlush {
    static int flush(int)
    {
        std::unique_lock lock(mutex);
        ++entered;
        released_cv.wait(lock, [] { return released; });
        if (error == 0)
            return 0;
        errno = error;
        return -1;
    }
    static void reset(int answer)
    {
        std::lock_guard lock(mutex);
        released = false;
        entered = 0;
        error = answer;
    }
    static void release()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        released_cv.notify_all();
    }
    static bool was_entered()
    {
        std::lock_guard lock(mutex);
        return entered > 0;
    }

    static inline std::mutex mutex;
    static inline std::condition_variable released_cv;
    static inline bool released = false;
    static inline int entered = 0;
    static inline int error = 0;
};

class FileOpsWindowRoadTest : public MainWindowTest {
protected:
    // The window, its transfers flushing through BlockedFlush.
    ScoutMainWindow& open_window_with_blocked_flush(int answer)
    {
        BlockedFlush::reset(answer);
        window = std::make_unique<ScoutMainWindow>(
            ScoutMainWindowArgs{.node_root = node_root(), .transfer_flush = &BlockedFlush::flush});
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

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

    // Asks for an upload of `files` files of `size` bytes each into the node's uploads folder;
    // returns the folder they go to. Sparse: they cost nothing until copied.
    QString request_long_upload(int files, qint64 size)
    {
        const QString big = home_dir.path() + "/big";
        EXPECT_TRUE(QDir().mkpath(big));
        for (int i = 0; i < files; ++i) {
            QFile file(big + QStringLiteral("/f%1.bin").arg(i, 2, 10, QChar('0')));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        }
        window->state.signals.on_file_transfer_request(std::make_shared<FileTransferDef>(FileTransferDef{
            .source_conn_conf = std::make_shared<LocalFileConnConf>(),
            .source_node = nullptr,
            .target_conn_conf = std::make_shared<NodeFileConnConf>(),
            .target_node = window->local_node,
            .source_path_list = {big},
            .target_dir_path = "/home/ubuntu/uploads",
            .source_path_to_cut = home_dir.path(),
        }));
        return node_root() + "/uploads/big";
    }
};

}  // namespace

TEST_F(FileOpsWindowRoadTest, ACsvCopiedFromLocalFilesAndPastedIntoANodeFolderAppearsThereAndAPasteAgainAsks)
{
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    auto* local = dynamic_cast<LocalFileExplorer*>(w.state.active_conn_explorer);
    ASSERT_NE(local, nullptr);
    const QString sample = home_dir.path() + "/korvane/samples/data/products.csv";
    click(local->navigate_tree_view, sample);
    ASSERT_TRUE(local->selected_tree_element);
    trigger(tab, "copy");
    EXPECT_EQ(status(), "Copied " + sample + " (Paste puts it into the selected folder)");

    NodeFileExplorer& node_files = show_node_files(tab);
    QTreeView* tree = node_files.navigate_tree_view;
    const QString data = node_root() + "/data";
    click(tree, data);
    tree->expand(index_of(tree, data));
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(tree, data + "/sales.csv").isValid(); }, 5000));
    CapturedStdout output;
    trigger(tab, "paste");
    const bool finished = wait_for_status("Transfer finished");
    const QString printed = output.read();
    ASSERT_TRUE(finished) << status().toStdString();
    EXPECT_EQ(status(), "Transfer finished: 1 file (" + QString::number(QFileInfo(sample).size()) + " B) copied to " + data);
    EXPECT_EQ(printed, status() + "\n");
    EXPECT_TRUE(prompts->of_kind("choice").empty()) << "nothing was replaced";

    // The folder on show is listed again: the file is there without Reload.
    ASSERT_TRUE(QTest::qWaitFor([&] { return index_of(tree, data + "/products.csv").isValid(); }, 5000));
    QFile copied(data + "/products.csv");
    QFile original(sample);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    const QByteArray content = original.readAll();
    EXPECT_EQ(copied.readAll(), content);
    EXPECT_TRUE(prompts->of_kind("error").empty());

    // Pasting it again would replace it: asked, and Cancel (the default) keeps the node's file.
    {
        QFile changed(data + "/products.csv");
        ASSERT_TRUE(changed.open(QIODevice::WriteOnly));
        changed.write("edited on the node\n");
    }
    click(tree, data);
    CapturedStdout again;
    trigger(tab, "paste");
    const bool cancelled = wait_for_status("Transfer cancelled");
    again.read();
    ASSERT_TRUE(cancelled) << status().toStdString();
    const auto questions = prompts->of_kind("choice");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].msg, "1 file in " + data + " would be replaced:\n  products.csv\n\nReplace it?");
    EXPECT_EQ(status(), "Transfer cancelled: nothing was copied to " + data + " (1 file there would have been replaced)");
    QFile kept(data + "/products.csv");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "edited on the node\n");
}

TEST_F(FileOpsWindowRoadTest, AFolderThatCannotBeEnteredInsideACopiedFolderGetsAnErrorNamingIt)
{
    const QString proj = home_dir.path() + "/korvane/samples/data/proj";
    const QString locked = proj + "/locked";
    for (const QString& file : {proj + "/a.csv", locked + "/hidden.csv"}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("id\n1\n");
    }
    ScoutMainWindow& w = open_window();
    ExploreTab& tab = *w.explore_tab;
    auto* local = dynamic_cast<LocalFileExplorer*>(w.state.active_conn_explorer);
    ASSERT_NE(local, nullptr);
    click(local->navigate_tree_view, proj);
    trigger(tab, "copy");
    NodeFileExplorer& node_files = show_node_files(tab);
    click(node_files.navigate_tree_view, node_root() + "/data");

    // Its names can be listed, its entries not examined.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const auto restore = qScopeGuard([&] { QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    bool failed = false;
    {
        ScopedPermissionChecks permissions_apply;  // the transfer's thread starts with them too
        trigger(tab, "paste");
        failed = wait_for_status("Transfer failed");
    }
    ASSERT_TRUE(failed) << status().toStdString();

    const auto errors = prompts->of_kind("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg, "Cannot copy " + proj + ": the folder " + locked + " cannot be entered");
    EXPECT_EQ(errors[0].details, "Permission denied");
    EXPECT_EQ(errors[0].title, "Transfer failed");
    EXPECT_FALSE(QFileInfo::exists(node_root() + "/data/proj")) << "nothing was copied";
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

TEST_F(FileOpsWindowRoadTest, QuittingWhileATransferRunsAsksFirst)
{
    ScoutMainWindow& w = open_window();
    const QString in = home_dir.path() + "/in";
    const QString out = home_dir.path() + "/out";
    ASSERT_TRUE(QDir().mkpath(in));
    {
        QFile file(in + "/a.csv");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a\n");
    }

    // Nothing runs: the window closes unasked.
    EXPECT_TRUE(w.running_work().isEmpty());

    auto held = std::make_shared<HeldLocalDisk>();
    // Released however the test ends: a held transfer would keep the window from closing.
    const auto release_at_end = qScopeGuard([held] { held->release(); });
    w.transfer_service->add_location(held);
    w.state.signals.on_file_transfer_request(std::make_shared<FileTransferDef>(FileTransferDef{
        .source_conn_conf = std::make_shared<LocalFileConnConf>(),
        .source_node = nullptr,
        .target_conn_conf = std::make_shared<LocalFileConnConf>(),
        .target_node = nullptr,
        .source_path_list = {in + "/a.csv"},
        .target_dir_path = out,
        .source_path_to_cut = in,
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->lookups > 0; }, 5000));

    // Keep working (the default) keeps the window and the transfer.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    auto questions = prompts->of_kind("choice");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Quit?");
    EXPECT_EQ(questions[0].msg, "A transfer to " + out + " is running\n\nQuitting stops it now.");
    EXPECT_EQ(questions[0].choices, QStringList({"Quit", "Keep working"}));
    EXPECT_EQ(questions[0].default_choice, "Keep working");
    EXPECT_FALSE(w.transfer_service->idle());

    // A script that runs as well is named too, with the control characters of its name written out.
    ScopedDialogs dialogs;
    const QString script = node_root() + "/scripts/wait\x1b[2J\na-little.sh";
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("sleep 1\n");
    }
    NodeFileExplorer& node_files = show_node_files(*w.explore_tab);
    QTreeView* tree = node_files.navigate_tree_view;
    click(tree, node_root() + "/scripts");
    tree->expand(index_of(tree, node_root() + "/scripts"));
    click(tree, script);
    dialogs->item_answers.push_back({.text = "No", .ok = true});
    {
        LogCapture log;
        trigger(*w.explore_tab, "run_script");
        // The debug line naming the script is one line, its control characters written out.
        const QStringList lines = log.texts(korvanecore::LogLevel::DEBUG);
        ASSERT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& t) { return t.contains("a-little.sh"); }));
        for (const QString& text : lines) {
            if (text.contains("a-little.sh")) {
                EXPECT_FALSE(text.contains(QChar(0x1b)) || text.contains('\n')) << text.toStdString();
            }
        }
    }
    ASSERT_TRUE(w.explore_tab->run_script_thread);
    EXPECT_FALSE(w.close());
    questions = prompts->of_kind("choice");
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].msg, "A transfer to " + out + " is running\nA script is running: " +
                                    korvanecore::FilePathUtil::printable(script) + "\n\nQuitting stops them now.");
    EXPECT_FALSE(questions[1].msg.contains(QChar(0x1b)));

    // Quit closes it.
    prompts->choice_answers = {"Quit"};
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    held->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.transfer_service->idle() && !w.explore_tab->run_script_thread; }, 10000));
    EXPECT_TRUE(w.running_work().isEmpty());
}

TEST_F(FileOpsWindowRoadTest, TheWindowDestroyedDuringALongTransferReturnsAtOnceSayingWhatWasCopied)
{
    open_window();
    // Files large enough that the copy is far from its end when the window goes (sparse: they
    // cost nothing until copied).
    constexpr int FILES = 64;
    constexpr qint64 SIZE = 32 * 1024 * 1024;
    const QString target = request_long_upload(FILES, SIZE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(target + "/f00.bin"); }, 10000));

    CapturedStdout output;
    QElapsedTimer timer;
    timer.start();
    window.reset();
    const qint64 elapsed = timer.elapsed();
    const QString printed = output.read();

    EXPECT_LT(elapsed, 2000);
    QStringList copied;
    QDirIterator it(target, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        copied << file.fileName();
        EXPECT_EQ(file.size(), SIZE) << "no half-written file: " << file.fileName().toStdString();
    }
    ASSERT_FALSE(copied.isEmpty());
    ASSERT_LT(copied.size(), FILES) << "the transfer was stopped before its end";
    for (const QString& name : copied)
        EXPECT_TRUE(QRegularExpression("^f\\d\\d\\.bin$").match(name).hasMatch()) << name.toStdString();
    const QString line = QStringLiteral("Transfer stopped: %1 of %2 files").arg(copied.size()).arg(FILES);
    EXPECT_TRUE(printed.startsWith(line)) << printed.toStdString();
    EXPECT_TRUE(printed.contains("copied to " + node_root() + "/uploads before the transfer was stopped"))
        << printed.toStdString();
}

TEST_F(FileOpsWindowRoadTest, TheQuitQuestionCountsTheFilesWrittenAsTheProgressBarDoesWhileItIsOpen)
{
    ScoutMainWindow& w = open_window();
    constexpr int FILES = 64;
    request_long_upload(FILES, 16 * 1024 * 1024);
    QProgressBar* bar = w.transfer_service->progress_bar();
    // The files the bar counts, once the copy has begun; -1 before.
    const auto bar_count = [bar] {
        const auto match = QRegularExpression("^(\\d+) of 64 files").match(bar->format());
        return bar->isVisible() && match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    const auto question_of = [](int written) {
        return QStringLiteral("A transfer to /home/ubuntu/uploads is running (%1 of %2 files copied)\n\nQuitting stops it "
                              "now.")
            .arg(written)
            .arg(FILES);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar_count() >= 0; }, 10000)) << bar->format().toStdString();

    // While the question is open the copy goes on: its text follows the bar.
    const int when_asked = bar_count();
    std::optional<QString> followed;
    int counted = -1;
    prompts->while_choosing = [&] {
        if (!QTest::qWaitFor([&] { return bar_count() > when_asked; }, 10000))
            return;
        counted = bar_count();
        const RecordedBox& question = prompts->boxes.back();
        if (question.current_msg)
            followed = question.current_msg();
    };
    EXPECT_FALSE(w.close());  // Keep working, the default

    const auto questions = prompts->of_kind("choice");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].msg, question_of(when_asked));
    ASSERT_GT(counted, when_asked) << "the copy went on while the question was open";
    EXPECT_EQ(followed, question_of(counted));
}

TEST_F(FileOpsWindowRoadTest, AQuitQuestionOpenWhenTheTransferEndsSaysHowItEnded)
{
    const struct {
        const char* name;
        int flush_error;
        QString line;
    } cases[] = {
        {"finished", 0, "A transfer to /home/ubuntu/uploads finished (1,200 of 1,200 files copied)"},
        {"failed", EIO, "A transfer to /home/ubuntu/uploads failed (0 of 1,200 files copied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts->boxes.clear();
        ScoutMainWindow& w = open_window_with_blocked_flush(c.flush_error);
        QDir(node_root() + "/uploads/big").removeRecursively();  // the case before wrote there
        // Released however the test ends: the transfer would keep the window from closing.
        const auto release_at_end = qScopeGuard([] { BlockedFlush::release(); });
        request_long_upload(1200, 1);
        ASSERT_EVENTUALLY(BlockedFlush::was_entered(), 10000);  // the first files are written

        std::optional<QString> followed;
        prompts->while_choosing = [&] {
            BlockedFlush::release();
            if (!QTest::qWaitFor([&] { return w.transfer_service->idle(); }, 10000))
                return;
            QTest::qWait(20);
            const RecordedBox& question = prompts->boxes.back();
            if (question.current_msg)
                followed = question.current_msg();
        };
        EXPECT_FALSE(w.close());  // Keep working, the default
        prompts->while_choosing = {};

        const auto questions = prompts->of_kind("choice");
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_TRUE(QRegularExpression("^A transfer to /home/ubuntu/uploads is running \\(\\d+ of 1200 files copied\\)"
                                       "\n\nQuitting stops it now\\.$")
                        .match(questions[0].msg)
                        .hasMatch())
            << questions[0].msg.toStdString();
        // Nothing runs any more: nothing is said to be stopped by quitting.
        ASSERT_TRUE(followed.has_value()) << "the transfer did not end while the question was open";
        EXPECT_EQ(followed->toStdString(), c.line.toStdString());
        window.reset();
    }
}

// A flush that never returns (a file system that does not answer) holds the transfer's worker
// where no stop reaches it: quitting leaves it, within the same bound as the other threads, and
// the process then ends without its exit handlers. What it had written stays under temporary
// names.
TEST_F(FileOpsWindowRoadTest, QuittingDuringATransferBlockedInItsFlushEndsWithinTheBound)
{
    ScoutMainWindow& w = open_window_with_blocked_flush(0);
    std::mutex release_mutex;
    std::condition_variable release_cv;
    bool test_done = false;
    // Without a bound the close would wait until this releases the flush.
    std::thread releaser([&] {
        std::unique_lock lock(release_mutex);
        release_cv.wait_for(lock, std::chrono::seconds(3), [&] { return test_done; });
        BlockedFlush::release();
    });
    const auto release_at_end = qScopeGuard([&] {
        {
            std::lock_guard lock(release_mutex);
            test_done = true;
        }
        release_cv.notify_all();
        releaser.join();
    });
    const QString target = request_long_upload(3, 1);
    ASSERT_EVENTUALLY(BlockedFlush::was_entered(), 10000);

    prompts->choice_answers = {"Quit"};
    const int left_before = ThreadManager::left_running();
    CapturedStdout output;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(w.close());
    window.reset();
    const qint64 elapsed = clock.elapsed();
    const QString printed = output.read();

    EXPECT_LT(elapsed, ScoutMainWindow::QUIT_WAIT.count() + 500) << "quitting waited for the blocked flush";
    EXPECT_EQ(ThreadManager::left_running(), left_before + 1) << "the blocked worker is not left to end with the process";
    EXPECT_TRUE(QRegularExpression("^Transfer stopped: 3 of 3 files written to /home/ubuntu/uploads when the transfer "
                                   "stopped answering; it was left unfinished, and the files it had not put in place "
                                   "stay there as hidden \\.scout-transfer-\\*\\.part files\n$")
                    .match(printed)
                    .hasMatch())
        << printed.toStdString();
    const QStringList left = QDir(target).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.size(), 3) << left.join(", ").toStdString();
    for (const QString& name : left)
        EXPECT_TRUE(name.startsWith(".scout-transfer-") && name.endsWith(".part")) << name.toStdString();

    // Released, the left worker ends reaching nothing of the window that went.
    BlockedFlush::release();
    ASSERT_EVENTUALLY(QFileInfo::exists(target + "/f02.bin"), 5000);
    QTest::qWait(50);
}
