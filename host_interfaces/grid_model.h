#pragma once
// Read-only table model over a DataFrame.

#include <QAbstractTableModel>

#include <memory>

class DataFrame;

// View column i is frame column i; the horizontal header shows the column names (with the
// column's kind on a second line when display_column_types is set), the vertical header the
// row numbers from 1. Cells are fetched from the frame on demand: nothing is copied or
// converted up front, so a large frame costs nothing until its cells are drawn. Numbers are
// right-aligned (exact decimals too); a double shows in its shortest exact form, so every digit
// it holds ("NaN", "Infinity", "-Infinity" where it is none); a missing value shows as an empty
// cell, and an empty text that is not missing (a database's '' beside its NULL) as EMPTY_TEXT
// in grey, with a tooltip that says what it is.
//
// A cell shows (and its tool tip holds) at most the first MAX_SHOWN_CHARS characters and
// MAX_SHOWN_LINES lines of its value, with "…" after what is cut, and so does a column's name
// in the header and its tool tip: painting or measuring a table that holds a value or a name
// of megabytes costs what a short one does. Only what is drawn is cut: the frame keeps every
// value and name whole for whoever reads it.
//
// A view's header keeps an entry per row, made when the rows arrive: a model made with
// `rows_at_first` shows at most that many rows at first, and the owner adds the rest a part at
// a time with show_more_rows(), so no single step holds the user-interface thread for long.
class KRVTM : public QAbstractTableModel {
public:
    // What an empty text shows, told apart from the empty cell of a missing value.
    static constexpr const char* EMPTY_TEXT = "\"\"";
    static constexpr int MAX_SHOWN_CHARS = 1000;
    static constexpr int MAX_SHOWN_LINES = 20;

    struct Args {
        std::shared_ptr<DataFrame> df;
        bool display_column_types = false;
        int rows_at_first = -1;  // negative: every row at once
    };
    explicit KRVTM(Args args, QObject* parent = nullptr);

    // Replaces the frame in one model reset (null shows an empty table).
    void set_df(std::shared_ptr<DataFrame> df);
    const std::shared_ptr<DataFrame>& df() const { return _df; }
    bool display_column_types() const { return _display_column_types; }

    // Shows up to `count` more of the frame's rows; gives how many are still to be shown.
    int show_more_rows(int count);
    int rows_not_shown() const { return _all_rows - _rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void _cache_shape();
    // Whether the cell holds an empty text, which a missing value does not; reads no more of a
    // long value than its first bytes.
    bool _holds_empty_text(const QModelIndex& index) const;

    std::shared_ptr<DataFrame> _df;
    bool _display_column_types;
    int _rows_at_first;
    int _all_rows = 0;  // what the frame holds, as far as a view can address it
    int _rows = 0;      // what is shown
    int _columns = 0;
    QStringList _shown_names;  // the header's texts
};
