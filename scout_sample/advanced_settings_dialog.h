#pragma once
// The advanced sampling dialog: technique, engine, application rows and node rows.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/misc_kit.h"
#include "host_interfaces/window_kit.h"
#include "scout_sample/sampling_settings.h"

#include <memory>
#include <optional>

class AppState;

// Opens on a copy of the panel's choice (the incoming record is only read) and builds a new
// record from its controls after OK. The application rows drive the percentage and, while the
// automatic box is ticked, the node rows. All arithmetic uses the readable-rounded estimate;
// an absent estimate counts as 0. Shows no message: a row field with anything but digits and
// commas is emptied.
class AdvancedSettingsDialog : public KRVDialog {
public:
    AdvancedSettingsDialog(QWidget* parent, AppState* runtime_hub, std::optional<qint64> estimated_total_rows,
                           const SamplingSettings& sampling_settings);

    void _initialize_ui_with_sampling_settings(const SamplingSettings& sampling_settings);
    void _create_ui();
    void _create_event_handlers();
    void _read_percentage_value_changed();
    // A new record from the controls; the node rows are not raised to the application rows.
    std::shared_ptr<SamplingSettings> selected_sampling_settings();
    QString _get_selected_sampling_technique() const;
    qint64 _get_selected_sample_size_node();
    qint64 _get_selected_sample_size_app();
    korvanecore::KRVEng _get_selected_engine() const;
    void _read_rows_app_line_edit_value_changed();
    void _set_read_percentage_app_spin_box(int percentage);
    void _auto_sampling_size_for_node_changed();

    qint64 estimated_total_rows() const { return _estimated_total_rows; }

    Ui_AdvancedSamplingSettingsDialogBase ui;

private:
    void _set_read_rows_size_for_percentage();
    void _set_read_rows_node(qint64 rows, bool set_with_rounding = true);
    void _set_read_rows_app(qint64 rows, bool set_with_rounding = true);
    qint64 _read_row_field(QLineEdit* field);

    qint64 _estimated_total_rows;
    NumberFormatUtil _number_formatter;
};
