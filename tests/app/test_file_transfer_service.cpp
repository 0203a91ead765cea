// The transfer service: requests run off the user-interface thread, one after the other, and
// their results reach the status bar, standard output and, for a failure, an error box; a
// transfer that would replace files asks first.

#include "app/file_transfer_service.h"
#include "app/local_disk_location.h"
#include "fast_send/cloud_node_quick_upload.h"
#include "frame/data_frame.h"
#include "host_interfaces/page_base.h"
#include "tests/app/transfer_fixture.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/scoped_permission_checks.h"
#include "tests/support/test_app_state.h"
#include "tests/support/wait_for.h"

#include <QApplication>
#include <QProgressBar>
#include <QSemaphore>
#include <QStatusBar>
#include <QThread>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace korvanecore;

namespace {

// The local disk, noting the thread of every look-up; the first look-ups wait for a permit
// while `hold` is set.
class WatchedLocalDisk : public LocalDiskLocation {
public:
    // Each call records its thread under the lock before it may block, so lookups() also counts a
    // look-up that is still waiting for a permit. Tests rely on this when they wait for lookups()
    // to reach 1 to know a transfer has reached its look-ups. Only then does the call take a
    // permit, if hold is set, and ask the real local disk.
    LocatedPath locate(const ConnConf& conf, const std::shared_ptr<CloudNode>& node, const QString& path) const override
    {
        {
            // The worker thread appends here while the test thread reads the vector through
            // lookups() or by taking the mutex itself, so every access holds this lock.
            std::lock_guard lock(mutex);
            threads.push_back(QThread::currentThread());
        }
        // hold is read once per call: a look-up that has already passed this point runs through
        // even if hold is set later. Permits left over from an earlier release stay in the
        // semaphore and let later held calls pass at once.
        if (hold)
            permits.acquire();
        return LocalDiskLocation::locate(conf, node, path);
    }

    // Counts look-ups begun so far, on any thread, including those still held.
    size_t lookups() const
    {
        std::lock_guard lock(mutex);
        return threads.size();
    }

    // These are mutable because locate is const; the mutex guards only threads.
    mutable std::mutex mutex;
    mutable std::vector<QThread*> threads;
    // Released in bulk, 100 at a time, by the tests and TearDown, which frees every look-up that
    // is held at that moment.
    mutable QSemaphore permits;
    // Atomic because the test thread sets and clears it while a worker thread reads it inside
    // locate.
    std::atomic<bool> hold{false};
};

class FileTransferServiceTest : public TransferFixture {
protected:
    // Every outcome the service reports is appended to outcomes. Tests watch that vector, not the
    // status bar, to know that a transfer has ended.
    void SetUp() override
    {
        TransferFixture::SetUp();
        service = std::make_unique<FileTransferService>(&window);
        service->add_location(watched);
        service->on_transfer_finished = [this](const FileTransferOutcome& outcome) { outcomes.push_back(outcome); };
    }
    // hold is cleared and permits released before the reset. Destroying the service waits for the
    // transfer that is running, so a look-up still held on a permit would block the reset forever.
    void TearDown() override
    {
        watched->hold = false;
        watched->permits.release(100);
        service.reset();
    }

    // Copies the definition into the shared pointer that request takes.
    std::shared_ptr<FileTransferDef> request_of(FileTransferDef def) { return std::make_shared<FileTransferDef>(def); }
    // Runs the event loop until a transfer was reported; false on time-out.
    bool outcome_arrived()
    {
        // qWaitFor keeps processing events while it waits, so results handed over from the worker
        // thread can reach on_transfer_finished. It gives up after 5000 ms.
        return QTest::qWaitFor([this] { return !outcomes.empty(); }, 5000);
    }
    QString status() const { return window.statusBar()->currentMessage(); }
    // Requests `def` and waits until it was reported: what it printed, absent on time-out.
    std::optional<QString> reported(FileTransferDef def)
    {
        // Capture starts before the request so that everything the transfer prints to standard
        // output is collected.
        CapturedStdout output;
        service->request(request_of(std::move(def)));
        const bool ended = outcome_arrived();
        const QString printed = output.read();
        // Output is read even on a time-out, so the capture ends either way; the caller only gets
        // the text when an outcome arrived.
        return ended ? std::optional<QString>(printed) : std::nullopt;
    }
    // The one error box shown.
    void expect_one_error(const QString& title, const QString& msg, const std::optional<QString>& details) const
    {
        // An ASSERT here returns from this helper only; the calling test goes on with its
        // remaining checks.
        const auto errors = prompts->of_kind("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].title, title);
        EXPECT_EQ(errors[0].msg, msg);
        EXPECT_EQ(errors[0].details, details);
    }

    // The service is built on this window and writes to its status bar; the test's status() reads
    // the bar's current message.
    KRVMainWindow window;
    ScopedPrompts prompts;
    // Shared with the service through add_location, so the test can hold and count its look-ups.
    std::shared_ptr<WatchedLocalDisk> watched = std::make_shared<WatchedLocalDisk>();
    std::unique_ptr<FileTransferService> service;
    std::vector<FileTransferOutcome> outcomes;
};

}  // namespace

// idle() being false right after request shows that request returns before the copy is done.
// "id\n1\n" is 5 bytes, hence "(5 B)" in the status text.
TEST_F(FileTransferServiceTest, ACopyRunsOffTheUserInterfaceThreadAndIsReported)
{
    write(local + "/in/sales.csv", "id\n1\n");
    CapturedStdout output;
    service->request(request_of(local_copy({local + "/in/sales.csv"}, local + "/in", local + "/out")));
    ASSERT_FALSE(service->idle());
    const bool ended = outcome_arrived();
    const QString printed = output.read();
    ASSERT_TRUE(ended) << "no outcome";

    ASSERT_TRUE(outcomes[0].success) << outcomes[0].message.toStdString();
    EXPECT_EQ(read(local + "/out/sales.csv"), "id\n1\n");
    EXPECT_EQ(status(), "Transfer finished: 1 file (5 B) copied to " + local + "/out");
    // The status line and standard output carry the same text, with a newline added for standard
    // output.
    EXPECT_EQ(printed, status() + "\n");
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_TRUE(service->idle());
    EXPECT_FALSE(service->progress_bar()->isVisible());
    // The added location was asked first, never on the user-interface thread.
    std::lock_guard lock(watched->mutex);
    // At least one look-up must have gone to the added location, and none of them may have run on
    // the application's thread.
    ASSERT_FALSE(watched->threads.empty());
    for (QThread* thread : watched->threads)
        EXPECT_NE(thread, QApplication::instance()->thread());
}

// The source is missing, so the transfer fails before the target folder is made, and no out folder
// is left behind.
TEST_F(FileTransferServiceTest, AFailureOpensAnErrorBoxNamingThePath)
{
    CapturedStdout output;
    service->request(request_of(local_copy({local + "/missing.csv"}, local, local + "/out")));
    const bool ended = outcome_arrived();
    const QString printed = output.read();
    ASSERT_TRUE(ended) << "no outcome";

    const auto errors = prompts->of_kind("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].msg, "Cannot copy " + local + "/missing.csv");
    EXPECT_EQ(errors[0].details, local + "/missing.csv does not exist");
    EXPECT_EQ(errors[0].title, "Transfer failed");
    // The status joins the box message and its details, with the details in parentheses.
    EXPECT_EQ(status(), "Transfer failed: Cannot copy " + local + "/missing.csv (" + local + "/missing.csv does not exist)");
    EXPECT_EQ(printed, status() + "\n");
    EXPECT_FALSE(QFileInfo::exists(local + "/out"));
}

// Copies the folder in with base local, so a.csv and b.csv land under out/in. Each case stops one
// file from arriving, and both texts must count the 6 bytes of "new a\n" or "new b\n" that did
// arrive.
TEST_F(FileTransferServiceTest, AnIncompleteTransferSaysWhatItCopiedAndNamesWhatItDidNot)
{
    const QString out = local + "/out";
    const struct {
        const char* name;
        std::function<void()> arrange;
        QString status;
        QString box_msg;
        QString box_title;
        std::optional<QString> box_details;
        // "<missing>" is what read() gives for a file that does not exist; field a defaults to a
        // successful copy.
        QByteArray b;                // out/in/b.csv afterwards
        QByteArray a = "new a\n";  // out/in/a.csv afterwards
    } cases[] = {
        {"a file that cannot be read",
         [&] { ASSERT_TRUE(QFile::setPermissions(local + "/in/b.csv", QFileDevice::Permissions())); },
         "Transfer failed: Could not read " + local + "/in/b.csv (Permission denied); 1 of 2 files (6 B) copied to " +
             out + " before the transfer failed",
         "Could not read " + local + "/in/b.csv\n\n1 of 2 files (6 B) copied to " + out + " before the transfer failed.",
         "Transfer failed", QString("Permission denied"), "<missing>"},
        // Asked to replace a.csv; while the question is open, another writer makes b.csv.
        {"a file that another writer made while the question was open",
         [&] {
             // a.csv already exists at the target, so a Replace question is asked, which gives
             // while_choosing a window in which to change the target.
             write(out + "/in/a.csv", "old a\n");
             prompts->choice_answers = {"Replace"};
             // b.csv did not exist when the question was asked, so the transfer does not overwrite
             // the file that now has its name and reports it as not copied.
             prompts->while_choosing = [&] { write(out + "/in/b.csv", "another writer's\n"); };
         },
         "Transfer finished: 1 of 2 files (6 B) copied to " + out +
             "; not copied, as another file took the name there during the transfer: in/b.csv",
         "1 of 2 files (6 B) copied to " + out + "; not copied, as another file took the name there during the transfer: in/b.csv",
         "Files not copied", out + "/in/b.csv", "another writer's\n"},
        // Asked to replace a.csv; while the question is open, another program saves it again.
        {"a file to replace that another program saved while the question was open",
         [&] {
             write(out + "/in/a.csv", "old a\n");
             prompts->choice_answers = {"Replace"};
             // The file the user agreed to replace has changed since the question, so it is kept,
             // and only b.csv ("new b\n", 6 B) is copied.
             prompts->while_choosing = [&] { write(out + "/in/a.csv", "saved again\n"); };
         },
         "Transfer finished: 1 of 2 files (6 B) copied to " + out +
             "; not copied, as the file there changed since the question: in/a.csv",
         "1 of 2 files (6 B) copied to " + out + "; not copied, as the file there changed since the question: in/a.csv",
         "Files not copied", out + "/in/a.csv", "new b\n", "saved again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // out lies inside local, so this clears the sources and the previous case's target alike.
        QDir(local).removeRecursively();
        write(local + "/in/a.csv", "new a\n");
        write(local + "/in/b.csv", "new b\n");
        prompts->boxes.clear();
        // Clears the hook a previous case left, so a case without one gets no writes during the
        // question.
        prompts->while_choosing = nullptr;
        outcomes.clear();
        c.arrange();
        // Its lifetime covers the request and the wait, and it ends with each loop pass.
        ScopedPermissionChecks permissions_apply;  // the worker thread starts with them too
        const auto printed = reported(local_copy({local + "/in"}, local, out));
        ASSERT_TRUE(printed) << "no outcome";

        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(printed, c.status + "\n");
        expect_one_error(c.box_title, c.box_msg, c.box_details);
        EXPECT_EQ(read(out + "/in/a.csv"), c.a);
        EXPECT_EQ(read(out + "/in/b.csv"), c.b);
    }
}

TEST_F(FileTransferServiceTest, ControlCharactersOfNamesAreWrittenOutInEveryText)
{
    // The target folder's name and the files' names hold control characters: no text may carry
    // one raw, where it could fake a line or act on a terminal.
    const QString out = local + "/o\x1b" "t";
    const QString shown_out = local + "/o\\u001bt";
    const QString evil = QString("evil\x1b[2J\nTransfer finished: 9 files.csv");
    const QString shown_evil = "evil\\u001b[2J\\u000aTransfer finished: 9 files.csv";
    const QString gone = local + "/in/gone\a.csv";
    const QString shown_gone = local + "/in/gone\\u0007.csv";
    const struct {
        const char* name;
        QStringList sources;
        std::function<void()> arrange;
        QString status;
        std::optional<QString> question;
        QString box_title;
        QString box_msg;
        std::optional<QString> box_details;
    } cases[] = {
        {"a source that does not exist", {gone}, [] {},
         "Transfer failed: Cannot copy " + shown_gone + " (" + shown_gone + " does not exist)", std::nullopt,
         "Transfer failed", "Cannot copy " + shown_gone, shown_gone + " does not exist"},
        {"a file that cannot be read", {local + "/in"},
         [&] {
             write(local + "/in/" + evil, "secret\n");
             // The only file is unreadable, which gives "0 of 1 file (0 B)".
             ASSERT_TRUE(QFile::setPermissions(local + "/in/" + evil, QFileDevice::Permissions()));
         },
         "Transfer failed: Could not read " + local + "/in/" + shown_evil + " (Permission denied); 0 of 1 file (0 B) copied to " +
             shown_out + " before the transfer failed",
         std::nullopt, "Transfer failed",
         "Could not read " + local + "/in/" + shown_evil + "\n\n0 of 1 file (0 B) copied to " + shown_out +
             " before the transfer failed.",
         QString("Permission denied")},
        // Replace is answered for one file; meanwhile another writer takes another file's name.
        {"a file replaced and a file not copied", {local + "/in"},
         [&] {
             write(local + "/in/old\t\x01.csv", "new\n");
             write(local + "/in/b\nc.csv", "new\n");
             // old\t\x01.csv exists at the target and causes the one question, which names it with
             // its escaped form. b\nc.csv is then taken by another writer during the question, and
             // "new\n" (4 B) is the only data copied.
             write(out + "/in/old\t\x01.csv", "old\n");
             prompts->choice_answers = {"Replace"};
             prompts->while_choosing = [&] { write(out + "/in/b\nc.csv", "another writer's\n"); };
         },
         "Transfer finished: 1 of 2 files (4 B) copied to " + shown_out +
             "; not copied, as another file took the name there during the transfer: in/b\\u000ac.csv",
         "1 file in " + shown_out + " would be replaced:\n  in/old\\u0009\\u0001.csv\n\nReplace it?", "Files not copied",
         "1 of 2 files (4 B) copied to " + shown_out +
             "; not copied, as another file took the name there during the transfer: in/b\\u000ac.csv",
         shown_out + "/in/b\\u000ac.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local).removeRecursively();
        // Clears the target as well as the sources before each case.
        QDir(out).removeRecursively();
        prompts->boxes.clear();
        prompts->while_choosing = nullptr;
        outcomes.clear();
        c.arrange();
        ScopedPermissionChecks permissions_apply;  // the worker thread starts with them too
        const auto printed = reported(local_copy(c.sources, local, out));
        ASSERT_TRUE(printed) << "no outcome";

        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(printed, c.status + "\n");
        const auto questions = prompts->of_kind("choice");
        // Only the third case expects a question; the other cases must ask none.
        ASSERT_EQ(questions.size(), c.question ? 1u : 0u);
        if (c.question) {
            EXPECT_EQ(questions[0].msg, *c.question);
        }
        expect_one_error(c.box_title, c.box_msg, c.box_details);
    }

    // While it runs: the status bar and what the quit question names.
    write(local + "/in/a.csv", "a\n");
    outcomes.clear();
    // Holding the look-up keeps the transfer running, so the status bar and activity() can be read
    // while it is in flight. The name shown in both has its control character escaped.
    watched->hold = true;
    service->request(request_of(local_copy({local + "/in/a.csv"}, local, out)));
    EXPECT_EQ(status(), "Copying 1 item to " + shown_out);
    EXPECT_EQ(service->activity(), "A transfer to " + shown_out + " is running");
    watched->hold = false;
    // The request that ends this test is released here. Its printed report is captured so it stays
    // out of the test's output.
    watched->permits.release(100);
    CapturedStdout output;
    ASSERT_TRUE(outcome_arrived());
    output.read();
    EXPECT_TRUE(outcomes.back().success) << outcomes.back().message.toStdString();
}

// Two requests are sent while the first is held in its look-ups, to check that the second starts
// only after the first has ended.
TEST_F(FileTransferServiceTest, RequestsRunOneAfterTheOtherInOrder)
{
    write(local + "/a/one.csv", "one\n");
    write(local + "/b/two.csv", "two\n");
    watched->hold = true;
    // Shown so the progress bar's isVisible can be true, which a widget inside a hidden window
    // never is.
    window.show();
    service->request(request_of(local_copy({local + "/a/one.csv"}, local + "/a", local + "/out")));
    service->request(request_of(local_copy({local + "/b/two.csv"}, local + "/b", local + "/out2")));

    // The first is held in its look-ups; the second waits for it.
    EXPECT_EQ(status(), "Transfer queued: 1 waiting");
    EXPECT_TRUE(service->progress_bar()->isVisible());
    // Gives a wrongly started second transfer time to reach its look-up. lookups() staying at 1
    // shows that it has not.
    QTest::qWait(50);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(watched->lookups(), 1u) << "only the first has started";
    watched->hold = false;
    watched->permits.release(100);

    // Once released, both transfers finish, and their outcomes arrive in the order the requests
    // were made.
    ASSERT_EVENTUALLY(outcomes.size() == 2, 5000);
    EXPECT_TRUE(outcomes[0].success && outcomes[1].success);
    EXPECT_EQ(outcomes[0].target_dir, local + "/out");
    EXPECT_EQ(outcomes[1].target_dir, local + "/out2");
    EXPECT_EQ(read(local + "/out/one.csv"), "one\n");
    EXPECT_EQ(read(local + "/out2/two.csv"), "two\n");
    EXPECT_TRUE(service->idle());
    EXPECT_FALSE(service->progress_bar()->isVisible());
}

TEST_F(FileTransferServiceTest, ClosingTheServiceStopsTheTransferThatRuns)
{
    write(local + "/a/one.csv", "one\n");
    watched->hold = true;
    service->request(request_of(local_copy({local + "/a/one.csv"}, local + "/a", local + "/out")));
    service->request(request_of(local_copy({local + "/a/one.csv"}, local + "/a", local + "/out2")));
    // Waits until the first transfer is held inside its look-up; the second is still queued.
    ASSERT_EVENTUALLY(watched->lookups() == 1, 5000);

    // reset blocks this thread while it waits for the held transfer, so the permits must come from
    // another thread. The 100 ms delay lets the reset start waiting first.
    std::thread release([this] {
        QThread::msleep(100);
        watched->hold = false;
        watched->permits.release(100);
    });
    CapturedStdout output;
    service.reset();  // waits for the held transfer, which then stops
    const QString printed = output.read();
    release.join();
    // Processes events posted during the shutdown, to show that none of them reaches outcomes.
    QTest::qWait(20);
    // The held transfer stops after its look-up returns, with nothing copied. The queued request
    // is counted as not started rather than run.
    EXPECT_EQ(printed, "Transfer stopped: nothing was copied to " + local + "/out\nTransfers not started: 1\n");
    EXPECT_TRUE(outcomes.empty()) << "nothing else is reported once the service is gone";
    EXPECT_FALSE(QFileInfo::exists(local + "/out/one.csv"));
    EXPECT_FALSE(QFileInfo::exists(local + "/out2"));
    EXPECT_TRUE(prompts->boxes.empty());
}

// Only a.csv exists at the target, so there is one question for the pair. Cancel writes neither
// file, even b.csv, which has no conflict. Replace copies both, 6 + 6 = 12 bytes.
TEST_F(FileTransferServiceTest, ReplacingAsksOnceAndCancelWritesNothing)
{
    write(local + "/in/a.csv", "new a\n");
    write(local + "/in/b.csv", "new b\n");
    const struct {
        const char* answer;
        QString status;
        QByteArray a;
        QByteArray b;
    } cases[] = {
        {"Cancel", "Transfer cancelled: nothing was copied to " + local + "/out (1 file there would have been replaced)",
         "old a\n", "<missing>"},
        {"Replace", "Transfer finished: 2 files (12 B) copied to " + local + "/out", "new a\n", "new b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        QDir(local + "/out").removeRecursively();
        // Each case starts from the same target: the old a.csv and no b.csv.
        write(local + "/out/a.csv", "old a\n");
        prompts->boxes.clear();
        outcomes.clear();
        prompts->choice_answers = {c.answer};
        CapturedStdout output;
        service->request(request_of(local_copy({local + "/in/a.csv", local + "/in/b.csv"}, local + "/in", local + "/out")));
        const bool ended = outcome_arrived();
        const QString printed = output.read();
        ASSERT_TRUE(ended) << "no outcome";

        ASSERT_EQ(prompts->boxes.size(), 1u) << "one question, no error box";
        const RecordedBox& question = prompts->boxes[0];
        EXPECT_EQ(question.kind, "choice");
        EXPECT_EQ(question.title, "Replace files?");
        EXPECT_EQ(question.msg, "1 file in " + local + "/out would be replaced:\n  a.csv\n\nReplace it?");
        EXPECT_EQ(question.choices, QStringList({"Replace", "Cancel"}));
        // Cancel is the default choice, so a question dismissed without an answer writes nothing.
        EXPECT_EQ(question.default_choice, "Cancel");
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(printed, c.status + "\n");
        EXPECT_EQ(read(local + "/out/a.csv"), c.a);
        EXPECT_EQ(read(local + "/out/b.csv"), c.b);
        EXPECT_TRUE(service->idle());
    }
}

namespace {

// Quick uploads of a worksheet named "sales" to the local test node, carried out by the service.
class QuickUploadThroughServiceTest : public FileTransferServiceTest {
protected:
    void SetUp() override
    {
        FileTransferServiceTest::SetUp();
        // The worksheet's quick upload is sent to the service through the app state's transfer
        // request signal. The subscription is kept in forward.
        app.state.set_current_ready_node(node);
        forward = app.state.signals.connect_to_on_file_transfer_request(
            [this](std::shared_ptr<FileTransferDef> def) { service->request(def); });
    }

    void quick_upload(int amount)
    {
        WorksheetManager wsm;
        wsm.tab_name = "sales";
        // A one-column, one-row frame, so the uploaded file reads "amount\n" followed by the
        // amount and a newline.
        wsm.ws->df = std::make_shared<DataFrame>(QStringList{"amount"}, std::vector<std::vector<QVariant>>{{amount}});
        CloudNodeQuickUpload(&app.state, std::make_shared<InMemoryConnConf>(wsm.ws->df), wsm, boxes).ask_for_cloud_node();
    }

    QTemporaryDir temp;
    // Declared after temp because members are built in declaration order, and this one takes
    // temp.path() when it is built.
    ScopedTempFolder temp_folder{temp.path()};
    TestAppState app;
    Subscription forward;
    MsgBox boxes{nullptr};
};

}  // namespace

// The upload of amount 2 finds sales.csv from the first upload and is asked about it. No answer is
// given, so the default of Cancel keeps 1. The upload of amount 3 answers Replace and leaves 3.
TEST_F(QuickUploadThroughServiceTest, ASecondQuickUploadOfTheSameNameAsksBeforeReplacingTheFirst)
{
    const QString uploaded = node_root + "/uploads/sales.csv";

    // Worksheets named "sales" in turn: the first arrives unasked, the second asks (Cancel by
    // default, then Replace).
    const struct {
        int amount;
        std::optional<QString> answer;
        bool asked;
        int arrived;  // the amount of the file on the node afterwards
    } uploads[] = {{1, std::nullopt, false, 1}, {2, std::nullopt, true, 1}, {3, QString("Replace"), true, 3}};
    for (const auto& u : uploads) {
        SCOPED_TRACE(u.amount);
        prompts->boxes.clear();
        outcomes.clear();
        // choice_answers is only set when a case has an answer; otherwise it keeps its current
        // contents.
        if (u.answer)
            prompts->choice_answers = {*u.answer};
        CapturedStdout output;
        quick_upload(u.amount);
        const bool ended = outcome_arrived();
        output.read();
        ASSERT_TRUE(ended) << "no outcome";

        const auto questions = prompts->of_kind("choice");
        ASSERT_EQ(questions.size(), u.asked ? 1u : 0u);
        if (u.asked) {
            EXPECT_EQ(questions[0].msg,
                      "1 file in " + node_root + "/uploads would be replaced:\n  sales.csv\n\nReplace it?");
        }
        EXPECT_EQ(read(uploaded), "amount\n" + QByteArray::number(u.arrived) + "\n");
    }
}

// Each case ends the upload in a different way, and the temporary folder must be empty both when
// the result is reported and afterwards.
TEST_F(QuickUploadThroughServiceTest, AQuickUploadLeavesNothingInTheTemporaryFolderWhateverItsEnd)
{
    const QString uploads = node_root + "/uploads";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> end;  // what ends the transfer
    } cases[] = {
        {"copied", [] {}, [&] { ASSERT_TRUE(outcome_arrived()); }},
        {"the replace question cancelled", [&] { write(uploads + "/sales.csv", "kept\n"); },
         [&] { ASSERT_TRUE(outcome_arrived()); }},
        {"refused", [&] { write(uploads, "a file where the folder should be\n"); }, [&] { ASSERT_TRUE(outcome_arrived()); }},
        {"the application quits while it waits",
         [&] {
             watched->hold = true;
             // This earlier request is held in its look-ups, so the quick upload queues behind it.
             // Resetting the service then ends the upload without it ever running.
             service->request(request_of(local_copy({local}, QString(), local + "-copy")));  // held in its plan
         },
         [&] {
             // Waits until the held request has reached its look-up before quitting, so the reset
             // finds a running transfer to wait for.
             ASSERT_TRUE(QTest::qWaitFor([&] { return watched->lookups() > 0; }, 5000));
             std::thread release([this] {
                 QThread::msleep(50);
                 watched->hold = false;
                 watched->permits.release(100);
             });
             service.reset();
             release.join();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A previous case may have left uploads as a file or as a folder, so both forms are
        // removed.
        QFile::remove(uploads);
        QDir(uploads).removeRecursively();
        // Only the quit case destroys the service. It is rebuilt here like in SetUp, and
        // on_transfer_finished is set below.
        if (!service) {
            service = std::make_unique<FileTransferService>(&window);
            service->add_location(watched);
        }
        // By the time the result is reported (and an error box may wait for the user), the folder is gone.
        const auto left_in_temp = [&] {
            return QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        };
        std::optional<QStringList> left_when_reported;
        // Records the temporary folder's contents at the moment of the report. In the quit case
        // nothing is reported, so left_when_reported stays empty and only the final check applies.
        service->on_transfer_finished = [&](const FileTransferOutcome& outcome) {
            outcomes.push_back(outcome);
            left_when_reported = left_in_temp();
        };
        outcomes.clear();
        c.arrange();
        CapturedStdout output;
        quick_upload(1);
        c.end();
        output.read();

        EXPECT_EQ(left_in_temp(), QStringList());
        if (left_when_reported) {
            EXPECT_EQ(*left_when_reported, QStringList());
        }
    }
}
