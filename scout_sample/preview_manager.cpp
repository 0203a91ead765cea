#include "scout_sample/preview_manager.h"

#include "fold_box/collapsible_box.h"
#include "scout_sample/advanced_settings_dialog.h"
#include "scout_sample/preview_widget.h"
#include "scout_sample/sampling_math.h"

#include <QPointer>
#include <QSignalBlocker>
#include <QVBoxLayout>

PreviewManager::PreviewManager(Args args)
    : parent_widget(args.parent_widget),
      runtime_hub(args.runtime_hub),
      parent_v_layout(args.parent_v_layout),
      on_preview_ready(std::move(args.on_preview_ready)),
      _selected_sampling_settings(std::make_shared<SamplingSettings>())
{
}

void PreviewManager::create_widgets_and_event_handlers()
{
    if (widget_box)
        return;
    widget_box = new CollapsibleBox(nullptr, QStringLiteral("Preview"));
    widget = new PreviewWidget(parent_widget);
    // The panel's frame takes the form's layout together with all its controls; the emptied
    // widget stays hidden so that it never covers a corner of the tab.
    widget_box->setContentLayout(widget->ui.widget_vertical_Layout);
    widget->setVisible(false);
    const int n = parent_v_layout->count();
    parent_v_layout->insertWidget(n - 1, widget_box, 0, Qt::AlignTop);

    QObject::connect(widget->ui.read_rows_app_line_edit, &QLineEdit::textChanged, widget,
                     [this] { _row_count_value_changed(); });
    QObject::connect(widget->ui.read_percentage_app_spin_box, qOverload<int>(&QSpinBox::valueChanged), widget,
                     [this] { _read_percentage_value_changed(); });
    QObject::connect(widget->ui.advanced_settings_push_button, &QPushButton::clicked, widget,
                     [this] { _advanced_settings_clicked(); });
    widget->ui.read_all_columns_check->setVisible(false);
}

std::shared_ptr<SamplingSettings> PreviewManager::get_selected_sampling_settings()
{
    if (!is_on_show()) {
        // No preview of the source on show, so no choice made for it: the default sampling,
        // whatever the hidden panel still holds.
        return std::make_shared<SamplingSettings>(SamplingSettings{
            .sampling_technique = DEFAULT_TECHNIQUE, .sample_size_node = DEFAULT_ROWS, .sample_size_app = DEFAULT_ROWS});
    }
    _selected_sampling_settings->sampling_technique = _get_selected_sampling_technique();
    _selected_sampling_settings->sample_size_app = _get_selected_sample_size_app();
    if (!_selected_sampling_settings->sample_size_node
        || *_selected_sampling_settings->sample_size_node < *_selected_sampling_settings->sample_size_app)
        _selected_sampling_settings->sample_size_node = _selected_sampling_settings->sample_size_app;
    return _selected_sampling_settings;
}

QString PreviewManager::_get_selected_sampling_technique() const
{
    return widget->ui.sampling_technique_combobox->currentText();
}

qint64 PreviewManager::_get_selected_sample_size_app()
{
    QLineEdit* field = widget->ui.read_rows_app_line_edit;
    const std::optional<qint64> rows = SamplingMath::read_row_count(field->text());
    if (!rows) {
        field->setText(QString());
        return 0;
    }
    return *rows;
}

void PreviewManager::_advanced_settings_clicked()
{
    if (!widget)
        return;  // the button exists only with the panel
    QPointer<AdvancedSettingsDialog> dlg =
        new AdvancedSettingsDialog(widget, runtime_hub, _estimated_total_rows, *get_selected_sampling_settings());
    const bool accepted = dlg->exec() == QDialog::Accepted;
    if (!dlg)
        return;  // destroyed with the panel while it was open
    if (accepted) {
        _selected_sampling_settings = dlg->selected_sampling_settings();
        _refresh_ui_with_sampling_settings();
    }
    delete dlg.data();
}

void PreviewManager::_refresh_ui_with_sampling_settings()
{
    const SamplingSettings& settings = *_selected_sampling_settings;
    if (settings.sampling_technique) {
        const int found_index = widget->ui.sampling_technique_combobox->findText(*settings.sampling_technique);
        if (found_index > -1)
            widget->ui.sampling_technique_combobox->setCurrentIndex(found_index);
    }
    // not blocked: the rows handler moves the percentage to the rounded count
    if (settings.sample_size_app)
        _set_read_rows_count_with_rounding(*settings.sample_size_app);
    widget->ui.selected_advanced_settings_description_label->setText(
        _get_advanced_settings_description_text().value_or(QString()));
}

std::optional<QString> PreviewManager::_get_advanced_settings_description_text() const
{
    return SamplingMath::advanced_settings_description(*_selected_sampling_settings);
}

void PreviewManager::_read_percentage_value_changed()
{
    if (!_estimated_total_rows)
        return;  // nothing to take a percentage of: the rows field keeps its count
    const int percentage = widget->ui.read_percentage_app_spin_box->value();
    const qint64 read_rows = SamplingMath::rows_for_percentage(*_estimated_total_rows, percentage);
    const QSignalBlocker blocker(widget->ui.read_rows_app_line_edit);
    _set_read_rows_count_with_rounding(read_rows);
}

void PreviewManager::_set_read_rows_count_with_rounding(qint64 rows)
{
    widget->ui.read_rows_app_line_edit->setText(SamplingMath::format_row_count(SamplingMath::readable_row_count(rows)));
}

void PreviewManager::_row_count_value_changed()
{
    QLineEdit* field = widget->ui.read_rows_app_line_edit;
    const std::optional<qint64> read_rows_count = SamplingMath::read_row_count(field->text());
    if (!read_rows_count) {
        field->setText(QString());
        return;
    }
    // may run this handler once more, nested, on the reformatted text
    field->setText(SamplingMath::format_row_count(*read_rows_count));
    if (!_estimated_total_rows || _total_rows_at_least)
        return;  // no estimate, or only a lower bound: the percentage keeps its value
    const QSignalBlocker blocker(widget->ui.read_percentage_app_spin_box);
    widget->ui.read_percentage_app_spin_box->setValue(
        SamplingMath::percentage_for_rows(*read_rows_count, *_estimated_total_rows));
}

void PreviewManager::update_preview_df(std::shared_ptr<DataFrame> df)
{
    if (!widget_box)
        create_widgets_and_event_handlers();
    widget->update_df(std::move(df));
}

void PreviewManager::display(PreviewDisplayArgs args)
{
    display_simple(args.df);
    _size_per_row = args.size_per_row;
    _estimated_total_rows = args.estimated_total_rows;
    _total_rows_at_least = args.estimated_total_rows && args.total_rows_at_least;
    _total_size = args.total_size;
    _sample_size = args.sample_size;
    _initialize_sampling_settings();
    _enable_percentage();
}

void PreviewManager::_initialize_sampling_settings()
{
    _selected_sampling_settings = std::make_shared<SamplingSettings>();
    const int percentage = _calculate_initial_row_count_percentage(_estimated_total_rows.value_or(0));
    {
        const QSignalBlocker blocker(widget->ui.read_percentage_app_spin_box);
        widget->ui.read_percentage_app_spin_box->setValue(percentage);
        _read_percentage_value_changed();
    }
    _refresh_ui_with_sampling_settings();
}

void PreviewManager::display_simple(std::shared_ptr<DataFrame> df)
{
    if (!widget_box)
        create_widgets_and_event_handlers();
    if (df) {
        update_preview_df(std::move(df));
        if (on_preview_ready)
            on_preview_ready();
    }
    widget_box->setVisible(true);
    widget_box->expand_layout();
}

void PreviewManager::hide()
{
    if (!widget_box)
        return;
    widget_box->collapse_layout();
    widget_box->setVisible(false);
    // A hidden preview is no one's choice: a load meanwhile takes the default sampling.
    _reset_sampling();
}

void PreviewManager::hide_data()
{
    if (!widget)
        return;
    widget->update_df(nullptr);
    // The rows that stay greyed belong to the selection before; so did their sampling.
    _reset_sampling();
}

void PreviewManager::clear_data()
{
    if (!widget)
        return;
    widget->clear_table();
    _reset_sampling();
}

void PreviewManager::_reset_sampling()
{
    _size_per_row.reset();
    _estimated_total_rows.reset();
    _total_rows_at_least = false;
    _total_size.reset();
    _sample_size.reset();
    // The technique on show stays the user's choice; the rows, the percentage and the advanced
    // settings were chosen for the source before.
    _selected_sampling_settings = std::make_shared<SamplingSettings>(
        SamplingSettings{.sampling_technique = _get_selected_sampling_technique(), .sample_size_app = DEFAULT_ROWS});
    _refresh_ui_with_sampling_settings();
    {
        // Back where the panel started; no percentage of an unknown total is shown as chosen.
        const QSignalBlocker blocker(widget->ui.read_percentage_app_spin_box);
        widget->ui.read_percentage_app_spin_box->setValue(widget->ui.read_percentage_app_spin_box->maximum());
    }
    _enable_percentage();
}

void PreviewManager::_enable_percentage()
{
    QSpinBox* percentage = widget->ui.read_percentage_app_spin_box;
    percentage->setEnabled(_estimated_total_rows && !_total_rows_at_least);
    // The minimum shows as the dash while the total is a lower bound (the box is disabled then).
    percentage->setSpecialValueText(_total_rows_at_least ? UNKNOWN_PERCENTAGE : QString());
    percentage->setToolTip(_total_rows_at_least
                               ? QStringLiteral("The source has at least %1 rows; their share is not known")
                                     .arg(SamplingMath::format_row_count(*_estimated_total_rows))
                               : QString());
    if (_total_rows_at_least) {
        const QSignalBlocker blocker(percentage);
        percentage->setValue(percentage->minimum());
    }
}

bool PreviewManager::is_visible() const
{
    return widget_box && widget_box->isVisible();
}

bool PreviewManager::is_on_show() const
{
    return widget_box && !widget_box->isHidden();
}

int PreviewManager::_calculate_initial_row_count_percentage(qint64 estimated_total_rows)
{
    return SamplingMath::initial_row_count_percentage(estimated_total_rows);
}
