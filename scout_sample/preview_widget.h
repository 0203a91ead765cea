#pragma once
// The form inside the "Preview" panel: the previewed table and the sampling controls.

#include "host_interfaces/glyphs.h"
#include "host_interfaces/window_kit.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class DataFrame;
class KRVTM;

// Shows a table through KRVTM and enables the table view and the read-all box with it; the
// read-all box switches column picking on and off, and the label sums up the picked columns.
// The preview manager moves the form's top layout into its panel and drives the sampling
// controls; this widget only fills them.
class PreviewWidget : public QWidget {
public:
    explicit PreviewWidget(QWidget* parent_widget, std::shared_ptr<DataFrame> df = nullptr,
                           Qt::WindowFlags flags = Qt::WindowFlags());

    // A table: shown, view and read-all box enabled. Absent: the fields are cleared and the
    // view and box disabled, but the view keeps showing the previous rows (its model stays
    // alive until the next table replaces its frame).
    // A new table starts scrolled to its top-left corner.
    void update_df(std::shared_ptr<DataFrame> preview_df = nullptr);
    // No table, as update_df(nullptr), and the view shows no rows and no columns either.
    void clear_table();
    // Names of the fully selected columns, in the table's column order.
    QStringList get_selected_column_names() const;
    // The label's summary of the picked columns holds each name cut as the header cuts it (its
    // first KRVTM::MAX_SHOWN_CHARS characters, "…" after them) and names columns until it
    // holds SUMMARY_MAX_CHARS characters, then says how many more there are: a name of
    // megabytes, or all the columns of a wide table, costs the label what a few short names do.
    static constexpr int SUMMARY_MAX_CHARS = 2000;
    void _on_column_selection_changed();
    void _on_read_all_check_box();

    Ui_PreviewWidgetBase ui;
    IconRegistry& icons;
    QString select_columns_message;
    std::shared_ptr<DataFrame> df;
    KRVTM* grid_model = nullptr;  // the model over `df`; null while no table is shown

private:
    // The fully selected columns, in the table's column order.
    std::vector<int> _selected_columns() const;

    KRVTM* _shown_model = nullptr;  // the model on the view, kept while the table is dropped
};
