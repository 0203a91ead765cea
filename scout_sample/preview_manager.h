#pragma once
// The Explore tab's one "Preview" panel: the previewed table and the sampling controls.

#include "scout_sample/sampling_settings.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class CollapsibleBox;
class DataFrame;
class PreviewWidget;
class QVBoxLayout;
class QWidget;

// Keywords of PreviewManager::display; an absent figure replaces the stored one with absent.
struct PreviewDisplayArgs {
    std::shared_ptr<DataFrame> df;
    std::optional<qint64> total_size;            // bytes of the whole source
    std::optional<qint64> sample_size;           // bytes of the previewed sample
    std::optional<qint64> estimated_total_rows;  // rows of the whole source
    std::optional<double> size_per_row;          // bytes per row
    bool total_rows_at_least = false;            // estimated_total_rows is a lower bound
};

// Builds the panel on first use and inserts it just before the last item of the tab's layout;
// keeps the rows field and the percentage spin box in step with the estimated row count; runs
// the advanced sampling dialog; hands out the sampling choice. Reports nothing and logs
// nothing. While no estimate is known the rows/percentage coupling is skipped (the other
// control keeps its value) and a fresh preview starts at the percentage for 0 rows. A total
// that is a lower bound ("at least N rows") sets the rows as an estimate would, but gives no
// share: the percentage is disabled and shows a dash, never a percentage of the bound.
class PreviewManager {
public:
    // The sampling of a source that was never previewed: what a preview asks for when no
    // sampling is given.
    static inline const QString DEFAULT_TECHNIQUE = QStringLiteral("Top");
    static constexpr qint64 DEFAULT_ROWS = 1000;

    struct Args {
        QWidget* parent_widget = nullptr;
        AppState* runtime_hub = nullptr;
        QVBoxLayout* parent_v_layout = nullptr;
        std::function<void()> on_preview_ready;
    };
    explicit PreviewManager(Args args);

    // Builds the panel once; later calls do nothing.
    void create_widgets_and_event_handlers();
    // Reads the panel into the manager's record (in place) and returns that record. While the
    // panel is not on show (never built, or hidden: no preview of the source on show) it gives
    // a new record of the default sampling instead, DEFAULT_TECHNIQUE and DEFAULT_ROWS on the
    // node and in the application, whatever technique the hidden panel still holds.
    std::shared_ptr<SamplingSettings> get_selected_sampling_settings();
    QString _get_selected_sampling_technique() const;
    // The rows field's value; an invalid text empties the field and counts as 0.
    qint64 _get_selected_sample_size_app();
    void _advanced_settings_clicked();
    void _refresh_ui_with_sampling_settings();
    std::optional<QString> _get_advanced_settings_description_text() const;
    void _read_percentage_value_changed();

    void update_preview_df(std::shared_ptr<DataFrame> df);
    void display(PreviewDisplayArgs args);
    void _initialize_sampling_settings();
    void display_simple(std::shared_ptr<DataFrame> df = nullptr);
    // The sampling of what is not on show is no one's choice: each of these three puts the
    // rows back to DEFAULT_ROWS, drops the estimate (the percentage is disabled until the next
    // one) and the advanced settings, so that a load answered meanwhile never takes the rows of
    // another source. The technique list keeps its current item: it is the user's standing
    // choice, not the source's, while the panel is on show. Nothing happens before the panel
    // exists.
    //
    // Collapses and hides the panel; the table stays (hidden). Until it is shown again the
    // sampling handed out is the default one (get_selected_sampling_settings).
    void hide();
    // Drops the table for a new selection whose preview is under way: the view keeps showing
    // the old rows, greyed, until the new ones arrive.
    void hide_data();
    // Empties the table, view included, for a selection that has no preview of its own: no rows
    // of another source stand under its key.
    void clear_data();
    // False until the panel is built.
    bool is_visible() const;
    // The panel is built and not hidden (whether or not its window is on the screen).
    bool is_on_show() const;
    static int _calculate_initial_row_count_percentage(qint64 estimated_total_rows);

    std::optional<qint64> estimated_total_rows() const { return _estimated_total_rows; }
    bool total_rows_at_least() const { return _total_rows_at_least; }
    // What the percentage shows while the total is a lower bound.
    static inline const QString UNKNOWN_PERCENTAGE = QStringLiteral("\u2013");

    QWidget* parent_widget;
    AppState* runtime_hub;
    QVBoxLayout* parent_v_layout;
    CollapsibleBox* widget_box = nullptr;
    PreviewWidget* widget = nullptr;
    std::function<void()> on_preview_ready;

private:
    void _set_read_rows_count_with_rounding(qint64 rows);
    void _row_count_value_changed();
    void _reset_sampling();
    // The percentage can be chosen only while an estimate gives it a meaning.
    void _enable_percentage();

    std::optional<double> _size_per_row;
    std::optional<qint64> _estimated_total_rows;
    bool _total_rows_at_least = false;
    std::shared_ptr<SamplingSettings> _selected_sampling_settings;
    std::optional<qint64> _total_size;
    std::optional<qint64> _sample_size;
};
