#include "scout_base/navigate_tree_view.h"

#include <QAbstractItemDelegate>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScopedValueRollback>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

// Characters whose advance alone gives their share of a line's width: printable Latin up to
// the combining marks.
constexpr char16_t FIRST_PLAIN = 0x20;
constexpr char16_t END_OF_PLAIN = 0x300;

bool is_plain(char16_t c)
{
    return c >= FIRST_PLAIN && c < END_OF_PLAIN && !(c >= 0x7F && c < 0xA0);
}

// The advances of the plain characters in one font, each looked up once.
class PlainAdvances {
public:
    explicit PlainAdvances(const QFont& font) : _metrics(font) { _advance.fill(-1); }

    // The width of `text` laid out as one line, kerned.
    qreal shaped_width_of(const QString& text) const { return _metrics.horizontalAdvance(text); }

    // The sum of the advances of the characters of `text`; absent when it holds a character
    // that is not plain. Kerning only brings letters closer, so the text takes no more room.
    std::optional<qreal> width_of(const QString& text)
    {
        qreal width = 0;
        for (const QChar c : text) {
            const char16_t u = c.unicode();
            if (!is_plain(u))
                return std::nullopt;
            qreal& advance = _advance[u];
            if (advance < 0)
                advance = _metrics.horizontalAdvance(c);
            width += advance;
        }
        return width;
    }

private:
    QFontMetricsF _metrics;
    std::array<qreal, END_OF_PLAIN> _advance;
};

// The rows (column 0) QTreeView measures to fit a column: the shown rows, then the rows above
// and below in turn, `limit` in all. From the first row when the view shows none.
std::vector<QModelIndex> rows_to_fit(const QTreeView& view, int limit)
{
    std::vector<QModelIndex> rows;
    QModelIndex first = view.indexAt(QPoint(0, 0));
    first = first.isValid() ? first.sibling(first.row(), 0) : view.model()->index(0, 0, view.rootIndex());
    if (!first.isValid())
        return rows;
    const int bottom = view.viewport()->height();
    QModelIndex below = first;
    while (below.isValid() && int(rows.size()) < limit) {
        if (!rows.empty() && view.visualRect(below).top() >= bottom)
            break;
        rows.push_back(below);
        below = view.indexBelow(below);
    }
    QModelIndex above = view.indexAbove(first);
    while (int(rows.size()) < limit && (above.isValid() || below.isValid())) {
        if ((rows.size() % 2 == 1 && above.isValid()) || !below.isValid()) {
            rows.push_back(above);
            above = view.indexAbove(above);
        } else {
            rows.push_back(below);
            below = view.indexBelow(below);
        }
    }
    return rows;
}

int depth_below(const QModelIndex& index, const QModelIndex& root)
{
    int depth = 0;
    for (QModelIndex parent = index.parent(); parent.isValid() && parent != root; parent = parent.parent())
        ++depth;
    return depth;
}

}  // namespace

int NavigateTreeView::sizeHintForColumn(int column) const
{
    const int limit = header()->resizeContentsPrecision();
    if (!model() || limit <= 0)  // 0: the shown rows only, below 0: every row; as QTreeView does
        return QTreeView::sizeHintForColumn(column);
    ensurePolished();
    const std::vector<QModelIndex> rows = rows_to_fit(*this, limit);
    if (rows.empty())
        return QTreeView::sizeHintForColumn(column);

    const QStyleOptionViewItem option = viewOptions();
    const int tree_column = treePosition() >= 0 ? treePosition() : header()->logicalIndex(0);
    const int indentation_step = column == tree_column ? indentation() : 0;
    const int root_level = rootIsDecorated() ? 1 : 0;
    const auto measured_width = [&](const QModelIndex& cell, int indent) {
        return itemDelegate(cell)->sizeHint(option, cell).width() + indent;
    };

    struct Plain {
        QModelIndex cell;
        QString text;
        int indent;
        qreal estimate;
    };
    std::vector<Plain> plain;
    plain.reserve(rows.size());
    PlainAdvances advances(option.font);
    int width = 0;
    for (const QModelIndex& row : rows) {
        if (isFirstColumnSpanned(row.row(), row.parent()))
            continue;
        const QModelIndex cell = row.sibling(row.row(), column);
        const int indent = indentation_step ? (depth_below(row, rootIndex()) + root_level) * indentation_step : 0;
        const QVariant value = cell.data(Qt::DisplayRole);
        const bool is_text = value.userType() == QMetaType::QString;
        QString text = is_text ? value.toString() : QString();
        const std::optional<qreal> text_width = is_text ? advances.width_of(text) : std::nullopt;
        if (text_width)
            plain.push_back({cell, std::move(text), indent, *text_width + indent});
        else
            width = std::max(width, measured_width(cell, indent));
    }
    if (plain.empty())
        return width;

    // Widest estimate first. A row's measured width is at most its estimate plus what measuring
    // added to the others' shaped text (margins, decoration, indentation, rounding): measure
    // rows until that bound of the next one falls within the widest so far.
    std::sort(plain.begin(), plain.end(), [](const Plain& a, const Plain& b) { return a.estimate > b.estimate; });
    qreal added = std::numeric_limits<qreal>::lowest();
    std::size_t next = 0;
    for (; next < plain.size() && next < std::size_t(MEASURED_AT_MOST); ++next) {
        const Plain& row = plain[next];
        if (next > 0 && row.estimate + added <= width + 1)
            break;
        const int measured = measured_width(row.cell, row.indent);
        width = std::max(width, measured);
        added = std::max(added, measured - row.indent - advances.shaped_width_of(row.text));
    }
    if (next < plain.size())
        width = std::max(width, int(std::ceil(plain[next].estimate + added)));
    return width;
}

void NavigateTreeView::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && state() != EditingState && currentIndex().isValid() && on_enter) {
        on_enter(currentIndex());
        event->accept();
        return;
    }
    const QScopedValueRollback<bool> in_key_press(_in_key_press, true);
    QTreeView::keyPressEvent(event);
}

void NavigateTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    if (_in_key_press && current.isValid() && current != previous && on_current_moved_by_key)
        on_current_moved_by_key(current);
}
