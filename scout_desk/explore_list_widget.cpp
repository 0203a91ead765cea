/*
 * Gives the kind list a delegate that wraps names and shrinks their font. sizeHint measures each
 * item against the viewport width less the spacing. initStyleOption is used by both sizing and
 * drawing; it adds word wrap and lowers the font in half-point steps until the widest word fits
 * the text rectangle. item_style_option returns the option a row ends up drawn with.
 */
#include "scout_desk/explore_list_widget.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {

// Lower bound of the shrinking: a word still too wide at this size is drawn at it anyway.
constexpr double SMALLEST_POINT_SIZE = 6.0;

// Wraps names to the width of the list and shrinks the font of a name whose longest word
// would not fit the room beside the icon.
class KindNameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem sized = option;
        const auto* view = qobject_cast<const QListView*>(option.widget);
        // Spacing is taken off both sides. Example: a 180-pixel viewport with spacing 5 leaves 170
        // for the item.
        const int width = view ? view->viewport()->width() - 2 * view->spacing() : option.rect.width();
        if (width <= 0)
            return QStyledItemDelegate::sizeHint(option, index);
        sized.rect = QRect(0, 0, width, 1);  // a valid rect: the style wraps the text to its width
        const QSize hint = QStyledItemDelegate::sizeHint(sized, index);
        // The width is capped so that an item holding one long word never widens past the list;
        // its height still comes from the wrapped text.
        return {std::min(hint.width(), width), hint.height()};
    }

    QStyleOptionViewItem drawn_with(QStyleOptionViewItem option, const QModelIndex& index) const
    {
        initStyleOption(&option, index);
        return option;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::WrapText;
        // Without a valid rect there is no text room to measure, so the font stays as it is.
        // sizeHint gives a rect for this reason.
        if (!option->rect.isValid())
            return;
        const QStyle* style = option->widget ? option->widget->style() : QApplication::style();
        // The room is the text rectangle less the focus-frame margin plus one pixel on each side.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option->widget) + 1;
        const int room = style->subElementRect(QStyle::SE_ItemViewItemText, option, option->widget).width() - 2 * margin;
        QFont font = option->font;
        // Example: a word too wide at 9 pt is tried at 8.5, 8 and so on down to 6, stopping at the
        // first size where it fits.
        while (font.pointSizeF() > SMALLEST_POINT_SIZE && _widest_word(font, option->text) > room)
            font.setPointSizeF(std::max(SMALLEST_POINT_SIZE, font.pointSizeF() - 0.5));
        option->font = font;
        option->fontMetrics = QFontMetrics(font);
    }

private:
    static int _widest_word(const QFont& font, const QString& text)
    {
        const QFontMetrics metrics(font);
        int widest = 0;
        // Words are split only at spaces, so a name joined by hyphens or slashes counts as a
        // single word here.
        for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
        return widest;
    }
};

}  // namespace

ExploreListWidget::ExploreListWidget(QWidget* parent, AppState* runtime_hub)
    : QListWidget(parent), runtime_hub(runtime_hub)
{
    setItemDelegate(new KindNameDelegate(this));
    setWordWrap(true);
    setResizeMode(QListView::Adjust);  // new widths, new line breaks
}

QStyleOptionViewItem ExploreListWidget::item_style_option(int row) const
{
    QStyleOptionViewItem option = viewOptions();
    const QModelIndex index = model()->index(row, 0);
    option.rect = visualRect(index);
    // A delegate of another type gets the view's options unchanged, without the wrap and font set
    // here.
    if (const auto* delegate = dynamic_cast<const KindNameDelegate*>(itemDelegate()))
        return delegate->drawn_with(option, index);
    return option;
}
