/*
 * Fills the Preview form and keeps its table, read-all box and column summary in step. The
 * constructor wires header and view signals to the summary, and the read-all box to the selection
 * mode. It fills the technique list and the rows text, then hands the first table to update_df.
 * update_df keeps one model for the form's life, so grid_model points at it only while a table is
 * shown. _selected_columns reads the view's selection model and feeds both the name list and the
 * summary label.
 */
#include "scout_sample/preview_widget.h"

#include "frame/data_frame.h"
#include "host_interfaces/grid_model.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "scout_sample/sampling_math.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QScrollBar>

#include <algorithm>

PreviewWidget::PreviewWidget(QWidget* parent_widget, std::shared_ptr<DataFrame> df, Qt::WindowFlags flags)
    : QWidget(parent_widget, flags), icons(icons_glbl())
{
    ui.setupUi(this);
    // The hidden label here and NoSelection below match what _on_read_all_check_box sets for a
    // ticked box.
    ui.selected_columns_label->setVisible(false);
    connect(ui.read_all_columns_check, &QCheckBox::clicked, this, [this] { _on_read_all_check_box(); });
    // The designer's text is kept so that ticking read-all can put it back after summaries have
    // overwritten it.
    select_columns_message = ui.selected_columns_label->text();
    ui.table_view->setSelectionMode(QAbstractItemView::NoSelection);
    // It names columns as the file does: a "<b>" in a name is no markup.
    ui.selected_columns_label->setTextFormat(Qt::PlainText);

    // Pressing, clicking or dragging over headers and cells can each change the selection. The
    // handler re-reads the whole selection each time, so repeated calls only rebuild the same
    // text.
    auto on_selection = [this] { _on_column_selection_changed(); };
    QHeaderView* horizontal = ui.table_view->horizontalHeader();
    connect(horizontal, &QHeaderView::sectionPressed, this, on_selection);
    connect(horizontal, &QHeaderView::sectionClicked, this, on_selection);
    connect(horizontal, &QHeaderView::sectionEntered, this, on_selection);
    connect(ui.table_view, &QAbstractItemView::pressed, this, on_selection);
    connect(ui.table_view, &QAbstractItemView::clicked, this, on_selection);
    connect(ui.table_view->verticalHeader(), &QHeaderView::sectionEntered, this, on_selection);

    ui.sampling_technique_combobox->addItem(icons.sampling_all_icon, QStringLiteral("All"));
    ui.sampling_technique_combobox->addItem(icons.sampling_top_icon, QStringLiteral("Top"));
    ui.sampling_technique_combobox->addItem(icons.sampling_random_icon, QStringLiteral("Random"));
    ui.sampling_technique_combobox->addItem(icons.sampling_bottom_icon, QStringLiteral("Bottom"));
    // Gives "10,000": digits grouped by three with commas.
    ui.read_rows_app_line_edit->setText(SamplingMath::format_row_count(10000));

    // A null table leaves the view and the read-all box disabled from the start.
    update_df(std::move(df));
}

void PreviewWidget::update_df(std::shared_ptr<DataFrame> preview_df)
{
    if (preview_df) {
        df = preview_df;
        // Once a model exists, each new table goes through set_df, so the view never gets a second
        // model.
        if (_shown_model) {
            // one model reset; the view and its selection model stay as they are
            _shown_model->set_df(std::move(preview_df));
        } else {
            // Parented to this widget, so Qt deletes it with the form.
            _shown_model = new KRVTM({.df = std::move(preview_df), .display_column_types = false}, this);
            ui.table_view->setModel(_shown_model);
        }
        grid_model = _shown_model;
        // Each new table starts at its top-left corner, whatever the previous table's scroll was.
        ui.table_view->scrollToTop();
        ui.table_view->horizontalScrollBar()->setValue(ui.table_view->horizontalScrollBar()->minimum());
        ui.read_all_columns_check->setEnabled(true);
        ui.table_view->setEnabled(true);
    } else {
        // The view's model is left alone, so the old rows stay visible but disabled until a new
        // table arrives.
        df = nullptr;
        grid_model = nullptr;
        ui.read_all_columns_check->setEnabled(false);
        ui.table_view->setEnabled(false);
    }
}

void PreviewWidget::clear_table()
{
    // Emptying the model first makes the view show no rows or columns. The update_df call that
    // follows clears the fields.
    if (_shown_model)
        _shown_model->set_df(nullptr);
    update_df(nullptr);
}

std::vector<int> PreviewWidget::_selected_columns() const
{
    QItemSelectionModel* selection = ui.table_view->selectionModel();
    // The selection model is null until the first model is set, so this also covers the case of no
    // table yet.
    if (!df || !selection)
        return {};
    std::vector<int> columns;
    for (const QModelIndex& index : selection->selectedColumns()) {
        // Indices past the current frame's columns are dropped.
        if (index.column() >= 0 && index.column() < df->column_count())
            columns.push_back(index.column());
    }
    // selectedColumns gives no guaranteed order, so the list is sorted to match the table's order.
    std::sort(columns.begin(), columns.end());
    return columns;
}

QStringList PreviewWidget::get_selected_column_names() const
{
    const QStringList names = df ? df->column_names() : QStringList();
    QStringList picked;
    for (int column : _selected_columns())
        picked << names[column];
    return picked;
}

void PreviewWidget::_on_column_selection_changed()
{
    const std::vector<int> columns = _selected_columns();
    if (columns.empty())
        return;
    QString text = QStringLiteral("Will read: ");
    std::size_t named = 0;
    // The length is checked before each name is added, so the text can overrun SUMMARY_MAX_CHARS
    // by one cut name. For example, if 150 of 300 columns fill it, the text ends with " and 150
    // more".
    for (; named < columns.size() && text.size() < SUMMARY_MAX_CHARS; ++named) {
        const DataFrame::CellHead head = df->column_name_head(columns[named], KRVTM::MAX_SHOWN_CHARS);
        text += QStringLiteral(" [") + korvanecore::FilePathUtil::printable(head.value.toString()) +
                (head.cut ? QString(QChar(0x2026)) : QString()) + QStringLiteral("] ");
    }
    if (named < columns.size())
        text += QStringLiteral(" and ") + QLocale(QLocale::English).toString(qulonglong(columns.size() - named)) +
                QStringLiteral(" more");
    ui.selected_columns_label->setText(text);
}

void PreviewWidget::_on_read_all_check_box()
{
    const bool read_all = ui.read_all_columns_check->isChecked();
    ui.selected_columns_label->setVisible(!read_all);
    if (read_all) {
        ui.table_view->setSelectionMode(QAbstractItemView::NoSelection);
        // Selections made while picking are dropped, so get_selected_column_names returns an empty
        // list.
        ui.table_view->clearSelection();
        ui.selected_columns_label->setText(select_columns_message);
    } else {
        ui.table_view->setSelectionMode(QAbstractItemView::MultiSelection);
    }
}
