/*
 * Sampling choices are edited here and read back into a new record. The constructor runs setupUi,
 * fills the combo boxes, connects the handlers and only then applies the incoming settings, so
 * applying them already drives the linked fields. The application row count and the percentage
 * update each other. Each handler blocks the other field's signals while writing to it, so neither
 * one echoes back. While the automatic box is ticked, the node rows follow the application rows.
 * The estimate is rounded once in the constructor, and all the arithmetic uses that rounded value.
 */
#include "scout_sample/advanced_settings_dialog.h"

#include "scout_sample/sampling_math.h"

#include <QSignalBlocker>

using korvanecore::KRVEng;

AdvancedSettingsDialog::AdvancedSettingsDialog(QWidget* parent, AppState* runtime_hub,
                                               std::optional<qint64> estimated_total_rows,
                                               const SamplingSettings& sampling_settings)
    : KRVDialog(parent, runtime_hub),
      _estimated_total_rows(NumberUtil::round_number_to_readable_number(estimated_total_rows.value_or(0))),
      _number_formatter(true)
{
    ui.setupUi(this);
    _create_ui();
    _create_event_handlers();
    // This must come after _create_event_handlers. Setting the application rows fires the text
    // handler, which moves the percentage and, while the box is ticked, the node rows.
    _initialize_ui_with_sampling_settings(sampling_settings);
}

void AdvancedSettingsDialog::_initialize_ui_with_sampling_settings(const SamplingSettings& sampling_settings)
{
    // The found index is used only when a technique was actually given, as the next line checks.
    const int technique = ui.sampling_technique_combobox->findText(sampling_settings.sampling_technique.value_or(QString()));
    if (sampling_settings.sampling_technique && technique > -1)
        ui.sampling_technique_combobox->setCurrentIndex(technique);
    if (sampling_settings.engine) {
        // Engines are stored as int item data in _create_ui, so the lookup goes by that int.
        const int engine = ui.engine_combo_box->findData(static_cast<int>(*sampling_settings.engine));
        if (engine > -1)
            ui.engine_combo_box->setCurrentIndex(engine);
    }

    const qint64 app_rows = sampling_settings.sample_size_app.value_or(0);
    // No rounding here, so a saved count shows exactly as stored.
    _set_read_rows_app(app_rows, false);
    // Saved node rows are only restored when they exceed the application rows; otherwise the node
    // rows keep following the application rows.
    if (sampling_settings.sample_size_node && *sampling_settings.sample_size_node > app_rows) {
        ui.auto_sampling_size_for_node_checkbox->setChecked(false);
        // setChecked does not emit clicked, so the handler is called by hand to enable the node
        // field.
        _auto_sampling_size_for_node_changed();
        _set_read_rows_node(*sampling_settings.sample_size_node, false);
    }

    ui.estimated_total_rows_label->setText(
        QStringLiteral("<html><head/><body><p><span style=\" font-weight:600;\">")
        + _number_formatter.format_int(_estimated_total_rows) + QStringLiteral("</span></p></body></html>"));
}

void AdvancedSettingsDialog::_create_ui()
{
    QComboBox* techniques = ui.sampling_technique_combobox;
    techniques->addItem(icons.sampling_all_icon, QStringLiteral("All"));
    techniques->addItem(icons.sampling_top_icon, QStringLiteral("Top"));
    techniques->addItem(icons.sampling_random_icon, QStringLiteral("Random"));
    techniques->addItem(icons.sampling_bottom_icon, QStringLiteral("Bottom"));

    QComboBox* engines = ui.engine_combo_box;
    // These int values are what _get_selected_engine casts back to KRVEng.
    engines->addItem(QStringLiteral("Pandas"), static_cast<int>(KRVEng::PANDAS));
    engines->addItem(QStringLiteral("DASK"), static_cast<int>(KRVEng::DASK));
    engines->addItem(QStringLiteral("RAPIDS"), static_cast<int>(KRVEng::RAPIDS));
    engines->addItem(QStringLiteral("RAPIDS+DASK"), static_cast<int>(KRVEng::RAPIDS_MULTI));
    engines->addItem(QStringLiteral("Spark"), static_cast<int>(KRVEng::SPARK));
}

void AdvancedSettingsDialog::_create_event_handlers()
{
    connect(ui.button_box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui.button_box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui.read_percentage_app_spin_box, qOverload<int>(&QSpinBox::valueChanged), this,
            [this] { _read_percentage_value_changed(); });
    connect(ui.read_rows_app_line_edit, &QLineEdit::textChanged, this,
            [this] { _read_rows_app_line_edit_value_changed(); });
    // clicked fires only on user clicks, not on setChecked from code.
    connect(ui.auto_sampling_size_for_node_checkbox, &QCheckBox::clicked, this,
            [this] { _auto_sampling_size_for_node_changed(); });
}

void AdvancedSettingsDialog::_read_percentage_value_changed()
{
    _set_read_rows_size_for_percentage();
}

void AdvancedSettingsDialog::_set_read_rows_size_for_percentage()
{
    const int percentage = ui.read_percentage_app_spin_box->value();
    // With an estimate of 12,000 and 25%, this gives 12000 / 100 * 25 = 3000 rows before readable
    // rounding; with an estimate of 0 it is always 0.
    const qint64 read_rows = static_cast<qint64>(static_cast<double>(_estimated_total_rows) / 100.0 * percentage);
    {
        // Blocked so that the rows handler does not recompute the percentage from the rounded
        // count and move the spin box under the user.
        const QSignalBlocker blocker(ui.read_rows_app_line_edit);
        _set_read_rows_app(read_rows);
    }
    // The node rows take the same unrounded count, which _set_read_rows_node then rounds.
    if (ui.auto_sampling_size_for_node_checkbox->isChecked())
        _set_read_rows_node(read_rows);
}

void AdvancedSettingsDialog::_set_read_rows_node(qint64 rows, bool set_with_rounding)
{
    // Rounding is on by default; the initial load passes false to keep stored counts exact.
    if (set_with_rounding)
        rows = NumberUtil::round_number_to_readable_number(rows);
    ui.read_rows_node_line_edit->setText(_number_formatter.format_int(rows));
}

void AdvancedSettingsDialog::_set_read_rows_app(qint64 rows, bool set_with_rounding)
{
    if (set_with_rounding)
        rows = NumberUtil::round_number_to_readable_number(rows);
    ui.read_rows_app_line_edit->setText(_number_formatter.format_int(rows));
}

std::shared_ptr<SamplingSettings> AdvancedSettingsDialog::selected_sampling_settings()
{
    auto settings = std::make_shared<SamplingSettings>();
    settings->sampling_technique = _get_selected_sampling_technique();
    settings->sample_size_node = _get_selected_sample_size_node();
    settings->sample_size_app = _get_selected_sample_size_app();
    settings->engine = _get_selected_engine();
    return settings;
}

QString AdvancedSettingsDialog::_get_selected_sampling_technique() const
{
    return ui.sampling_technique_combobox->currentText();
}

qint64 AdvancedSettingsDialog::_read_row_field(QLineEdit* field)
{
    const std::optional<qint64> rows = SamplingMath::read_row_count(field->text());
    // Text that does not parse is cleared from the field and read as 0 rows.
    if (!rows) {
        field->setText(QString());
        return 0;
    }
    return *rows;
}

qint64 AdvancedSettingsDialog::_get_selected_sample_size_node()
{
    return _read_row_field(ui.read_rows_node_line_edit);
}

qint64 AdvancedSettingsDialog::_get_selected_sample_size_app()
{
    return _read_row_field(ui.read_rows_app_line_edit);
}

KRVEng AdvancedSettingsDialog::_get_selected_engine() const
{
    const QVariant data = ui.engine_combo_box->currentData();
    // With no current item the data is invalid, and Pandas is assumed.
    return data.isValid() ? static_cast<KRVEng>(data.toInt()) : KRVEng::PANDAS;
}

void AdvancedSettingsDialog::_read_rows_app_line_edit_value_changed()
{
    const std::optional<qint64> read_rows_count = SamplingMath::read_row_count(ui.read_rows_app_line_edit->text());
    // Unparseable input is wiped rather than reported.
    if (!read_rows_count) {
        ui.read_rows_app_line_edit->setText(QString());
        return;
    }
    // may run this handler once more, nested, on the reformatted text
    ui.read_rows_app_line_edit->setText(_number_formatter.format_int(*read_rows_count));
    // The percentage is written through a blocker, so the percentage handler does not rewrite the
    // rows just typed.
    _set_read_percentage_app_spin_box(SamplingMath::percentage_for_rows(*read_rows_count, _estimated_total_rows));
    if (ui.auto_sampling_size_for_node_checkbox->isChecked())
        _set_read_rows_node(*read_rows_count);
}

void AdvancedSettingsDialog::_set_read_percentage_app_spin_box(int percentage)
{
    const QSignalBlocker blocker(ui.read_percentage_app_spin_box);
    ui.read_percentage_app_spin_box->setValue(percentage);
}

void AdvancedSettingsDialog::_auto_sampling_size_for_node_changed()
{
    // Ticking the box locks the node field and copies the current application rows into it,
    // rounded.
    const bool read_rows_node_enabled = !ui.auto_sampling_size_for_node_checkbox->isChecked();
    ui.read_rows_node_line_edit->setEnabled(read_rows_node_enabled);
    ui.read_rows_node_label->setEnabled(read_rows_node_enabled);
    if (!read_rows_node_enabled)
        _set_read_rows_node(_get_selected_sample_size_app());
}
