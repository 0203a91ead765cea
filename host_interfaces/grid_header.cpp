/*
 * Draws the table's column header as QHeaderView does, but decides from the selection's ranges
 * alone whether a column is wholly, partly or not selected. paintEvent copies the selection once
 * and sets _painting, so every paintSection and neighbour check during that paint reads the copy;
 * outside a paint, column_selection asks the selection model afresh. The hovered and pressed
 * sections are tracked from the header's own events and signals. mouse_work() tells the view
 * whether a press or a drag is being handled.
 */
#include "host_interfaces/grid_header.h"

#include <QHoverEvent>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScopedValueRollback>
#include <QStyleOptionHeader>

#include <algorithm>
#include <utility>
#include <vector>

KRVHeaderView::KRVHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    // Pressing a section (or dragging over sections) is followed as QHeaderView follows it.
    connect(this, &QHeaderView::sectionPressed, this, [this](int section) { _pressed = section; });
    // sectionEntered fires as the held button moves over new sections, so the sunken section
    // follows a drag.
    connect(this, &QHeaderView::sectionEntered, this, [this](int section) { _pressed = section; });
}

KRVHeaderView::ColumnSelection KRVHeaderView::column_selection(int column) const
{
    // During a paint, the copy taken once in paintEvent is read instead of a fresh selection for
    // each section.
    if (_painting)
        return _column_selection(_painted_selection, column);
    const QItemSelectionModel* selection = selectionModel();
    // Without a selection model, no column is selected.
    return selection ? _column_selection(selection->selection(), column) : ColumnSelection::NONE;
}

KRVHeaderView::ColumnSelection KRVHeaderView::_column_selection(const QItemSelection& selection, int column) const
{
    const QAbstractItemModel* table = model();
    // No model, a negative column or an empty selection gives NONE.
    if (!table || column < 0 || selection.isEmpty())
        return ColumnSelection::NONE;
    const QModelIndex root = rootIndex();
    // The rows of the column that the ranges hold, from the top.
    std::vector<std::pair<int, int>> spans;
    for (const QItemSelectionRange& range : selection) {
        // Only valid ranges under the view's root that span this column count; each adds its top
        // and bottom rows.
        if (range.isValid() && range.parent() == root && range.left() <= column && column <= range.right())
            spans.emplace_back(range.top(), range.bottom());
    }
    if (spans.empty())
        return ColumnSelection::NONE;
    // Sorted by top, so the selected prefix from row 0 can be grown in one pass.
    std::sort(spans.begin(), spans.end());
    const int rows = table->rowCount(root);
    int covered = 0;  // rows 0 .. covered - 1 are selected
    for (const auto& [top, bottom] : spans) {
        // A gap above this span ends the prefix. With spans (0,4), (3,9) and (11,12) over 12 rows,
        // covered becomes 5, then 10, then the loop stops at top 11; 10 < 12 gives PART.
        if (top > covered)
            break;
        covered = std::max(covered, bottom + 1);
    }
    // With no rows, a range that names the column gives PART, never WHOLE.
    return rows > 0 && covered >= rows ? ColumnSelection::WHOLE : ColumnSelection::PART;
}

bool KRVHeaderView::_visual_section_whole(int visual) const
{
    // A visual index outside the header, such as the neighbour of the first or last section,
    // counts as not wholly selected.
    return visual >= 0 && visual < count() && column_selection(logicalIndex(visual)) == ColumnSelection::WHOLE;
}

void KRVHeaderView::paintEvent(QPaintEvent* event)
{
    const QItemSelectionModel* selection = selectionModel();
    _painted_selection = selection ? selection->selection() : QItemSelection();
    // The rollback restores _painting when paintEvent returns.
    const QScopedValueRollback<bool> painting(_painting, true);
    QHeaderView::paintEvent(event);
    // Dropped so that no stale selection is held between paints.
    _painted_selection.clear();
}

// QHeaderView::paintSection, with the selection told by column_selection().
void KRVHeaderView::paintSection(QPainter* painter, const QRect& rect, int logical_index) const
{
    if (!rect.isValid())
        return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    QStyle::State state = QStyle::State_None;
    if (isEnabled())
        state |= QStyle::State_Enabled;
    if (window()->isActiveWindow())
        state |= QStyle::State_Active;
    if (sectionsClickable()) {
        if (logical_index == _hover)
            state |= QStyle::State_MouseOver;
        // The pressed section is drawn sunken whatever its selection.
        if (logical_index == _pressed) {
            state |= QStyle::State_Sunken;
        } else if (highlightSections()) {
            // A partly selected column is drawn on; only a wholly selected one is also drawn
            // sunken.
            const ColumnSelection selected = column_selection(logical_index);
            if (selected != ColumnSelection::NONE)
                state |= QStyle::State_On;
            if (selected == ColumnSelection::WHOLE)
                state |= QStyle::State_Sunken;
        }
    }
    // Ascending order maps to SortDown, descending to SortUp.
    if (isSortIndicatorShown() && sortIndicatorSection() == logical_index)
        opt.sortIndicator =
            sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortDown : QStyleOptionHeader::SortUp;

    const QAbstractItemModel* table = model();
    const QVariant alignment = table->headerData(logical_index, orientation(), Qt::TextAlignmentRole);
    opt.rect = rect;
    opt.section = logical_index;
    opt.state |= state;
    // The model's alignment wins; the header's default applies otherwise.
    opt.textAlignment = alignment.isValid() ? Qt::Alignment(alignment.toInt()) : defaultAlignment();
    opt.iconAlignment = Qt::AlignVCenter;
    opt.text = table->headerData(logical_index, orientation(), Qt::DisplayRole).toString();

    // What the label loses for eliding: twice the header margin, plus the sort mark when the arrow
    // is vertically centred, plus an icon and one more margin. With a 4-pixel margin, a 16-pixel
    // icon and no centred arrow: 8 + 16 + 4 = 28 pixels.
    int margin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    const auto arrow_alignment =
        static_cast<Qt::Alignment>(style()->styleHint(QStyle::SH_Header_ArrowAlignment, nullptr, this));
    if (isSortIndicatorShown() && sortIndicatorSection() == logical_index && (arrow_alignment & Qt::AlignVCenter))
        margin += style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, this);
    const QVariant decoration = table->headerData(logical_index, orientation(), Qt::DecorationRole);
    opt.icon = qvariant_cast<QIcon>(decoration);
    // The decoration may be a QPixmap instead of a QIcon.
    if (opt.icon.isNull())
        opt.icon = qvariant_cast<QPixmap>(decoration);
    if (!opt.icon.isNull())
        margin += style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this) +
                  style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    if (textElideMode() != Qt::ElideNone) {
        const QRect text_rect = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
        // The text is elided to the label's width less the margin.
        opt.text = opt.fontMetrics.elidedText(opt.text, textElideMode(), text_rect.width() - margin);
    }

    const QVariant foreground = table->headerData(logical_index, orientation(), Qt::ForegroundRole);
    if (foreground.canConvert<QBrush>())
        opt.palette.setBrush(QPalette::ButtonText, qvariant_cast<QBrush>(foreground));
    // Saved so that the painter is left as found after a background brush moves its origin.
    const QPointF brush_origin = painter->brushOrigin();
    const QVariant background = table->headerData(logical_index, orientation(), Qt::BackgroundRole);
    if (background.canConvert<QBrush>()) {
        opt.palette.setBrush(QPalette::Button, qvariant_cast<QBrush>(background));
        opt.palette.setBrush(QPalette::Window, qvariant_cast<QBrush>(background));
        // The background brush is aligned with the section's top-left corner.
        painter->setBrushOrigin(opt.rect.topLeft());
    }

    // Where the section stands among those on show, and whether its neighbours are selected.
    const int visual = visualIndex(logical_index);
    const bool reversed = isRightToLeft();
    // A section is first or last only when it has a nonzero size and starts at 0 or ends at the
    // header's length; a zero-size section is neither.
    const int start = sectionPosition(logical_index);
    const bool first = sectionSize(logical_index) > 0 && start == 0;
    const bool last = sectionSize(logical_index) > 0 && start + sectionSize(logical_index) == length();
    // In a right-to-left layout, the first section is drawn as the End and the last as the
    // Beginning.
    if (first && last)
        opt.position = QStyleOptionHeader::OnlyOneSection;
    else if (first)
        opt.position = reversed ? QStyleOptionHeader::End : QStyleOptionHeader::Beginning;
    else if (last)
        opt.position = reversed ? QStyleOptionHeader::Beginning : QStyleOptionHeader::End;
    else
        opt.position = QStyleOptionHeader::Middle;
    opt.orientation = orientation();
    // Neighbours are taken by visual order, so moved sections are judged by where they stand on
    // screen.
    const bool previous_selected = _visual_section_whole(visual - 1);
    const bool next_selected = _visual_section_whole(visual + 1);
    if (previous_selected && next_selected)
        opt.selectedPosition = QStyleOptionHeader::NextAndPreviousAreSelected;
    else if (previous_selected)
        opt.selectedPosition = QStyleOptionHeader::PreviousIsSelected;
    else if (next_selected)
        opt.selectedPosition = QStyleOptionHeader::NextIsSelected;
    else
        opt.selectedPosition = QStyleOptionHeader::NotAdjacent;
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    // Restores the brush origin saved above.
    painter->setBrushOrigin(brush_origin);
}

bool KRVHeaderView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // _hover becomes -1 when the pointer is over no section.
        _hover = logicalIndexAt(static_cast<QHoverEvent*>(event)->pos());
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        _hover = -1;
        break;
    default:
        break;
    }
    // The event still goes to QHeaderView after the hover is noted.
    return QHeaderView::viewportEvent(event);
}

void KRVHeaderView::mousePressEvent(QMouseEvent* event)
{
    // mouse_work() reads PRESS only while the base press handler runs; the rollback restores the
    // earlier value on return.
    const QScopedValueRollback<MouseWork> work(_mouse_work, MouseWork::PRESS);
    QHeaderView::mousePressEvent(event);
}

void KRVHeaderView::mouseMoveEvent(QMouseEvent* event)
{
    // DRAG holds only while the base move handler runs, then the earlier value comes back.
    const QScopedValueRollback<MouseWork> work(_mouse_work, MouseWork::DRAG);
    QHeaderView::mouseMoveEvent(event);
}

void KRVHeaderView::mouseReleaseEvent(QMouseEvent* event)
{
    QHeaderView::mouseReleaseEvent(event);
    // Cleared after the base release, so the sunken look ends with the press.
    _pressed = -1;
}
