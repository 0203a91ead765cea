/*
 * Tests CollapsibleBox, a widget made of a checkable header (toggle_button) over a frame
 * (content_area). The tests cover who owns those parts, how the header looks and how large its
 * font is at the start, and how expand_layout, collapse_layout and on_pressed move the panel
 * between open and closed. They also cover installing a content layout and the static
 * change_font_size helper. Each test builds its own box. The is_open and is_closed helpers check
 * the content's hidden flag and the header arrow together. Tests that compare isVisible show the
 * box first, because a widget that was never shown is never visible, even when its hidden flag is
 * clear.
 */
#include "fold_box/collapsible_box.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Uses isHidden rather than isVisible, so the check gives the same answer whether or not the box
// has been shown.
bool is_open(const CollapsibleBox& box)
{
    return !box.content_area->isHidden() && box.toggle_button->arrowType() == Qt::DownArrow;
}

bool is_closed(const CollapsibleBox& box)
{
    return box.content_area->isHidden() && box.toggle_button->arrowType() == Qt::RightArrow;
}

TEST(CollapsibleBox, HeaderAndFrameEndAsChildrenOfTheBox)
{
    for (const bool with_parent : {false, true}) {
        SCOPED_TRACE(with_parent ? "with parent" : "without parent");
        auto owner = std::make_unique<QWidget>();
        // With a parent, the box belongs to the owner and is deleted with it. Without one, the
        // unique_ptr on the next line takes it. That pointer is null in the parented case, so the
        // box is never deleted twice.
        CollapsibleBox* box = new CollapsibleBox(with_parent ? owner.get() : nullptr, "Panel");
        std::unique_ptr<CollapsibleBox> parentless(with_parent ? nullptr : box);

        EXPECT_EQ(box->parentWidget(), with_parent ? owner.get() : nullptr);
        EXPECT_EQ(box->toggle_button->parentWidget(), box);
        EXPECT_EQ(box->content_area->parentWidget(), box);

        // The owner holds the box and nothing else of it.
        const auto direct = owner->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        // Only direct children are counted, so with a parent the count is exactly 1. This shows
        // the header and frame hang under the box, not under the owner.
        EXPECT_EQ(direct.size(), with_parent ? 1 : 0);

        // Header on top, content below, packed tight.
        QLayout* layout = box->layout();
        ASSERT_NE(layout, nullptr);
        ASSERT_EQ(layout->count(), 2);
        EXPECT_EQ(layout->itemAt(0)->widget(), box->toggle_button);
        EXPECT_EQ(layout->itemAt(1)->widget(), box->content_area);
        EXPECT_EQ(layout->spacing(), 0);
        EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    }
}

TEST(CollapsibleBox, DestroyedWithItsParentTogetherWithContent)
{
    auto owner = std::make_unique<QWidget>();
    auto* box = new CollapsibleBox(owner.get(), "Panel");
    auto* content = new QVBoxLayout;
    auto* label = new QLabel("inside");
    content->addWidget(label);
    box->setContentLayout(content);

    // QPointer becomes null once its object is destroyed. This lets the test see, after the owner
    // is reset, that the header, the frame and the label placed through setContentLayout all went
    // with the box.
    QPointer<QToolButton> header = box->toggle_button;
    QPointer<QFrame> frame = box->content_area;
    QPointer<QLabel> inside = label;
    owner.reset();
    EXPECT_TRUE(header.isNull());
    EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(inside.isNull());
}

TEST(CollapsibleBox, InitialHeaderState)
{
    // An empty title is tried too: the header then has empty text and everything else is the same.
    for (const QString& title : {QString("Preview"), QString()}) {
        SCOPED_TRACE(title.toStdString());
        CollapsibleBox box(nullptr, title);
        QToolButton* header = box.toggle_button;
        EXPECT_EQ(header->text(), title);
        EXPECT_TRUE(header->isCheckable());
        EXPECT_FALSE(header->isChecked());
        EXPECT_EQ(header->arrowType(), Qt::RightArrow);
        EXPECT_EQ(header->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        EXPECT_EQ(header->styleSheet(), "QToolButton { border: none; }");
        EXPECT_EQ(box.content_area->frameShape(), QFrame::NoFrame);
        EXPECT_EQ(box.content_area->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        EXPECT_EQ(box.content_area->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

        // The content is not hidden yet although the arrow says closed.
        EXPECT_FALSE(box.content_area->isHidden());
        // After show, the content is visible even though the header is unchecked with a right
        // arrow. This mismatch is what the first on_pressed case below starts from.
        box.show();
        EXPECT_TRUE(box.content_area->isVisible());
    }
}

TEST(CollapsibleBox, HeaderFontIsOnePointLargerThanItStarted)
{
    // The header starts with the font it inherits from the constructor's parent.
    struct Case {
        const char* name;
        std::optional<double> parent_size;
    };
    const Case cases[] = {{"default font", std::nullopt}, {"parent font 20pt", 20.0}, {"parent font 7.5pt", 7.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        if (c.parent_size) {
            QFont font = owner.font();
            font.setPointSizeF(*c.parent_size);
            owner.setFont(font);
        }
        // A plain tool button under the same owner inherits the same font that the header starts
        // with, whether default or set on the owner, so it serves as the baseline. For the 7.5 pt
        // owner the header is expected at 8.5 pt.
        QToolButton plain(&owner);
        const double start = plain.font().pointSizeF();
        ASSERT_GT(start, 0);

        CollapsibleBox box(&owner, "Panel");
        EXPECT_DOUBLE_EQ(box.toggle_button->font().pointSizeF(), start + 1);
        // The size was set on the header, so it survives the move into the box.
        EXPECT_TRUE(box.toggle_button->testAttribute(Qt::WA_SetFont));
        // Only the header is enlarged; the box itself keeps the inherited size.
        EXPECT_DOUBLE_EQ(box.font().pointSizeF(), start);
    }
}

TEST(CollapsibleBox, ExpandAndCollapseMoveBetweenStatesIdempotently)
{
    enum Op { EXPAND, COLLAPSE };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        bool open;
    };
    const Case cases[] = {
        {"expand", {EXPAND}, true},
        {"expand twice", {EXPAND, EXPAND}, true},
        {"collapse fresh box", {COLLAPSE}, false},
        {"collapse twice", {COLLAPSE, COLLAPSE}, false},
        {"expand then collapse", {EXPAND, COLLAPSE}, false},
        {"collapse then expand", {COLLAPSE, EXPAND}, true},
        {"collapse, expand, expand", {COLLAPSE, EXPAND, EXPAND}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollapsibleBox box(nullptr, "Panel");
        // The box is shown before the operations so that content_area->isVisible follows the panel
        // state checked below.
        box.show();
        // The operations run in order on one fresh box. The table expects a repeat of expand or
        // collapse to leave the same state as doing it once.
        for (Op op : c.ops)
            op == EXPAND ? box.expand_layout() : box.collapse_layout();
        EXPECT_EQ(box.toggle_button->isChecked(), c.open);
        EXPECT_EQ(box.toggle_button->arrowType(), c.open ? Qt::DownArrow : Qt::RightArrow);
        EXPECT_EQ(box.content_area->isVisible(), c.open);
        EXPECT_EQ(box.content_area->isHidden(), !c.open);
    }
}

TEST(CollapsibleBox, OnPressedTogglesFromContentVisibility)
{
    enum Start { FRESH, OPEN, CLOSED };
    struct Case {
        const char* name;
        Start start;
        bool box_shown;
        // checked_before is set after expand or collapse, so the header's flag can disagree with
        // the panel. The expected results show on_pressed ignores it.
        bool checked_before;  // the header's flag, which must not matter
        bool open_after;
    };
    const Case cases[] = {
        {"fresh shown box closes (content was visible)", FRESH, true, false, false},
        {"open shown box closes", OPEN, true, true, false},
        {"closed shown box opens", CLOSED, true, false, true},
        {"open box with header unchecked still closes", OPEN, true, false, false},
        {"closed box with header checked still opens", CLOSED, true, true, true},
        // Off screen the content never counts as visible, so the press opens.
        {"hidden fresh box opens", FRESH, false, false, true},
        {"hidden open box stays open", OPEN, false, true, true},
        {"hidden closed box opens", CLOSED, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollapsibleBox box(nullptr, "Panel");
        if (c.start == OPEN)
            box.expand_layout();
        if (c.start == CLOSED)
            box.collapse_layout();
        box.toggle_button->setChecked(c.checked_before);
        // When the box is left unshown, content_area->isVisible is false whatever the start state,
        // so on_pressed opens every time. That is why the hidden open box stays open.
        if (c.box_shown)
            box.show();

        box.on_pressed();
        EXPECT_EQ(box.toggle_button->isChecked(), c.open_after);
        EXPECT_TRUE(c.open_after ? is_open(box) : is_closed(box));
    }
}

TEST(CollapsibleBox, MousePressOnHeaderDrivesThePanel)
{
    CollapsibleBox box(nullptr, "Panel");
    box.collapse_layout();
    box.show();
    QToolButton* header = box.toggle_button;

    // The press alone opens the panel.
    QTest::mousePress(header, Qt::LeftButton);
    EXPECT_TRUE(is_open(box));
    EXPECT_TRUE(box.content_area->isVisible());
    EXPECT_TRUE(header->isChecked());

    // The release changes nothing of the panel; the button's own click flips its flag.
    QTest::mouseRelease(header, Qt::LeftButton);
    EXPECT_TRUE(is_open(box));
    EXPECT_FALSE(header->isChecked());

    // A full click closes it again, then opens it again.
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_TRUE(is_closed(box));
    EXPECT_FALSE(box.content_area->isVisible());
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_TRUE(is_open(box));
    EXPECT_TRUE(box.content_area->isVisible());
}

TEST(CollapsibleBox, HidingTheWholeBoxKeepsThePanelState)
{
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "open" : "closed");
        CollapsibleBox box(nullptr, "Panel");
        box.show();
        open ? box.expand_layout() : box.collapse_layout();

        // Hiding the whole box leaves content_area's own hidden flag and the arrow as they were.
        // Showing the box again brings back the same open or closed panel.
        box.setVisible(false);
        EXPECT_FALSE(box.isVisible());
        EXPECT_EQ(box.content_area->isHidden(), !open);
        EXPECT_EQ(box.toggle_button->arrowType(), open ? Qt::DownArrow : Qt::RightArrow);

        box.setVisible(true);
        EXPECT_EQ(box.content_area->isVisible(), open);
        EXPECT_TRUE(box.toggle_button->isVisible());
    }
}

TEST(CollapsibleBox, ContentLayoutIsInstalledOnceOnTheFrame)
{
    CollapsibleBox box(nullptr, "Panel");
    auto* first = new QVBoxLayout;
    auto* first_label = new QLabel("first");
    first->addWidget(first_label);
    // The first layout goes onto content_area, so its label is reparented to the frame.
    box.setContentLayout(first);

    EXPECT_EQ(box.content_area->layout(), first);
    EXPECT_EQ(first_label->parentWidget(), box.content_area);

    // A second layout does not replace the first; it stays with the caller.
    auto second = std::make_unique<QVBoxLayout>();
    auto* second_edit = new QLineEdit;
    // The line edit needs its own owner. The second layout is never installed, so the edit never
    // gets a parent widget, and a layout does not take ownership of the widgets it holds.
    std::unique_ptr<QLineEdit> second_edit_owner(second_edit);
    second->addWidget(second_edit);
    box.setContentLayout(second.get());

    EXPECT_EQ(box.content_area->layout(), first);
    EXPECT_EQ(first_label->parentWidget(), box.content_area);
    EXPECT_EQ(second_edit->parentWidget(), nullptr);

    // The content follows the panel.
    box.show();
    // Collapsing hides the frame, and with it the label inside, while the box stays shown.
    box.collapse_layout();
    EXPECT_FALSE(first_label->isVisible());
    box.expand_layout();
    EXPECT_TRUE(first_label->isVisible());
    second.reset();
}

TEST(CollapsibleBox, ChangeFontSize)
{
    struct Case {
        const char* name;
        double start_size;
        bool start_bold;
        std::optional<double> increment;
        std::optional<double> decrement;
        std::optional<bool> bold;
        double size;
        bool is_bold;
    };
    // The expected size is start + increment - decrement when that is above zero; otherwise the
    // start size is kept. For example, 4 + 6 - 8 = 2 is kept, but 4 - 4 = 0 falls back to 4. Bold
    // changes only when given, and the table shows it applies even when the size is kept.
    const Case cases[] = {
        {"no arguments", 10, false, {}, {}, {}, 10, false},
        {"no arguments keeps bold", 10, true, {}, {}, {}, 10, true},
        {"increment", 10, false, 1, {}, {}, 11, false},
        {"decrement", 10, false, {}, 3, {}, 7, false},
        {"increment and decrement", 10, false, 5, 2, {}, 13, false},
        {"decrement larger than increment", 10, false, 1, 4, {}, 7, false},
        {"equal increment and decrement", 10, false, 2, 2, {}, 10, false},
        {"bold on", 10, false, {}, {}, true, 10, true},
        {"bold off", 10, true, {}, {}, false, 10, false},
        {"bold with increment", 9, false, 2, {}, true, 11, true},
        {"fractional increment", 10, false, 0.5, {}, {}, 10.5, false},
        {"fractional decrement", 9.5, false, {}, 1.25, {}, 8.25, false},
        {"fractional both", 8.5, false, 1.5, 0.5, {}, 9.5, false},
        {"zero increment", 12, false, 0, {}, {}, 12, false},
        // A point size must stay positive: such a change keeps the size.
        {"decrement to zero", 4, false, {}, 4, {}, 4, false},
        {"decrement below zero", 4, false, {}, 10, {}, 4, false},
        {"bold still applied when size kept", 4, false, {}, 10, true, 4, true},
        {"increment rescues a large decrement", 4, false, 6, 8, {}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel widget("text");
        QFont start = widget.font();
        start.setPointSizeF(c.start_size);
        start.setBold(c.start_bold);
        widget.setFont(start);
        // WA_SetFont is cleared after setFont, so the check below proves that change_font_size
        // itself set the font on the widget.
        widget.setAttribute(Qt::WA_SetFont, false);

        CollapsibleBox::change_font_size(&widget, c.increment, c.decrement, c.bold);

        EXPECT_DOUBLE_EQ(widget.font().pointSizeF(), c.size);
        EXPECT_EQ(widget.font().bold(), c.is_bold);
        EXPECT_EQ(widget.font().family(), start.family());
        // The font is applied in every case.
        EXPECT_TRUE(widget.testAttribute(Qt::WA_SetFont));
    }
}

TEST(CollapsibleBox, ChangeFontSizeWholeNumbersAndPixelFonts)
{
    // Whole-number arguments convert to the same result.
    QLabel label("text");
    QFont font = label.font();
    font.setPointSize(10);
    label.setFont(font);
    // Whole-number arguments: 10 + 3 - 1 gives 12.
    CollapsibleBox::change_font_size(&label, 3, 1);
    EXPECT_EQ(label.font().pointSize(), 12);

    // A font sized in pixels has no point size to adjust: the size stays, bold applies.
    QLabel pixel("text");
    QFont pixel_font = pixel.font();
    pixel_font.setPixelSize(15);
    pixel.setFont(pixel_font);
    // Bold is asked for along with an increment. The pixel size stays at 15 and only the bold
    // takes effect.
    CollapsibleBox::change_font_size(&pixel, 1, std::nullopt, true);
    EXPECT_EQ(pixel.font().pixelSize(), 15);
    EXPECT_TRUE(pixel.font().bold());
}

}  // namespace
