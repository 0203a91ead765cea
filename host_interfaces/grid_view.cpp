#include "host_interfaces/grid_view.h"

#include "host_interfaces/grid_header.h"

#include <QApplication>

#include <algorithm>

KRVTableView::KRVTableView(QWidget* parent) : QTableView(parent), _column_header(new KRVHeaderView(this))
{
    // As QTableView sets up its own header.
    _column_header->setSectionsClickable(true);
    _column_header->setHighlightSections(true);
    setHorizontalHeader(_column_header);
}

std::vector<std::pair<int, int>> KRVTableView::_find_rows(int row, int rows) const
{
    std::vector<std::pair<int, int>> ranges{{std::max(0, row - FIND_ROWS_AROUND), std::min(rows - 1, row + FIND_ROWS_AROUND)}};
    if (const int top = rowAt(0); top >= 0) {
        const int bottom = rowAt(viewport()->height() - 1);
        ranges.emplace_back(top, bottom >= 0 ? bottom : rows - 1);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, range.second);
        else
            merged.push_back(range);
    }
    return merged;
}

void KRVTableView::keyboardSearch(const QString& search)
{
    QAbstractItemModel* const table = model();
    const QModelIndex root = rootIndex();
    if (!table || table->rowCount(root) == 0 || table->columnCount(root) == 0)
        return;
    const QModelIndex current = currentIndex();

    // What is looked for, and from where, by Qt's rules.
    bool skip_row = false;
    const bool typed_before = _typed_clock.isValid();
    const qint64 since_last_key = typed_before ? _typed_clock.restart() : 0;
    if (!typed_before)
        _typed_clock.start();
    if (search.isEmpty() || !typed_before || since_last_key > QApplication::keyboardInputInterval()) {
        _typed = search;
        skip_row = current.isValid();
    } else {
        _typed += search;
    }
    // One key typed again and again looks past the current row.
    if (_typed.size() > 1 && _typed.count(_typed.back()) == _typed.size())
        skip_row = true;
    const int rows = table->rowCount(root);
    const int anchor = current.isValid() ? current.row() : 0;
    const int column = current.isValid() ? current.column() : 0;
    const int begin = skip_row ? anchor + 1 : anchor;

    const auto found = [&](int row) {
        const QModelIndex index = table->index(row, column, root);
        if (!table->data(index, Qt::DisplayRole).toString().startsWith(_typed, Qt::CaseInsensitive) ||
            !(table->flags(index) & Qt::ItemIsEnabled))
            return false;
        setCurrentIndex(index);
        return true;
    };
    // From `begin` down, then from the top of the rows looked at.
    const auto ranges = _find_rows(anchor, rows);
    for (const auto& [first, last] : ranges)
        for (int row = std::max(first, begin); row <= last; ++row)
            if (found(row))
                return;
    for (const auto& [first, last] : ranges)
        for (int row = first; row <= std::min(last, begin - 1); ++row)
            if (found(row))
                return;
}

QItemSelectionModel::SelectionFlags KRVTableView::selectionCommand(const QModelIndex& index, const QEvent* event) const
{
    QItemSelectionModel::SelectionFlags command = QTableView::selectionCommand(index, event);
    // A column's header pressed (or dragged over) to toggle columns: QTableView would turn the
    // toggle into a select or a deselect as its own header's selection model answers whether the
    // pressed column is wholly selected; here the header answers, and the view gets the command
    // it would have made of that answer.
    const KRVHeaderView::MouseWork work = _column_header->mouse_work();
    if (event || work == KRVHeaderView::MouseWork::NONE || !command.testFlag(QItemSelectionModel::Toggle) ||
        selectionMode() == SingleSelection)
        return command;
    command &= ~QItemSelectionModel::SelectionFlags(QItemSelectionModel::Toggle);
    if (work == KRVHeaderView::MouseWork::PRESS) {
        _toggle_by_press = _column_header->column_selection(index.column()) == KRVHeaderView::ColumnSelection::WHOLE
                               ? QItemSelectionModel::Deselect
                               : QItemSelectionModel::Select;
        return command | _toggle_by_press;
    }
    return command | _toggle_by_press | QItemSelectionModel::Current;
}
