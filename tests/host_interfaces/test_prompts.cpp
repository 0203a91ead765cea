// The default message boxes: an error box for background work blocks no window.

#include "host_interfaces/prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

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

}  // namespace
