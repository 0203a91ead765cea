/*
 * Tests PreviewManager, which builds a collapsible Preview panel into its parent's vertical layout
 * on first use and moves the preview form's controls into it. display and display_simple show a
 * table and run the on_preview_ready hook; display also takes the row estimate and from it the
 * starting percentage and rows, while update_preview_df, hide_data, hide and clear_data change the
 * table or the panel without the hook. get_selected_sampling_settings reads the controls into a
 * record kept until the next preview or an accepted advanced dialog, which replaces it with the
 * dialog's own. The fixture mirrors the Explore tab's layout and records every hook call with the
 * estimate held at that moment.
 */
#include "scout_sample/preview_manager.h"

#include "fold_box/collapsible_box.h"
#include "frame/data_frame.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_sample/advanced_settings_dialog.h"
#include "scout_sample/preview_widget.h"
#include "scout_sample/sampling_math.h"
#include "tests/support/scripted_dialogs.h"

#include <QFrame>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

using korvanecore::KRVEng;

// A two-row, two-column table.
std::shared_ptr<DataFrame> frame()
{
    return DataFrame::from_csv("a,b\n1,2\n3,4\n");
}

// A tab as the Explore tab lays itself out: a panel at the top, a stretch at the end.
class PreviewManagerTest : public ::testing::Test {
protected:
    // The top label first and a stretch last give the layout two items before the manager adds its
    // panel; the tab is shown so isVisible can report true for its children.
    PreviewManagerTest()
    {
        layout->addWidget(top);
        layout->addStretch(100);
        tab.resize(900, 700);
        tab.show();
    }

    QLineEdit* rows() const { return manager.widget->ui.read_rows_app_line_edit; }
    QSpinBox* spin() const { return manager.widget->ui.read_percentage_app_spin_box; }
    QComboBox* technique() const { return manager.widget->ui.sampling_technique_combobox; }
    QLabel* summary() const { return manager.widget->ui.selected_advanced_settings_description_label; }
    void click_advanced() const { manager.widget->ui.advanced_settings_push_button->click(); }

    AppState state;
    QWidget tab;
    QVBoxLayout* layout = new QVBoxLayout(&tab);
    QLabel* top = new QLabel("explorer panel");
    int ready_calls = 0;
    std::vector<std::optional<qint64>> estimates_seen_by_hook;
    // Declared after every member it uses, so state, tab, layout and the hook's counters are built
    // first; the hook reads manager.estimated_total_rows() at call time.
    PreviewManager manager{{.parent_widget = &tab, .runtime_hub = &state, .parent_v_layout = layout,
                            .on_preview_ready = [this] {
                                ++ready_calls;
                                estimates_seen_by_hook.push_back(manager.estimated_total_rows());
                            }}};
};

// The first display_simple builds the panel at index 1, between the top label and the stretch,
// aligned to the top and expanded; every later display, update or explicit build reuses that box
// and adds nothing.
TEST_F(PreviewManagerTest, ThePanelIsInsertedOnceJustBeforeTheLastItem)
{
    EXPECT_FALSE(manager.is_visible());
    manager.display_simple(frame());
    ASSERT_NE(manager.widget_box, nullptr);
    ASSERT_NE(manager.widget, nullptr);
    CollapsibleBox* box = manager.widget_box;

    ASSERT_EQ(layout->count(), 3);
    EXPECT_EQ(layout->itemAt(0)->widget(), top);
    EXPECT_EQ(layout->itemAt(1)->widget(), box);
    EXPECT_EQ(layout->itemAt(1)->alignment(), Qt::AlignTop);
    EXPECT_NE(layout->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(box->toggle_button->text(), "Preview");
    EXPECT_EQ(box->parentWidget(), &tab);

    // the form's controls now live in the panel; the emptied form stays out of the way
    EXPECT_TRUE(box->isAncestorOf(manager.widget->ui.table_view));
    EXPECT_TRUE(box->isAncestorOf(rows()));
    EXPECT_EQ(manager.widget->parentWidget(), &tab);
    EXPECT_FALSE(manager.widget->isVisible());
    EXPECT_TRUE(manager.widget->ui.read_all_columns_check->isHidden());

    EXPECT_TRUE(manager.is_visible());
    EXPECT_TRUE(box->content_area->isVisible());

    manager.display({.df = frame(), .estimated_total_rows = 5000});
    manager.display_simple();
    manager.update_preview_df(frame());
    manager.create_widgets_and_event_handlers();
    EXPECT_EQ(manager.widget_box, box);
    EXPECT_EQ(layout->count(), 3);
}

// With no last item to stand before, the panel is appended at index 0.
TEST_F(PreviewManagerTest, AnEmptyLayoutGetsThePanelAppended)
{
    QWidget bare;
    auto* bare_layout = new QVBoxLayout(&bare);
    PreviewManager bare_manager({.parent_widget = &bare, .runtime_hub = &state, .parent_v_layout = bare_layout,
                                 .on_preview_ready = [] {}});
    bare_manager.create_widgets_and_event_handlers();
    ASSERT_EQ(bare_layout->count(), 1);
    EXPECT_EQ(bare_layout->itemAt(0)->widget(), bare_manager.widget_box);
    // built but neither shown nor expanded yet
    EXPECT_FALSE(bare_manager.widget_box->toggle_button->isChecked());
}

// Without a panel, hide and hide_data do nothing and leave the layout at its two items.
TEST_F(PreviewManagerTest, BeforeThePanelExistsNothingHappens)
{
    manager.hide();
    manager.hide_data();
    EXPECT_FALSE(manager.is_visible());
    EXPECT_EQ(manager.widget_box, nullptr);
    EXPECT_EQ(layout->count(), 2);

    // Nothing was previewed, so nothing was chosen: the default sampling.
    const auto first = manager.get_selected_sampling_settings();
    EXPECT_EQ(first->sampling_technique, "Top");
    EXPECT_FALSE(first->engine);
    EXPECT_EQ(first->sample_size_node, 1000);
    EXPECT_EQ(first->sample_size_app, 1000);
    first->sample_size_app = 5;  // a caller's edit does not survive the next read
    const auto second = manager.get_selected_sampling_settings();
    // Every read without a panel builds a new default record.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->sample_size_app, 1000);
}

// display_simple without a table shows the panel but runs no hook. The hook runs inside display
// before the new estimate is stored, so the third call sees 30000 from the second while the
// manager ends at 60000, and the second saw the nullopt left by display_simple.
TEST_F(PreviewManagerTest, TheHookRunsOncePerTableBeforeTheFiguresAreStored)
{
    manager.display_simple();
    EXPECT_EQ(ready_calls, 0);
    EXPECT_TRUE(manager.is_visible());

    manager.display_simple(frame());
    EXPECT_EQ(ready_calls, 1);

    manager.display({.df = frame(), .estimated_total_rows = 30000});
    manager.display({.df = frame(), .estimated_total_rows = 60000});
    ASSERT_EQ(ready_calls, 3);
    EXPECT_EQ(estimates_seen_by_hook[1], std::nullopt);
    EXPECT_EQ(estimates_seen_by_hook[2], 30000);
    EXPECT_EQ(manager.estimated_total_rows(), 60000);

    // only display and display_simple announce a table
    manager.update_preview_df(frame());
    manager.hide_data();
    EXPECT_EQ(ready_calls, 3);

    // statistics without a table: shown and set up, table and hook untouched
    const auto shown = manager.widget->df;
    manager.hide();
    // display with no df keeps the shown table and skips the hook, but still expands the panel and
    // sets the percentage from the estimate: 30000 gives 20.
    manager.display({.estimated_total_rows = 30000});
    EXPECT_EQ(ready_calls, 3);
    EXPECT_EQ(manager.widget->df, shown);
    EXPECT_TRUE(manager.is_visible());
    EXPECT_TRUE(manager.widget_box->content_area->isVisible());
    EXPECT_EQ(spin()->value(), 20);
}

// Each estimate sets a starting percentage, and the rows are estimate × percentage / 100 rounded
// to two significant figures, from the unrounded estimate: 123456 × 5 % = 6172.8 is shown as 6,200
// and 9999 × 100 % as 10,000. An estimate of 0 is the exception, reading 100 rows.
TEST_F(PreviewManagerTest, StartingValuesFollowTheEstimate)
{
    struct Case {
        qint64 estimate;
        int percentage;
        const char* rows;
    };
    const Case cases[] = {
        {30000, 20, "6,000"},
        {0, 100, "100"},  // no rows at all still reads a hundred
        {9999, 100, "10,000"},
        {123456, 5, "6,200"},
        {600000, 1, "6,000"},
        {10000, 50, "5,000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimate);
        manager.display({.df = frame(), .estimated_total_rows = c.estimate});
        EXPECT_EQ(spin()->value(), c.percentage);
        EXPECT_EQ(rows()->text(), c.rows);
        EXPECT_EQ(summary()->text(), "");
        EXPECT_FALSE(spin()->signalsBlocked());
        EXPECT_FALSE(rows()->signalsBlocked());
    }
}

// Typed rows set the percentage as rows over the 10000 estimate (2500 gives 25); unreadable text,
// including counts beyond 64 bits, empties the field and leaves the percentage; a share under 1 %
// is held at 1.
TEST_F(PreviewManagerTest, RowsAndPercentageDriveEachOther)
{
    manager.display({.df = frame(), .estimated_total_rows = 10000});
    ASSERT_EQ(spin()->value(), 50);

    rows()->setText("2500");
    EXPECT_EQ(rows()->text(), "2,500");
    EXPECT_EQ(spin()->value(), 25);

    rows()->setText("2,5x0");
    EXPECT_EQ(rows()->text(), "");
    EXPECT_EQ(spin()->value(), 25);

    rows()->setText("0,0,7");
    EXPECT_EQ(rows()->text(), "7");
    EXPECT_EQ(spin()->value(), 1);  // 0 % held at the minimum

    rows()->setText("99999999999999999999");  // beyond 64 bits
    EXPECT_EQ(rows()->text(), "");

    // A new percentage writes 40 % of 10000.
    spin()->setValue(40);
    EXPECT_EQ(rows()->text(), "4,000");
    EXPECT_EQ(spin()->value(), 40);
    EXPECT_FALSE(rows()->signalsBlocked());
    EXPECT_FALSE(spin()->signalsBlocked());
}

// Spies on both controls count the notifications each write lets out.
TEST_F(PreviewManagerTest, WritesThatMustNotEchoAreSilent)
{
    manager.create_widgets_and_event_handlers();
    QSignalSpy spin_changes(spin(), qOverload<int>(&QSpinBox::valueChanged));
    QSignalSpy rows_changes(rows(), &QLineEdit::textChanged);

    // the starting values write both controls without a notification
    manager.display({.df = frame(), .estimated_total_rows = 10000});
    ASSERT_EQ(spin()->value(), 50);
    ASSERT_EQ(rows()->text(), "5,000");
    EXPECT_EQ(spin_changes.count(), 0);
    EXPECT_EQ(rows_changes.count(), 0);

    // typed rows move the percentage silently: 25 % would write 2,500 back
    rows()->setText("2,555");
    // 2555 of 10000 gives 25 %.
    EXPECT_EQ(spin()->value(), 25);
    EXPECT_EQ(spin_changes.count(), 0);
    EXPECT_EQ(rows()->text(), "2,555");

    // a new percentage writes the rows silently
    rows_changes.clear();
    spin()->setValue(40);
    EXPECT_EQ(rows()->text(), "4,000");
    EXPECT_EQ(rows_changes.count(), 0);
    EXPECT_FALSE(rows()->signalsBlocked());
    EXPECT_FALSE(spin()->signalsBlocked());
}

// The manager works from the unrounded estimate: 7 % of 3333 is 233.31, shown as 230, and the spin
// box keeps 7 rather than 230 / 3333 = 6.9 %.
TEST_F(PreviewManagerTest, ThePercentageIsNotRecomputedFromTheRoundedRows)
{
    // 7 % of 3333 is 233 rows, shown as 230; 230 rows would be 6 %
    manager.display({.df = frame(), .estimated_total_rows = 3333});
    spin()->setValue(7);
    EXPECT_EQ(rows()->text(), "230");
    EXPECT_EQ(spin()->value(), 7);
}

// Small files keep their counts: the readable rounding has no floor.
TEST_F(PreviewManagerTest, AFiveRowFileKeepsItsSmallCounts)
{
    // 5 of 5 rows is 100 %, and 80 % gives 4, which two-figure rounding leaves as it is.
    ScopedDialogs dialogs;
    manager.display({.df = frame(), .estimated_total_rows = 5});
    EXPECT_EQ(rows()->text(), "5");  // 100 %
    spin()->setValue(80);
    EXPECT_EQ(rows()->text(), "4");
    EXPECT_EQ(manager.get_selected_sampling_settings()->sample_size_app, 4);

    // The dialog gets the unrounded estimate 5 and the current 4 rows; its accepted 3 rows come
    // back to the panel as 3 and 60 %.
    dialogs->on_exec = [](QDialog* dialog) {
        auto* dlg = dynamic_cast<AdvancedSettingsDialog*>(dialog);
        EXPECT_EQ(dlg->estimated_total_rows(), 5);
        EXPECT_TRUE(dlg->ui.estimated_total_rows_label->text().contains(">5<"))
            << dlg->ui.estimated_total_rows_label->text().toStdString();
        EXPECT_EQ(dlg->ui.read_rows_app_line_edit->text(), "4");
        dlg->ui.read_rows_app_line_edit->setText("3");
        return int(QDialog::Accepted);
    };
    click_advanced();
    EXPECT_EQ(rows()->text(), "3");
    EXPECT_EQ(spin()->value(), 60);
    EXPECT_EQ(manager.get_selected_sampling_settings()->sample_size_app, 3);
}

// Each read refreshes in place the one record kept since the preview, so a held pointer sees later
// edits: technique, application rows, and node rows raised to the application rows when smaller.
// Clearing the field reads the application rows as 0 and leaves the larger node count.
TEST_F(PreviewManagerTest, ReadingTheChoiceUpdatesTheSameRecord)
{
    manager.display({.df = frame(), .estimated_total_rows = 100000});
    const auto held = manager.get_selected_sampling_settings();
    EXPECT_EQ(held->sampling_technique, "All");
    EXPECT_EQ(held->sample_size_app, 5000);
    EXPECT_EQ(held->sample_size_node, 5000);
    EXPECT_FALSE(held->engine);

    technique()->setCurrentText("Bottom");
    rows()->setText("7,777");
    const auto again = manager.get_selected_sampling_settings();
    EXPECT_EQ(again, held);
    EXPECT_EQ(held->sampling_technique, "Bottom");
    EXPECT_EQ(held->sample_size_app, 7777);
    EXPECT_EQ(held->sample_size_node, 7777);

    rows()->setText("");
    manager.get_selected_sampling_settings();
    EXPECT_EQ(held->sample_size_app, 0);
    EXPECT_EQ(held->sample_size_node, 7777);  // a larger node count stays

    // a new preview starts a new record
    manager.display({.df = frame(), .estimated_total_rows = 100000});
    EXPECT_NE(manager.get_selected_sampling_settings(), held);
}

// An empty field gives 0 for both counts here, where no earlier read had stored a larger node
// count.
TEST_F(PreviewManagerTest, AnEmptyRowsFieldReadsAsZero)
{
    manager.display({.df = frame(), .estimated_total_rows = 100000});
    rows()->setText("");
    const auto settings = manager.get_selected_sampling_settings();
    EXPECT_EQ(settings->sample_size_app, 0);
    EXPECT_EQ(settings->sample_size_node, 0);

    // text the handler never saw is cleared by the read
    rows()->blockSignals(true);
    rows()->setText("12 000");
    rows()->blockSignals(false);
    EXPECT_EQ(manager.get_selected_sampling_settings()->sample_size_app, 0);
    EXPECT_EQ(rows()->text(), "");
}

// Counts too big for the rows field, typed or only read, come out as SamplingMath::MAX_ROW_COUNT
// in both counts of the record; a typed one is also rewritten to 1,000,000,000,000 and puts the
// percentage at its maximum.
TEST_F(PreviewManagerTest, AHugeRowCountIsHeldToTheLargestTheFieldTakes)
{
    manager.display({.df = frame(), .estimated_total_rows = 10000});
    const struct {
        const char* text;
        bool signals;  // typed (the handler sees it) or only read
    } cases[] = {{"9,223,372,036,854,775,807", true}, {"9223372036854775807", false}, {"1000000000001", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Blocked signals make the text reach only the read, not the typing handler.
        rows()->blockSignals(!c.signals);
        rows()->setText(c.text);
        rows()->blockSignals(false);
        const auto settings = manager.get_selected_sampling_settings();
        EXPECT_EQ(settings->sample_size_app, SamplingMath::MAX_ROW_COUNT);
        EXPECT_EQ(settings->sample_size_node, SamplingMath::MAX_ROW_COUNT);
        if (c.signals) {
            EXPECT_EQ(rows()->text(), "1,000,000,000,000");
            EXPECT_EQ(spin()->value(), spin()->maximum());
        }
    }
}

// The dialog is parented to the preview form, shares the runtime hub and gets the unrounded
// estimate 100000 with the panel's technique and rows. After acceptance the panel takes the
// technique, the rows rounded to 12,000 with 12 %, and a summary naming the node rows; with Pandas
// chosen the summary names no engine. The record handed out is the dialog's, with 12000
// application rows rather than the 12345 typed.
TEST_F(PreviewManagerTest, AnAcceptedDialogBecomesTheChoice)
{
    ScopedDialogs dialogs;
    manager.display({.df = frame(), .estimated_total_rows = 100000});
    technique()->setCurrentText("Top");
    const auto before = manager.get_selected_sampling_settings();

    AdvancedSettingsDialog* seen = nullptr;
    dialogs->on_exec = [&](QDialog* dialog) {
        auto* dlg = dynamic_cast<AdvancedSettingsDialog*>(dialog);
        seen = dlg;
        EXPECT_EQ(dlg->parentWidget(), manager.widget);
        EXPECT_EQ(dlg->runtime_hub, &state);
        EXPECT_EQ(dlg->estimated_total_rows(), 100000);
        EXPECT_EQ(dlg->ui.sampling_technique_combobox->currentText(), "Top");
        EXPECT_EQ(dlg->ui.read_rows_app_line_edit->text(), "5,000");

        dlg->ui.sampling_technique_combobox->setCurrentText("Random");
        dlg->ui.read_rows_app_line_edit->setText("12345");
        dlg->ui.auto_sampling_size_for_node_checkbox->click();
        dlg->ui.read_rows_node_line_edit->setText("50,000");
        dlg->ui.engine_combo_box->setCurrentIndex(0);
        return int(QDialog::Accepted);
    };
    click_advanced();
    ASSERT_NE(seen, nullptr);

    EXPECT_EQ(technique()->currentText(), "Random");
    EXPECT_EQ(rows()->text(), "12,000");
    EXPECT_EQ(spin()->value(), 12);
    EXPECT_EQ(summary()->text(), "{ Read Rows in Node: 50000 }");

    const auto settings = manager.get_selected_sampling_settings();
    EXPECT_EQ(settings->sampling_technique, "Random");
    EXPECT_EQ(settings->sample_size_app, 12000);
    EXPECT_EQ(settings->sample_size_node, 50000);
    EXPECT_EQ(settings->engine, KRVEng::PANDAS);
    // the dialog's record replaced the manager's; an earlier holder keeps the old one
    EXPECT_NE(settings, before);
    EXPECT_EQ(before->sampling_technique, "Top");
    EXPECT_EQ(before->sample_size_app, 5000);
    EXPECT_FALSE(before->engine);

    // the next preview drops the advanced choice
    manager.display({.df = frame(), .estimated_total_rows = 100000});
    EXPECT_EQ(summary()->text(), "");
    const auto fresh = manager.get_selected_sampling_settings();
    EXPECT_EQ(fresh->sample_size_node, fresh->sample_size_app);
    EXPECT_FALSE(fresh->engine);
}

// The node rows typed below the application rows come back raised to 20000, so the summary names
// only the engine.
TEST_F(PreviewManagerTest, TheEngineShowsInTheSummaryAndNodeRowsAreRaisedToTheAppRows)
{
    ScopedDialogs dialogs;
    manager.display({.df = frame(), .estimated_total_rows = 100000});
    dialogs->on_exec = [](QDialog* dialog) {
        auto* dlg = dynamic_cast<AdvancedSettingsDialog*>(dialog);
        dlg->ui.read_rows_app_line_edit->setText("20000");
        dlg->ui.auto_sampling_size_for_node_checkbox->click();
        dlg->ui.read_rows_node_line_edit->setText("1,000");
        dlg->ui.engine_combo_box->setCurrentIndex(4);
        dlg->ui.button_box->button(QDialogButtonBox::Ok)->click();
        return dialog->result();
    };
    click_advanced();
    EXPECT_EQ(summary()->text(), "{ Engine : SPARK }");
    const auto settings = manager.get_selected_sampling_settings();
    EXPECT_EQ(settings->sample_size_app, 20000);
    EXPECT_EQ(settings->sample_size_node, 20000);
    EXPECT_EQ(settings->engine, KRVEng::SPARK);
}

// Cancel leaves the panel as typed and the record held; the only change is the click's read of
// 8500 rows into it, and the percentage reads 8 (8500 of 100000).
TEST_F(PreviewManagerTest, ARejectedDialogChangesNothingOnThePanel)
{
    ScopedDialogs dialogs;
    manager.display({.df = frame(), .estimated_total_rows = 100000});
    technique()->setCurrentText("Bottom");
    rows()->setText("8000");
    const auto held = manager.get_selected_sampling_settings();
    rows()->setText("8500");  // read into the held record by the click

    dialogs->on_exec = [](QDialog* dialog) {
        auto* dlg = dynamic_cast<AdvancedSettingsDialog*>(dialog);
        dlg->ui.read_rows_app_line_edit->setText("123");
        dlg->ui.engine_combo_box->setCurrentIndex(2);
        dlg->ui.button_box->button(QDialogButtonBox::Cancel)->click();
        return dialog->result();
    };
    click_advanced();
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(held->sample_size_app, 8500);

    EXPECT_EQ(technique()->currentText(), "Bottom");
    EXPECT_EQ(rows()->text(), "8,500");
    EXPECT_EQ(spin()->value(), 8);
    EXPECT_EQ(summary()->text(), "");
    const auto settings = manager.get_selected_sampling_settings();
    EXPECT_EQ(settings, held);
    EXPECT_EQ(settings->sample_size_app, 8500);
    EXPECT_FALSE(settings->engine);
}

// display_simple leaves no estimate, so the rows start at 10,000, typed rows do not move the
// percentage, and a new percentage does not rewrite the rows.
TEST_F(PreviewManagerTest, WithoutAnEstimateThePanelStaysUsable)
{
    ScopedDialogs dialogs;
    manager.display_simple(frame());
    EXPECT_EQ(rows()->text(), "10,000");
    const int percentage = spin()->value();

    rows()->setText("2500");
    EXPECT_EQ(rows()->text(), "2,500");
    EXPECT_EQ(spin()->value(), percentage);
    spin()->setValue(30);
    EXPECT_EQ(rows()->text(), "2,500");
    EXPECT_EQ(manager.get_selected_sampling_settings()->sample_size_app, 2500);

    dialogs->on_exec = [](QDialog* dialog) {
        auto* dlg = dynamic_cast<AdvancedSettingsDialog*>(dialog);
        EXPECT_EQ(dlg->estimated_total_rows(), 0);
        EXPECT_EQ(dlg->ui.estimated_total_rows_label->text(),
                  "<html><head/><body><p><span style=\" font-weight:600;\">0</span></p></body></html>");
        EXPECT_EQ(dlg->ui.read_rows_app_line_edit->text(), "2,500");
        dlg->ui.read_rows_app_line_edit->setText("3333");
        return int(QDialog::Accepted);
    };
    // The dialog's accepted 3333 rows come back rounded to 3,300, with the percentage left at 30.
    click_advanced();
    EXPECT_EQ(rows()->text(), "3,300");
    EXPECT_EQ(spin()->value(), 30);

    // statistics without an estimate start at the percentage of no rows
    manager.display({.df = frame()});
    EXPECT_EQ(spin()->value(), 100);
    // The rows field keeps 3,300, and the record reads it.
    EXPECT_EQ(rows()->text(), "3,300");
    EXPECT_EQ(manager.get_selected_sampling_settings()->sample_size_app, 3300);
}

// The earlier display's estimate stays, so 1000 rows of 10000 give 10 %.
TEST_F(PreviewManagerTest, APlainPreviewKeepsTheEarlierEstimate)
{
    manager.display({.df = frame(), .estimated_total_rows = 10000});
    manager.display_simple(frame());
    rows()->setText("1000");
    EXPECT_EQ(spin()->value(), 10);
}

// hide_data keeps the panel open but greys the view and drops the table, leaving its two old rows
// on show; hide collapses the panel; display_simple with a new frame opens and enables it again
// with the three new rows.
TEST_F(PreviewManagerTest, HidingAndDroppingTheTable)
{
    manager.display({.df = frame(), .estimated_total_rows = 10000});
    QTableView* view = manager.widget->ui.table_view;

    manager.hide_data();
    EXPECT_TRUE(manager.is_visible());
    EXPECT_FALSE(view->isEnabled());
    EXPECT_FALSE(manager.widget->df);
    ASSERT_NE(view->model(), nullptr);
    EXPECT_EQ(view->model()->rowCount(), 2);  // the old rows stay on show

    manager.hide();
    EXPECT_FALSE(manager.is_visible());
    EXPECT_FALSE(manager.widget_box->toggle_button->isChecked());
    EXPECT_TRUE(manager.widget_box->content_area->isHidden());

    manager.display_simple(DataFrame::from_csv("x\n1\n2\n3\n"));
    EXPECT_TRUE(manager.is_visible());
    EXPECT_TRUE(manager.widget_box->content_area->isVisible());
    EXPECT_TRUE(view->isEnabled());
    EXPECT_EQ(view->model()->rowCount(), 3);
}

// Whatever leaves the table without a preview of its own (emptied, dropped for a preview under
// way, or the panel hidden) puts the default rows back: a load meanwhile never takes the rows,
// the estimate or the advanced settings chosen for the source before. The technique on show
// stays the user's choice while the panel is on show; a hidden panel shows no choice, and the
// default sampling (Top 1,000) is handed out, whatever it still holds.
TEST_F(PreviewManagerTest, DroppingThePreviewPutsTheDefaultSamplingBack)
{
    struct Case {
        const char* name;
        // Pointer to the member under test, called through .* once the advanced choice is made.
        void (PreviewManager::*drop)();
        int view_rows;  // what the view shows afterwards
        bool view_enabled;
        bool visible;
        const char* technique_handed_out;
        qint64 rows_handed_out_after_edit;  // once the rows field reads 250
    };
    const Case cases[] = {
        {"clear_data", &PreviewManager::clear_data, 0, false, true, "Bottom", 250},  // no rows of the source before
        {"hide_data", &PreviewManager::hide_data, 2, false, true, "Bottom", 250},    // greyed until the new rows arrive
        {"hide", &PreviewManager::hide, 2, true, false, "Top", 1000},
    };
    ScopedDialogs dialogs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from a fresh preview of 100000 rows and an accepted advanced choice.
        manager.display({.df = frame(), .estimated_total_rows = 100000});
        // The source's own choice: one row from the bottom, 50,000 on the node with an engine.
        dialogs->on_exec = [&](QDialog* dialog) {
            auto* dlg = dynamic_cast<AdvancedSettingsDialog*>(dialog);
            dlg->ui.sampling_technique_combobox->setCurrentText("Bottom");
            dlg->ui.read_rows_app_line_edit->setText("1");
            dlg->ui.auto_sampling_size_for_node_checkbox->click();
            dlg->ui.read_rows_node_line_edit->setText("50,000");
            dlg->ui.engine_combo_box->setCurrentIndex(0);
            return int(QDialog::Accepted);
        };
        click_advanced();
        ASSERT_EQ(summary()->text(), "{ Read Rows in Node: 50000 }");
        QTableView* view = manager.widget->ui.table_view;

        (manager.*c.drop)();
        EXPECT_EQ(manager.is_visible(), c.visible);
        EXPECT_EQ(view->isEnabled(), c.view_enabled);
        ASSERT_NE(view->model(), nullptr);
        EXPECT_EQ(view->model()->rowCount(), c.view_rows);
        EXPECT_EQ(technique()->currentText(), "Bottom");
        // Every drop resets the rows to 1,000, clears the summary and the estimate, and disables
        // the percentage at 100, while the technique on show stays Bottom.
        EXPECT_EQ(rows()->text(), "1,000");
        EXPECT_EQ(summary()->text(), "");
        EXPECT_FALSE(manager.estimated_total_rows());
        EXPECT_FALSE(spin()->isEnabled());  // a percentage of nothing known
        EXPECT_EQ(spin()->value(), 100);
        auto settings = manager.get_selected_sampling_settings();
        // Only hide hands out Top; the other drops hand out the Bottom still on show.
        EXPECT_EQ(settings->sampling_technique, c.technique_handed_out);
        EXPECT_EQ(settings->sample_size_app, 1000);
        EXPECT_EQ(settings->sample_size_node, 1000);
        EXPECT_FALSE(settings->engine);

        // On show, the user may still choose; the rows field alone drives the choice.
        rows()->setText("250");
        settings = manager.get_selected_sampling_settings();
        // With the panel on show the typed 250 becomes the count; after hide the default 1000 is
        // handed out.
        EXPECT_EQ(settings->sample_size_app, c.rows_handed_out_after_edit);

        // The next preview brings its estimate and the percentage back.
        manager.display({.df = frame(), .estimated_total_rows = 30000});
        // The percentage returns enabled at 20 for 30000 rows, and the view shows the new frame's
        // two rows.
        EXPECT_TRUE(spin()->isEnabled());
        EXPECT_EQ(spin()->value(), 20);
        EXPECT_EQ(view->model()->rowCount(), 2);
    }
}

}  // namespace

namespace {

// With total_rows_at_least the total is only a lower bound: the rows are set from it (1001 gives
// 1,000, 100001 gives 5,000), but the spin box is disabled and shows UNKNOWN_PERCENTAGE. A plain
// estimate of 1001 shows 100 % and stays enabled; with no total the box shows 100 % but is
// disabled.
TEST_F(PreviewManagerTest, ALowerBoundSetsTheRowsButNeverShowsAPercentage)
{
    struct Case {
        const char* what;
        std::optional<qint64> total;
        bool at_least;
        QString rows;        // the rows field
        QString percentage;  // the percentage box's text
        bool enabled;
    };
    const Case cases[] = {
        {"at least 1,001 rows", 1001, true, "1,000", PreviewManager::UNKNOWN_PERCENTAGE, false},
        {"at least 100,001 rows", 100001, true, "5,000", PreviewManager::UNKNOWN_PERCENTAGE, false},
        {"an estimate of 1,001 rows", 1001, false, "1,000", "100 %", true},
        {"no total", std::nullopt, true, "1,000", "100 %", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // clear_data before each case drops the previous case's total.
        manager.clear_data();
        manager.display({.df = frame(), .estimated_total_rows = c.total, .total_rows_at_least = c.at_least});
        EXPECT_EQ(rows()->text(), c.rows);
        EXPECT_EQ(spin()->text(), c.percentage);
        EXPECT_EQ(spin()->isEnabled(), c.enabled);
        // Typed rows leave the unknown share unknown.
        rows()->setText("500");
        // Only the enabled case moves: 500 of 1001 is 49.95 %, shown as 49, so the share is cut
        // down rather than rounded.
        EXPECT_EQ(spin()->text(), c.enabled ? "49 %" : c.percentage);
    }
    manager.clear_data();
    // clear_data puts back "100 %" and leaves no tool tip.
    EXPECT_EQ(spin()->text(), "100 %");
    EXPECT_TRUE(spin()->toolTip().isEmpty());
}

}  // namespace
