/*
 * Tests that KRVToolButton's constructor applies its parent, text, checkable and checked
 * arguments, and that a checked request is ignored when the button cannot be checked. Built with
 * no arguments, it has no parent or text, is checkable and unchecked, so one click checks it.
 */
#include "fold_box/krv_tool_button.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(KRVToolButton, ConstructorAppliesTextAndCheckState)
{
    struct Case {
        const char* name;
        bool with_parent;
        QString text;
        bool checkable;
        bool checked;
        bool expect_checked;
    };
    const Case cases[] = {
        {"checkable unchecked", false, "Filter", true, false, false},
        {"checkable checked", true, "Filter", true, true, true},
        {"empty text", true, QString(), true, false, false},
        // A button that cannot be checked ignores the checked request.
        {"not checkable, checked asked", false, "Run", false, true, false},
        {"not checkable", true, "Run", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        auto* button = new KRVToolButton(c.with_parent ? &owner : nullptr, c.text, c.checkable, c.checked);
        // Only a parentless button is held by this pointer. A parented one is deleted with owner
        // at the end of each iteration.
        std::unique_ptr<KRVToolButton> parentless(c.with_parent ? nullptr : button);
        EXPECT_EQ(button->parentWidget(), c.with_parent ? &owner : nullptr);
        EXPECT_EQ(button->text(), c.text);
        EXPECT_EQ(button->isCheckable(), c.checkable);
        EXPECT_EQ(button->isChecked(), c.expect_checked);
    }
}

TEST(KRVToolButton, Defaults)
{
    KRVToolButton button;
    EXPECT_EQ(button.parentWidget(), nullptr);
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_TRUE(button.isCheckable());
    EXPECT_FALSE(button.isChecked());
    // A click toggles the flag of a checkable button, so this shows the default really is
    // checkable.
    button.click();
    EXPECT_TRUE(button.isChecked());
}

}  // namespace
