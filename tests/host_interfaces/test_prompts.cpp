// The default message boxes: an error box for background work blocks no window; a choice's text
// follows the work it names while it is open. Boxes held while a question is open.

#include "host_interfaces/prompts.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/shown_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

std::vector<QMessageBox*> open_boxes(const QWidget& parent)
{
    std::vector<QMessageBox*> out;
    for (QMessageBox* box : parent.findChildren<QMessageBox*>())
        if (box->isVisible())
            out.push_back(box);
    return out;
}

TEST(MsgBoxTest, AnErrorForBackgroundWorkBlocksNoWindowAndReplacesTheOneBefore)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    MsgBox prompts(&window);

    prompts.error("Preview Error:\nfirst.", {.details = "why", .user_error = true, .modal = false});
    auto boxes = open_boxes(window);
    ASSERT_EQ(boxes.size(), 1u) << "shown, and error() returned while it is open";
    EXPECT_EQ(boxes[0]->text(), "Preview Error:\nfirst.");
    EXPECT_EQ(boxes[0]->detailedText(), "why");
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(window.close()) << "the window closes with the box open";
    window.show();

    prompts.error("Preview Error:\nsecond.", {.modal = false});
    QTest::qWait(10);  // the replaced box goes once its deletion is delivered
    boxes = open_boxes(window);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), "Preview Error:\nsecond.");
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
    boxes[0]->close();
    QTest::qWait(10);
    EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty()) << "a closed box is deleted";
}

// A tab's own boxes go without those the window shows for others; the window's go all at once.
TEST(MsgBoxTest, BackgroundErrorsCloseForATabOrForTheWholeWindow)
{
    QWidget window;
    auto* tab = new QWidget(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    MsgBox tab_prompts(tab);
    MsgBox window_prompts(&window);
    const auto open_texts = [&] {
        QStringList texts;
        for (QMessageBox* box : open_boxes(window))
            texts << box->text();
        texts.sort();
        return texts;
    };

    tab_prompts.error("Preview Error:\nthe tab's.", {.modal = false});
    window_prompts.error("Couldn't load x:\nthe window's.", {.modal = false});
    ASSERT_EQ(open_texts().size(), 2);
    tab_prompts.close_own_background_errors();
    EXPECT_EQ(open_texts(), QStringList{"Couldn't load x:\nthe window's."});

    tab_prompts.error("Preview Error:\nthe tab's.", {.modal = false});
    tab_prompts.close_background_errors();
    EXPECT_TRUE(open_texts().isEmpty());
}

TEST(MsgBoxTest, EveryBoxShowsItsTextAsItIsNotAsRichText)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    MsgBox prompts(&window);
    // Qt reads a first line holding a known tag as rich text: the name would show as "x.csv" in bold.
    const QString msg = "Cannot preview /tmp/<b>x</b>.csv: it is a FIFO";
    ASSERT_TRUE(Qt::mightBeRichText(msg));
    const std::vector<std::pair<const char*, std::function<void()>>> boxes = {
        {"background error", [&] { prompts.error(msg, {.modal = false}); }},
        {"error", [&] { prompts.error(msg); }},
        {"information", [&] { prompts.information(msg); }},
        {"question", [&] { prompts.question(msg, "Replace?", QMessageBox::Yes | QMessageBox::No, QMessageBox::No); }},
        {"choice", [&] { prompts.choose(msg, "Quit?", {"Quit", "Keep working"}, "Keep working"); }},
    };
    for (const auto& [kind, show] : boxes) {
        std::optional<Qt::TextFormat> format;
        QString text;
        // A modal box is looked at, then closed, from the event loop its exec() runs.
        QTimer::singleShot(0, [&] {
            for (QMessageBox* box : open_boxes(window)) {
                format = box->textFormat();
                text = box->text();
                box->close();
            }
        });
        show();
        QTest::qWait(20);
        ASSERT_TRUE(format) << kind;
        EXPECT_EQ(*format, Qt::PlainText) << kind;
        EXPECT_EQ(text, msg) << kind;
    }
}

// The text question's label may name a folder: its "<b>" is no markup, its "&" no shortcut
// mark (the label is the field's buddy); the answer is the text typed, none once cancelled.
TEST(DialogProviderTest, TheTextQuestionShowsItsLabelAsWritten)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QString label = "Create New Folder under : <b>sales & <i>2024</i></b>/\n /data/a & b/";
    for (const bool accept : {true, false}) {
        QString shown;
        bool had_buddy = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (auto* text = dialog->findChild<QLabel*>()) {
                shown = shown_texts::of_label(*text);
                had_buddy = text->buddy() != nullptr;
            }
            dialog->setTextValue("made");
            accept ? dialog->accept() : dialog->reject();
        });
        const auto answer = DialogProvider().get_text(&window, "Create new folder", label, "New_Folder");
        EXPECT_EQ(shown.toStdString(), label.toStdString());
        EXPECT_TRUE(had_buddy);
        EXPECT_EQ(answer.ok, accept);
        EXPECT_EQ(answer.text, accept ? QString("made") : QString());
    }
}

TEST(MsgBoxTest, AnOpenChoiceFollowsItsCurrentText)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int written = 0;
    const auto text = [&written] { return QStringLiteral("A transfer is running (%1 files copied)").arg(written); };

    // While the box is open the count goes up; once the box shows the last count, Quit is
    // clicked (Keep working when it never does).
    QStringList shown;
    QElapsedTimer open_for;
    open_for.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto boxes = open_boxes(window);
        if (boxes.empty())
            return;
        if (shown.isEmpty() || shown.back() != boxes[0]->text())
            shown << boxes[0]->text();
        if (written < 3) {
            ++written;
            return;
        }
        const bool followed = boxes[0]->text() == text();
        if (!followed && open_for.elapsed() < 5000)
            return;
        for (QAbstractButton* button : boxes[0]->buttons())
            if (button->text() == (followed ? "Quit" : "Keep working"))
                button->click();
    });
    poll.start(100);
    const QString answer = MsgBox(&window).choose(text(), "Quit?", {"Quit", "Keep working"}, "Keep working", text);
    poll.stop();

    EXPECT_EQ(answer, "Quit");
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.front(), "A transfer is running (0 files copied)");
    EXPECT_EQ(shown.back(), "A transfer is running (3 files copied)");
}

}  // namespace

// Boxes asked for under a hold show, in order, when the last hold ends, or never after drop();
// a box whose parent went meanwhile is not shown.
TEST(MsgBoxTest, BoxesUnderAHoldWaitForItsEndOrAreDropped)
{
    const struct {
        const char* name;
        bool nested;
        bool drop;
        bool parent_goes;
        QStringList shown_at_end;
    } cases[] = {
        {"one hold", false, false, false, {"error: first", "information: second"}},
        {"nested holds", true, false, false, {"error: first", "information: second"}},
        {"dropped", false, true, false, {}},
        {"dropped by the inner hold", true, true, false, {}},
        {"parent gone", false, false, true, {"information: second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<RecordingPrompts>();
        MsgBox::set_presenter(recorder);
        QWidget window;
        auto* parent = new QWidget(&window);
        auto shown = [&] {
            QStringList texts;
            for (const RecordedBox& box : recorder->boxes)
                texts << box.kind + ": " + box.msg;
            return texts;
        };
        {
            MsgBoxHold outer;
            {
                std::optional<MsgBoxHold> inner;
                if (c.nested)
                    inner.emplace();
                MsgBox(parent).error("first");
                MsgBox(nullptr).information("second");
                if (c.drop)
                    (inner ? *inner : outer).drop();
                if (c.drop)
                    MsgBox(nullptr).information("after the drop");
                if (c.parent_goes)
                    delete parent;
            }
            EXPECT_TRUE(recorder->boxes.empty()) << "shown under a hold: " << shown().join(", ").toStdString();
        }
        EXPECT_EQ(shown(), c.shown_at_end);

        // Without a hold boxes show at once.
        recorder->boxes.clear();
        MsgBox(nullptr).information("now");
        EXPECT_EQ(shown(), QStringList{"information: now"});
        MsgBox::set_presenter(nullptr);
    }
}
