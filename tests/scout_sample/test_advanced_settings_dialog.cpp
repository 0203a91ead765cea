/*
 * Tests AdvancedSettingsDialog: its technique and engine lists, how an incoming SamplingSettings
 * is loaded, and how the percentage spin box, the application rows field and the node rows field
 * drive one another. The estimate is rounded on entry (123456 becomes 120000), computed row counts
 * are shown rounded to two significant figures (39600 as 40,000, 231 as 230), and writes that
 * would echo back are made without notifications. Dialog builds one from an estimate and a record
 * and hands out its controls; exec runs a ScopedDialogs script when one is set, or a real modal
 * loop otherwise.
 */
#include "scout_sample/advanced_settings_dialog.h"

#include "tests/support/scripted_dialogs.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

using korvanecore::KRVEng;

// The default record asks for 10000 application rows and leaves the other fields at their
// defaults.
struct Dialog {
    explicit Dialog(std::optional<qint64> estimate, SamplingSettings settings = {.sample_size_app = 10000})
        : dlg(nullptr, nullptr, estimate, settings)
    {
    }
    QLineEdit* app() { return dlg.ui.read_rows_app_line_edit; }
    QLineEdit* node() { return dlg.ui.read_rows_node_line_edit; }
    QSpinBox* spin() { return dlg.ui.read_percentage_app_spin_box; }
    QCheckBox* auto_node() { return dlg.ui.auto_sampling_size_for_node_checkbox; }

    AdvancedSettingsDialog dlg;
};

// Rich text the estimate label is expected to hold around the formatted count.
QString bold(const QString& text)
{
    return "<html><head/><body><p><span style=\" font-weight:600;\">" + text + "</span></p></body></html>";
}

TEST(AdvancedSettingsDialog, FillsItsListsAndShowsTheRoundedEstimate)
{
    Dialog d(123456);
    EXPECT_EQ(d.dlg.estimated_total_rows(), 120000);
    EXPECT_EQ(d.dlg.ui.estimated_total_rows_label->text(), bold("120,000"));

    QComboBox* techniques = d.dlg.ui.sampling_technique_combobox;
    ASSERT_EQ(techniques->count(), 4);
    // Icons are compared by cacheKey, which matches only when the item carries the dialog's own
    // icon.
    const QIcon* icons[] = {&d.dlg.icons.sampling_all_icon, &d.dlg.icons.sampling_top_icon,
                            &d.dlg.icons.sampling_random_icon, &d.dlg.icons.sampling_bottom_icon};
    const char* texts[] = {"All", "Top", "Random", "Bottom"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(techniques->itemText(i), texts[i]);
        EXPECT_EQ(techniques->itemIcon(i).cacheKey(), icons[i]->cacheKey());
    }

    QComboBox* engines = d.dlg.ui.engine_combo_box;
    const std::pair<const char*, KRVEng> engine_items[] = {
        {"Pandas", KRVEng::PANDAS}, {"DASK", KRVEng::DASK}, {"RAPIDS", KRVEng::RAPIDS},
        {"RAPIDS+DASK", KRVEng::RAPIDS_MULTI}, {"Spark", KRVEng::SPARK},
    };
    ASSERT_EQ(engines->count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(engines->itemText(i), engine_items[i].first);
        // Selecting each index checks that _get_selected_engine maps list positions to KRVEng in
        // this order.
        engines->setCurrentIndex(i);
        EXPECT_EQ(d.dlg._get_selected_engine(), engine_items[i].second);
    }
}

// An unknown technique (lower-case "random") or an absent engine falls back to the first list
// item. Node rows absent, equal or smaller leave the automatic box ticked with the node field
// showing the rounded application rows (12345 gives 12,000); only the larger 234567 unticks it and
// is shown as it is. The application field keeps the incoming count unrounded, and the percentage
// is that count over 120000: 12345 gives 10, 60000 gives 50, and 0 is held at 1.
TEST(AdvancedSettingsDialog, LoadsTheIncomingChoice)
{
    struct Case {
        const char* name;
        SamplingSettings in;
        const char* technique;
        const char* engine;
        bool auto_node;
        const char* app;
        const char* node;
        int percentage;
    };
    // estimate 123456 is rounded to 120000 first
    const Case cases[] = {
        {"technique and engine", {.sampling_technique = "Random", .engine = KRVEng::SPARK, .sample_size_app = 12345},
         "Random", "Spark", true, "12,345", "12,000", 10},
        {"absent engine and unknown technique", {.sampling_technique = "random", .sample_size_app = 60000},
         "All", "Pandas", true, "60,000", "60,000", 50},
        {"node absent", {.sampling_technique = "Top", .engine = KRVEng::RAPIDS_MULTI, .sample_size_app = 12345},
         "Top", "RAPIDS+DASK", true, "12,345", "12,000", 10},
        {"node equal", {.sample_size_node = 12345, .sample_size_app = 12345}, "All", "Pandas", true, "12,345", "12,000", 10},
        {"node smaller", {.sample_size_node = 5, .sample_size_app = 12345}, "All", "Pandas", true, "12,345", "12,000", 10},
        {"node greater", {.sample_size_node = 234567, .sample_size_app = 12345}, "All", "Pandas", false, "12,345",
         "234,567", 10},
        {"app absent", {.sampling_technique = "Bottom"}, "Bottom", "Pandas", true, "0", "0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog d(123456, c.in);
        EXPECT_EQ(d.dlg.ui.sampling_technique_combobox->currentText(), c.technique);
        EXPECT_EQ(d.dlg.ui.engine_combo_box->currentText(), c.engine);
        EXPECT_EQ(d.auto_node()->isChecked(), c.auto_node);
        EXPECT_EQ(d.node()->isEnabled(), !c.auto_node);
        EXPECT_EQ(d.dlg.ui.read_rows_node_label->isEnabled(), !c.auto_node);
        EXPECT_EQ(d.app()->text(), c.app);
        EXPECT_EQ(d.node()->text(), c.node);
        EXPECT_EQ(d.spin()->value(), c.percentage);
    }
}

TEST(AdvancedSettingsDialog, ThePercentageSetsTheRoundedRows)
{
    Dialog d(123456, {.sample_size_app = 12345});
    d.spin()->setValue(25);  // 120000 / 100 * 25 = 30000
    EXPECT_EQ(d.app()->text(), "30,000");
    EXPECT_EQ(d.node()->text(), "30,000");
    EXPECT_EQ(d.spin()->value(), 25);

    d.spin()->setValue(33);  // 39600 -> 40000; the spin box keeps 33
    EXPECT_EQ(d.app()->text(), "40,000");
    EXPECT_EQ(d.node()->text(), "40,000");
    EXPECT_EQ(d.spin()->value(), 33);
    // Signals on the rows field are not left blocked after the write.
    EXPECT_FALSE(d.app()->signalsBlocked());

    // with the automatic box cleared the node field stays
    d.auto_node()->click();
    d.spin()->setValue(50);
    EXPECT_EQ(d.app()->text(), "60,000");
    EXPECT_EQ(d.node()->text(), "40,000");
}

TEST(AdvancedSettingsDialog, TheRoundedRowsDoNotMoveThePercentageBack)
{
    // 7 % of 3300 (the rounded 3333) is 231 rows, shown as 230; 230 rows would be 6 %
    Dialog d(3333, {.sample_size_app = 1000});
    // The spy shows the rows were written with textChanged silent, so the rows handler never turns
    // the 230 back into 6 %.
    QSignalSpy app_changes(d.app(), &QLineEdit::textChanged);
    d.spin()->setValue(7);
    EXPECT_EQ(d.app()->text(), "230");
    EXPECT_EQ(d.node()->text(), "230");
    EXPECT_EQ(d.spin()->value(), 7);
    EXPECT_EQ(app_changes.count(), 0);

    // typed rows set the percentage without running the percentage handler
    QSignalSpy spin_changes(d.spin(), qOverload<int>(&QSpinBox::valueChanged));
    d.app()->setText("1650");
    EXPECT_EQ(d.spin()->value(), 50);
    EXPECT_EQ(d.app()->text(), "1,650");
    EXPECT_EQ(spin_changes.count(), 0);
}

// Commas and leading zeros are dropped and the count is regrouped; the percentage is typed rows
// over 120000 held to 1..100 (100000 gives 83, 123456 gives 100), and the ticked node field shows
// the rows rounded to two significant figures (54321 gives 54,000).
TEST(AdvancedSettingsDialog, TypedRowsAreNormalisedAndMoveThePercentage)
{
    struct Case {
        const char* typed;
        const char* app;
        int percentage;
        const char* node;
    };
    // estimate 120000 after rounding; starts at app "12,345", 10 %, node "12,000"
    const Case cases[] = {
        {"1,2,3", "123", 1, "120"},  // 0.1 % is clamped to the spin box's minimum
        {"007", "7", 1, "7"},
        {"100000", "100,000", 83, "100,000"},
        {"54321", "54,321", 45, "54,000"},
        {"123456", "123,456", 100, "120,000"},  // typed count kept unrounded
        {"0", "0", 1, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Dialog d(123456, {.sample_size_app = 12345});
        d.app()->setText(c.typed);
        EXPECT_EQ(d.app()->text(), c.app);
        EXPECT_EQ(d.spin()->value(), c.percentage);
        EXPECT_EQ(d.node()->text(), c.node);
        EXPECT_FALSE(d.spin()->signalsBlocked());
    }
}

// Letters, signs, spaces, decimals and counts beyond qint64 are all refused: the field is emptied
// while the percentage stays at 10 and the node field at 12,000.
TEST(AdvancedSettingsDialog, InvalidTypingEmptiesTheFieldAndNothingElse)
{
    for (const char* typed : {"a", "-", " ", ".", "12a", "-5", "5.0", "99999999999999999999"}) {
        SCOPED_TRACE(typed);
        Dialog d(123456, {.sample_size_app = 12345});
        d.app()->setText(typed);
        EXPECT_EQ(d.app()->text(), "");
        EXPECT_EQ(d.spin()->value(), 10);
        EXPECT_EQ(d.node()->text(), "12,000");
    }
}

// Unticking frees the node field and stops it from following the application rows; ticking again
// copies the current application rows in, rounded, and disables it.
TEST(AdvancedSettingsDialog, TheAutomaticBoxCouplesTheNodeRows)
{
    Dialog d(123456, {.sample_size_app = 12345});
    d.auto_node()->click();  // cleared: node field free, value kept
    EXPECT_TRUE(d.node()->isEnabled());
    EXPECT_TRUE(d.dlg.ui.read_rows_node_label->isEnabled());
    EXPECT_EQ(d.node()->text(), "12,000");

    d.node()->setText("777,777");
    d.app()->setText("54321");
    EXPECT_EQ(d.node()->text(), "777,777");

    d.auto_node()->click();  // ticked: follows the application rows, rounded
    EXPECT_FALSE(d.node()->isEnabled());
    EXPECT_FALSE(d.dlg.ui.read_rows_node_label->isEnabled());
    EXPECT_EQ(d.node()->text(), "54,000");
    EXPECT_EQ(d.app()->text(), "54,321");

    // setChecked is no click: the handler does not run
    d.auto_node()->setChecked(false);
    EXPECT_FALSE(d.node()->isEnabled());
}

// Each call builds a new record from the controls, so two calls give different pointers; node rows
// below the application rows come back as they are, and the incoming record keeps its values.
TEST(AdvancedSettingsDialog, TheResultIsANewRecordFromTheControls)
{
    const SamplingSettings incoming{.sampling_technique = "Top", .sample_size_node = 300000, .sample_size_app = 12345};
    Dialog d(123456, incoming);
    d.dlg.ui.sampling_technique_combobox->setCurrentText("Bottom");
    // Index 3 is "RAPIDS+DASK", mapped to RAPIDS_MULTI.
    d.dlg.ui.engine_combo_box->setCurrentIndex(3);
    d.node()->setText("1,000");  // below the application rows: handed back as it is

    const auto result = d.dlg.selected_sampling_settings();
    EXPECT_EQ(result->sampling_technique, "Bottom");
    EXPECT_EQ(result->engine, KRVEng::RAPIDS_MULTI);
    EXPECT_EQ(result->sample_size_app, 12345);
    EXPECT_EQ(result->sample_size_node, 1000);
    EXPECT_NE(d.dlg.selected_sampling_settings(), result);
    // the incoming record is left alone
    EXPECT_EQ(incoming.sample_size_node, 300000);
    EXPECT_FALSE(incoming.engine);
}

// Text that cannot be read as a count becomes 0 in the result and is cleared from its field by the
// read itself; an empty field also gives 0.
TEST(AdvancedSettingsDialog, UnreadableFieldsCountAsZeroAndAreCleared)
{
    Dialog d(123456, {.sample_size_node = 300000, .sample_size_app = 12345});
    d.node()->setText("lots");
    d.app()->blockSignals(true);  // text the handler never saw
    d.app()->setText("1.5");
    d.app()->blockSignals(false);

    const auto result = d.dlg.selected_sampling_settings();
    EXPECT_EQ(result->sample_size_node, 0);
    EXPECT_EQ(result->sample_size_app, 0);
    EXPECT_EQ(d.node()->text(), "");
    EXPECT_EQ(d.app()->text(), "");

    Dialog empty(123456, {.sample_size_node = 300000, .sample_size_app = 12345});
    empty.node()->setText("");
    EXPECT_EQ(empty.dlg.selected_sampling_settings()->sample_size_node, 0);
}

// With no estimate the estimate is 0: the incoming 5000 rows are kept, the percentage is held at 1
// and any percentage gives 0 rows, while typed rows still flow to the node field.
TEST(AdvancedSettingsDialog, WithoutAnEstimateItStaysUsable)
{
    Dialog d(std::nullopt, {.sample_size_app = 5000});
    EXPECT_EQ(d.dlg.estimated_total_rows(), 0);
    EXPECT_EQ(d.dlg.ui.estimated_total_rows_label->text(), bold("0"));
    EXPECT_EQ(d.app()->text(), "5,000");
    EXPECT_EQ(d.spin()->value(), 1);  // a percentage of nothing is 0, held at the minimum

    d.spin()->setValue(40);  // fewer than one row: 0, with no rule turning it into more
    EXPECT_EQ(d.app()->text(), "0");
    EXPECT_EQ(d.node()->text(), "0");

    d.app()->setText("2500");
    EXPECT_EQ(d.app()->text(), "2,500");
    EXPECT_EQ(d.node()->text(), "2,500");
    EXPECT_EQ(d.dlg.selected_sampling_settings()->sample_size_app, 2500);
}

// ScopedDialogs runs on_exec in place of the modal loop and records each call; clicking Ok or
// Cancel sets the result that the script hands back.
TEST(AdvancedSettingsDialog, OkAndCancelOfTheButtonBox)
{
    ScopedDialogs dialogs;
    Dialog d(123456);
    dialogs->on_exec = [](QDialog* dialog) {
        auto* box = dialog->findChild<QDialogButtonBox*>("button_box");
        box->button(QDialogButtonBox::Ok)->click();
        return dialog->result();
    };
    EXPECT_EQ(d.dlg.exec(), QDialog::Accepted);

    dialogs->on_exec = [](QDialog* dialog) {
        auto* box = dialog->findChild<QDialogButtonBox*>("button_box");
        box->button(QDialogButtonBox::Cancel)->click();
        return dialog->result();
    };
    EXPECT_EQ(d.dlg.exec(), QDialog::Rejected);
    ASSERT_EQ(dialogs->calls.size(), 2u);
    EXPECT_EQ(dialogs->calls[0].kind, "exec");
}

// With no script exec runs a real modal loop; the zero-delay timer fires inside it, where the
// dialog is the active modal widget and Ok ends the loop. The typed "7,000", separator included,
// is read as 7000.
TEST(AdvancedSettingsDialog, RunsModallyWithoutAScript)
{
    Dialog d(123456);
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), &d.dlg);
        d.app()->setText("7,000");
        d.dlg.ui.button_box->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(d.dlg.exec(), QDialog::Accepted);
    EXPECT_EQ(d.dlg.selected_sampling_settings()->sample_size_app, 7000);

    // Closing a modal QDialog rejects it, so exec returns Rejected.
    QTimer::singleShot(0, [&] { d.dlg.close(); });
    EXPECT_EQ(d.dlg.exec(), QDialog::Rejected);
}

}  // namespace
