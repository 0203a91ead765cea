// Closing the window while quick upload writes its CSV file: the quit question names the upload;
// Quit drops it (no request follows, its folder goes) and says so on standard output; Keep
// working lets it go on to its transfer.

#include "app/file_transfer_service.h"
#include "app/scout_main_window.h"
#include "fast_send/cloud_node_quick_upload.h"
#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/sheet_hub.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/held_start_thread_manager.h"
#include "tests/support/scoped_overrides.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

using namespace korvanecore;

using QuickUploadQuitWindowTest = MainWindowTest;

// Each case opens a fresh window whose thread manager holds new threads at a shut start gate, so
// the quick upload's CSV write waits at a known point. The window is then closed with a scripted
// answer to the quit question, and the test checks what is printed and whether the file ever
// reaches the node.
TEST_F(QuickUploadQuitWindowTest, TheQuitQuestionCountsAQuickUploadWhoseFileIsBeingWritten)
{
    // Sets when the held write is let go, relative to the quit question being answered.
    enum class Moment {
        ASKED,          // the write has not begun when the question is answered
        WRITTEN,        // the file is written, its request not yet made, when the question is answered
        WHILE_ASKED,    // the write ends while the question is open
    };
    const struct {
        const char* name;
        QString answer;
        Moment moment;
        bool uploaded;
    } cases[] = {
        {"Quit before the write", ScoutMainWindow::QUIT, Moment::ASKED, false},
        {"Quit with the file written, before its request", ScoutMainWindow::QUIT, Moment::WRITTEN, false},
        {"Keep working", ScoutMainWindow::KEEP_WORKING, Moment::ASKED, true},
        {"Keep working, the write ends while asked", ScoutMainWindow::KEEP_WORKING, Moment::WHILE_ASKED, true},
    };
    const QString asked = "A quick upload of Sales\\u001b is being written\n\nQuitting stops it now.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir temp;
        const QString korvane = temp.filePath("korvane");
        // An owner-only folder made the temporary folder, so a dropped upload can be shown to
        // leave it empty at the end.
        ASSERT_EQ(::mkdir(QFile::encodeName(korvane).constData(), 0700), 0);
        ScopedTempFolder temp_folder(korvane);
        ScoutMainWindow& w = open_window();
        auto held = std::make_shared<HeldStartThreadManager>();
        // Shut before the upload starts, so its write thread waits; wait_for_held(1) then confirms
        // one held thread before the question is asked.
        held->close_start_gate();
        w.state.thread_manager = held;
        // Drops prompts left by open_window, so of_kind below counts only what this close asks.
        prompts->boxes.clear();

        WorksheetManager wsm;
        wsm.tab_name = "Sales\x1b";
        wsm.ws->df = DataFrame::from_csv_bytes("region,amount\nnorth,10\n");
        MsgBox boxes(&w);
        CloudNodeQuickUpload(&w.state, std::make_shared<InMemoryConnConf>(wsm.ws->df), wsm, boxes).ask_for_cloud_node();
        ASSERT_TRUE(held->wait_for_held(1));
        EXPECT_EQ(w.running_work(), QStringList{"A quick upload of Sales\\u001b is being written"});
        if (c.moment == Moment::WRITTEN) {
            // For WRITTEN the thread runs to its end, but its completion is queued for the event
            // loop, which only turns inside close's question; the question still sees the upload.
            held->open_start_gate();
            held->wait_for_all();  // its completion waits for the event loop
        }

        std::optional<QString> followed;
        prompts->choice_answers = {c.answer};
        if (c.moment == Moment::WHILE_ASKED) {
            // Runs while the question is open: releases the write and waits up to 10 s until the
            // transfer service is busy or has ended a transfer, then keeps the text of the last
            // message box.
            prompts->while_choosing = [&] {
                held->open_start_gate();
                const bool requested = QTest::qWaitFor([&] { return !w.transfer_service->idle() ||
                                                                    w.transfer_service->ended_count() > 0; }, 10000);
                EXPECT_TRUE(requested) << "no transfer followed the write";
                followed = prompts->boxes.back().current_msg();
            };
        }
        CapturedStdout output;
        const bool closed = w.close();
        const QString printed = output.read();
        // Cleared so no later case calls a hook holding this iteration's locals.
        prompts->while_choosing = nullptr;

        const auto questions = prompts->of_kind("choice");
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].title, "Quit?");
        EXPECT_EQ(questions[0].msg, asked);
        EXPECT_EQ(questions[0].choices, QStringList({"Quit", "Keep working"}));
        // close reports success only for Quit; Keep working leaves the window open.
        EXPECT_EQ(closed, c.answer == ScoutMainWindow::QUIT);
        if (c.moment == Moment::WHILE_ASKED) {
            EXPECT_TRUE(followed.value_or("").startsWith("A transfer to ")) << followed.value_or("(none)").toStdString();
            EXPECT_TRUE(followed.value_or("").contains("\nA quick upload of Sales\\u001b is no longer being written"))
                << followed.value_or("(none)").toStdString();
        }
        if (c.answer == ScoutMainWindow::QUIT) {
            EXPECT_EQ(printed, "Quick upload of Sales\\u001b dropped at quit: its CSV file was still being written\n");
            EXPECT_TRUE(w.running_work().isEmpty());
        } else {
            EXPECT_FALSE(printed.contains("Quick upload")) << printed.toStdString();
        }

        // Opened in every case so a still-held thread can end; after Quit, that end must make no
        // request.
        held->open_start_gate();
        const QString uploaded = node_root() + "/uploads/Sales_.csv";
        if (c.uploaded) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(uploaded) && w.transfer_service->idle(); }, 10000));
            QFile file(uploaded);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "region,amount\nnorth,10\n");
        } else {
            // The thread ends and goes with its folder; no request follows.
            ASSERT_TRUE(QTest::qWaitFor([&] { return held->running_count() == 0; }, 10000));
            // A short pause after the threads end lets any queued completion run before the checks
            // that no transfer began.
            QTest::qWait(50);
            EXPECT_TRUE(w.transfer_service->idle());
            EXPECT_EQ(w.transfer_service->ended_count(), 0);
            EXPECT_FALSE(QFileInfo::exists(uploaded));
            EXPECT_TRUE(QDir(korvane).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        }
        EXPECT_TRUE(prompts->of_kind("error").empty());
        // Each case needs its own window, so the current one goes before the next open_window.
        window.reset();
        // Removed so the next case's check for the uploaded file starts from nothing.
        QFile::remove(uploaded);
    }
}
