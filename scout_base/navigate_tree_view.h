#pragma once
// The tree view of the "Navigate" panel. Fitting a column to its contents considers the same
// rows as QTreeView (the shown ones and their neighbours, as many as the header's resize
// precision), but lays out only the few texts that can be the widest: the width of a plain
// text is estimated from the advances of its characters, and rows are measured by the
// delegate, widest estimate first, until no other can be wider than the widest measured.
// Texts the estimate cannot follow (control characters, combining marks and scripts that need
// shaping, values that are not text) are always measured. A level of 1,000 entries fits in
// well under a millisecond instead of about ten.
//
// Assumes what the directory-tree model gives: the view's font for every row, and the same
// decoration size on the rows of a column.
//
// The keyboard: a key that moves the current row (arrows, pages, Home/End, typing a name)
// reports the new row through on_current_moved_by_key; Enter or Return on the current row
// goes to on_enter instead of the view. Mouse clicks and rows made current by code report
// nothing here.

#include <QTreeView>

#include <functional>

class NavigateTreeView : public QTreeView {
public:
    using QTreeView::QTreeView;

    int sizeHintForColumn(int column) const override;

    // At most this many rows of a column are measured by the delegate.
    static constexpr int MEASURED_AT_MOST = 64;

    std::function<void(const QModelIndex&)> on_current_moved_by_key;
    std::function<void(const QModelIndex&)> on_enter;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    bool _in_key_press = false;
};
