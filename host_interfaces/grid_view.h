#pragma once
// The table view of the tables the application shows (the preview, worksheets).

#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QString>
#include <QTableView>

#include <utility>
#include <vector>

class KRVHeaderView;

// A QTableView whose work for a key or a paint never grows with the table's rows:
// - Type-to-find behaves as Qt's (keys typed within the keyboard interval add up to one
//   prefix, looked for in the current column from the row after the current one, or from the
//   current one while the prefix grows, case aside) but looks only at the rows on show and at
//   FIND_ROWS_AROUND rows either side of the current one, wrapping within them: Qt's own asks
//   the model for every row's value until one matches, which held the window for half a second
//   a key on millions of rows.
// - Its column header (KRVHeaderView) highlights selected columns without walking their rows,
//   and a click on a header that toggles its column (Ctrl, or multi-selection) tells from the
//   header whether the column is wholly selected: Qt's view asked its header's selection model,
//   which walks the rows of every wholly selected column.
// User-interface thread only.
class KRVTableView : public QTableView {
public:
    explicit KRVTableView(QWidget* parent = nullptr);

    static constexpr int FIND_ROWS_AROUND = 5000;

    void keyboardSearch(const QString& search) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

    KRVHeaderView* column_header() const { return _column_header; }

private:
    // The rows type-to-find looks at around `row`: sorted ranges [first, last] that do not meet.
    std::vector<std::pair<int, int>> _find_rows(int row, int rows) const;

    KRVHeaderView* _column_header;
    QString _typed;               // what was typed within the keyboard interval
    QElapsedTimer _typed_clock;   // since the last key
    // Whether the press on a header being handled (and the drag after it) selects or deselects.
    mutable QItemSelectionModel::SelectionFlag _toggle_by_press = QItemSelectionModel::Select;
};
