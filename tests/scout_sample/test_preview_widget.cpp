/*
 * Tests PreviewWidget, a table preview with a sampling-technique combo box, row and percentage
 * fields, and a read-all-columns box that switches column picking on and off. Each test builds a
 * shown host holding a fresh widget and gives it data frames through update_df or the constructor.
 * It then drives the widget with real mouse and key events, so selection changes reach it as a
 * user's would. Unticking read-all starts picking: header clicks then select whole columns and the
 * label sums them up. The tests check that label, the selection mode, the reported names, and what
 * the view keeps when a table is dropped or replaced.
 */
#include "scout_sample/preview_widget.h"

#include "frame/data_frame.h"
#include "host_interfaces/grid_model.h"
#include "host_interfaces/grid_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Three rows under a, b and c, with column b holding x, y, z, so row 2 of column 1 reads "z".
std::shared_ptr<DataFrame> abc_frame()
{
    return DataFrame::from_csv("a,b,c\n1,x,1.5\n2,y,2.5\n3,z,3.5\n");
}

// A shown widget, so that clicks on the table reach it.
class PreviewWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host is sized before it is shown, so the view has room for the scrolling and header
        // geometry the tests depend on.
        host.resize(800, 500);
        widget = new PreviewWidget(&host);
        widget->resize(800, 500);
        host.show();
        // Clicks land at mapped positions, so the window must be exposed before any test runs;
        // otherwise the test stops here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    void click_header(int column)
    {
        QHeaderView* header = widget->ui.table_view->horizontalHeader();
        // Middle of the section in header-viewport coordinates: the left edge from
        // sectionViewportPosition, plus half the section width, at half the header height.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    void click_cell(int row, int column)
    {
        QTableView* view = widget->ui.table_view;
        // visualRect is already in viewport coordinates, so its centre is a point inside the cell.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                          view->visualRect(view->model()->index(row, column)).center());
    }

    // Starts column picking as a user would, with a click on the read-all box.
    void start_picking()
    {
        // Picking can only be started from the ticked state; click() is used rather than
        // setChecked so that the clicked signal fires as it would for a user.
        ASSERT_TRUE(widget->ui.read_all_columns_check->isChecked());
        widget->ui.read_all_columns_check->click();
        ASSERT_FALSE(widget->ui.read_all_columns_check->isChecked());
    }

    QLabel* label() const { return widget->ui.selected_columns_label; }

    QWidget host;
    PreviewWidget* widget = nullptr;
};

// With no frame, the widget must show four techniques in a fixed order, each with the widget's own
// icon and no item data.
TEST_F(PreviewWidgetTest, WithoutATableEverythingTableRelatedIsOff)
{
    EXPECT_FALSE(widget->df);
    EXPECT_EQ(widget->grid_model, nullptr);
    EXPECT_FALSE(widget->ui.table_view->isEnabled());
    EXPECT_FALSE(widget->ui.read_all_columns_check->isEnabled());
    EXPECT_TRUE(widget->ui.read_all_columns_check->isChecked());
    EXPECT_TRUE(label()->isHidden());
    EXPECT_EQ(widget->ui.table_view->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_TRUE(widget->get_selected_column_names().isEmpty());

    QComboBox* techniques = widget->ui.sampling_technique_combobox;
    ASSERT_EQ(techniques->count(), 4);
    const QIcon* icons[] = {&widget->icons.sampling_all_icon, &widget->icons.sampling_top_icon,
                            &widget->icons.sampling_random_icon, &widget->icons.sampling_bottom_icon};
    const char* texts[] = {"All", "Top", "Random", "Bottom"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(techniques->itemText(i), texts[i]);
        EXPECT_FALSE(techniques->itemIcon(i).isNull());
        // Equal cache keys show that the combo holds the same icon data as the widget's icon set,
        // not merely some icon.
        EXPECT_EQ(techniques->itemIcon(i).cacheKey(), icons[i]->cacheKey());
        EXPECT_FALSE(techniques->itemData(i).isValid());
    }
    EXPECT_EQ(techniques->currentText(), "All");
    // The default row count is written with a thousands separator, in the same form
    // format_row_count produces.
    EXPECT_EQ(widget->ui.read_rows_app_line_edit->text(), "10,000");
    EXPECT_LE(widget->ui.read_percentage_app_spin_box->minimum(), 1);
    EXPECT_GE(widget->ui.read_percentage_app_spin_box->maximum(), 100);
    // The label already holds the prompt while it is hidden, so showing it later needs no text
    // change.
    EXPECT_EQ(widget->select_columns_message, label()->text());
    EXPECT_FALSE(widget->select_columns_message.isEmpty());
}

TEST_F(PreviewWidgetTest, ATableGivenAtConstructionIsShownAtOnce)
{
    auto df = abc_frame();
    // A second widget built with a frame must create its grid model and enable the view and check
    // box at once.
    PreviewWidget with_table(&host, df);
    EXPECT_EQ(with_table.df, df);
    ASSERT_NE(with_table.grid_model, nullptr);
    EXPECT_EQ(with_table.ui.table_view->model(), with_table.grid_model);
    EXPECT_EQ(with_table.grid_model->df(), df);
    // Column types are not shown in this preview's grid.
    EXPECT_FALSE(with_table.grid_model->display_column_types());
    EXPECT_EQ(with_table.ui.table_view->model()->rowCount(), 3);
    EXPECT_TRUE(with_table.ui.table_view->isEnabled());
    EXPECT_TRUE(with_table.ui.read_all_columns_check->isEnabled());
}

TEST_F(PreviewWidgetTest, DroppingTheTableKeepsTheOldRowsOnTheDisabledView)
{
    widget->update_df(abc_frame());
    QAbstractItemModel* shown = widget->ui.table_view->model();
    ASSERT_NE(shown, nullptr);

    // Dropping the table clears df and grid_model, but the view keeps pointing at the old model.
    widget->update_df(nullptr);
    EXPECT_FALSE(widget->df);
    EXPECT_EQ(widget->grid_model, nullptr);
    EXPECT_FALSE(widget->ui.table_view->isEnabled());
    EXPECT_FALSE(widget->ui.read_all_columns_check->isEnabled());
    // the view still shows the previous rows, from a model that is alive and consistent
    ASSERT_EQ(widget->ui.table_view->model(), shown);
    EXPECT_EQ(shown->rowCount(), 3);
    EXPECT_EQ(shown->data(shown->index(2, 1)).toString(), "z");
    // processEvents runs any deleteLater; if the old model had been queued for deletion, the
    // header lookup below would read freed memory.
    QCoreApplication::processEvents();  // a deferred deletion would strike here
    EXPECT_EQ(widget->ui.table_view->model()->headerData(0, Qt::Horizontal).toString(), "a");
    // Forces a synchronous paint from the kept model, so a broken model shows up here.
    widget->ui.table_view->viewport()->repaint();

    auto next = DataFrame::from_csv("p,q\n7,8\n");
    // A new frame after a drop must enable everything again and replace the shown rows.
    widget->update_df(next);
    EXPECT_EQ(widget->df, next);
    EXPECT_EQ(widget->ui.table_view->model()->rowCount(), 1);
    EXPECT_EQ(widget->ui.table_view->model()->headerData(1, Qt::Horizontal).toString(), "q");
    EXPECT_TRUE(widget->ui.table_view->isEnabled());
    EXPECT_TRUE(widget->ui.read_all_columns_check->isEnabled());
}

// A new table starts at its top-left corner, not where the one before was scrolled to.
TEST_F(PreviewWidgetTest, ANewTableStartsAtItsTopLeft)
{
    // Builds 40 columns by 300 rows, enough to scroll both ways in an 800x500 view; column names
    // are the tag plus an index.
    auto wide_and_long = [](const QString& tag) {
        QStringList lines;
        QStringList names;
        for (int c = 0; c < 40; ++c)
            names << tag + QString::number(c);
        lines << names.join(',');
        for (int r = 0; r < 300; ++r)
            lines << QString("%1,").arg(r).repeated(40).chopped(1);
        return DataFrame::from_csv(lines.join('\n'));
    };
    QTableView* view = widget->ui.table_view;
    QScrollBar* vertical = view->verticalScrollBar();
    QScrollBar* horizontal = view->horizontalScrollBar();
    // Covers both paths: direct replacement, and replacement after a drop, where the old model has
    // stayed on the view.
    for (bool dropped_between : {false, true}) {
        SCOPED_TRACE(dropped_between ? "table dropped in between" : "table replaced");
        widget->update_df(wide_and_long("a"));
        // Lets the view lay out the new model so the scroll bars have real maxima before they are
        // pushed to the end.
        QCoreApplication::processEvents();
        vertical->setValue(vertical->maximum());
        horizontal->setValue(horizontal->maximum());
        // These checks prove there really was scrolling to undo, so a zero afterwards means a
        // reset.
        ASSERT_GT(vertical->value(), 0);
        ASSERT_GT(horizontal->value(), 0);
        if (dropped_between)
            widget->update_df(nullptr);

        widget->update_df(wide_and_long("b"));
        QCoreApplication::processEvents();
        EXPECT_EQ(vertical->value(), 0);
        EXPECT_EQ(horizontal->value(), 0);
        EXPECT_EQ(view->rowAt(0), 0);
        EXPECT_EQ(view->columnAt(0), 0);
    }
}

// Summary format: "Will read: " followed by each name as " [name] ". Columns come in table order,
// not click order, so clicking c and then a gives [a] [c].
TEST_F(PreviewWidgetTest, PickedColumnsAreReportedInTableOrder)
{
    widget->update_df(abc_frame());
    start_picking();
    EXPECT_FALSE(label()->isHidden());
    EXPECT_EQ(widget->ui.table_view->selectionMode(), QAbstractItemView::MultiSelection);
    EXPECT_EQ(label()->text(), widget->select_columns_message);

    click_header(2);
    EXPECT_EQ(label()->text(), "Will read:  [c] ");
    click_header(0);
    EXPECT_EQ(widget->get_selected_column_names(), QStringList({"a", "c"}));
    EXPECT_EQ(label()->text(), "Will read:  [a]  [c] ");

    // taking both back leaves the last non-empty summary
    click_header(2);
    EXPECT_EQ(label()->text(), "Will read:  [a] ");
    // Once the selection is empty, the label keeps the last non-empty summary rather than going
    // back to the prompt.
    click_header(0);
    EXPECT_TRUE(widget->get_selected_column_names().isEmpty());
    EXPECT_EQ(label()->text(), "Will read:  [a] ");
}

// In MultiSelection, each cell click toggles one cell. A column counts as picked only when all its
// rows are selected, and b has three rows, so the third click completes it.
TEST_F(PreviewWidgetTest, SingleCellsDoNotPickTheirColumn)
{
    widget->update_df(abc_frame());
    start_picking();
    click_cell(0, 1);
    click_cell(1, 1);
    EXPECT_TRUE(widget->get_selected_column_names().isEmpty());
    EXPECT_EQ(label()->text(), widget->select_columns_message);
    click_cell(2, 1);  // now every row of b is selected
    EXPECT_EQ(widget->get_selected_column_names(), QStringList({"b"}));
    EXPECT_EQ(label()->text(), "Will read:  [b] ");
}

// Ticking read-all clears the selection, switches to NoSelection, hides the label and puts the
// prompt back.
TEST_F(PreviewWidgetTest, TickingReadAllEndsPickingAndRestoresTheMessage)
{
    widget->update_df(abc_frame());
    start_picking();
    click_header(1);
    ASSERT_EQ(label()->text(), "Will read:  [b] ");

    widget->ui.read_all_columns_check->click();
    EXPECT_TRUE(label()->isHidden());
    EXPECT_EQ(widget->ui.table_view->selectionMode(), QAbstractItemView::NoSelection);
    EXPECT_FALSE(widget->ui.table_view->selectionModel()->hasSelection());
    EXPECT_EQ(label()->text(), widget->select_columns_message);

    // headers no longer pick anything
    click_header(0);
    EXPECT_TRUE(widget->get_selected_column_names().isEmpty());
    EXPECT_EQ(label()->text(), widget->select_columns_message);
}

// A new frame does not re-tick read-all or reset the label. The old summary stays until the next
// click, which then names a column of the new table.
TEST_F(PreviewWidgetTest, ANewTableKeepsThePickingState)
{
    widget->update_df(abc_frame());
    start_picking();
    click_header(0);
    ASSERT_EQ(label()->text(), "Will read:  [a] ");

    widget->update_df(DataFrame::from_csv("p,q\n1,2\n"));
    EXPECT_EQ(widget->ui.table_view->selectionMode(), QAbstractItemView::MultiSelection);
    EXPECT_FALSE(label()->isHidden());
    EXPECT_EQ(label()->text(), "Will read:  [a] ");
    EXPECT_FALSE(widget->ui.read_all_columns_check->isChecked());

    click_header(1);
    EXPECT_EQ(label()->text(), "Will read:  [q] ");
}

// The summary names a picked column as its header does, cut after its first characters (the
// name itself stays whole for the read), and names a wide table's picked columns until it is
// full, then counts the rest: it costs the label what a few short names do.
TEST_F(PreviewWidgetTest, TheSummaryOfPickedColumnsStaysShortWhateverTheirNames)
{
    // One name a million characters long that begins with markup. The full name must be reported
    // for reading, while the summary shows only its first KRVTM::MAX_SHOWN_CHARS characters
    // followed by an ellipsis (U+2026).
    const QString long_name = "<b>" + QString(1'000'000, QLatin1Char('n'));
    widget->update_df(std::make_shared<DataFrame>(QStringList{"a", long_name}, std::vector<std::vector<QVariant>>{{1, 2}}));
    start_picking();
    click_header(1);
    EXPECT_EQ(widget->get_selected_column_names(), QStringList({long_name}));
    EXPECT_EQ(label()->text(), "Will read:  [" + long_name.left(KRVTM::MAX_SHOWN_CHARS) + QChar(0x2026) + "] ");

    // With 5000 columns, selectAll plus one header click on column 0 leaves 4999 picked.
    const int columns = 5000;
    QStringList names;
    for (int column = 0; column < columns; ++column)
        names << QStringLiteral("column_%1").arg(column);
    widget->update_df(std::make_shared<DataFrame>(names, std::vector<std::vector<QVariant>>{std::vector<QVariant>(columns, 1)}));
    widget->ui.table_view->selectAll();
    click_header(0);  // takes column_0 back; the others stay picked
    ASSERT_EQ(widget->get_selected_column_names().size(), columns - 1);
    const QString text = label()->text();
    // Each named column adds one " [column_" match, counting the first because of the double space
    // after the colon.
    const int named = text.count(" [column_");
    EXPECT_TRUE(text.startsWith("Will read:  [column_1]  [column_2] ")) << text.left(100).toStdString();
    EXPECT_GT(named, 10);
    // The unnamed remainder is 4999 minus the named count, grouped in English; with 40 named it
    // would read " and 4,959 more".
    EXPECT_TRUE(text.endsWith(" and " + QLocale(QLocale::English).toString(columns - 1 - named) + " more"))
        << text.right(100).toStdString();
    // The whole label stays within a fixed margin of SUMMARY_MAX_CHARS, however many columns are
    // picked.
    EXPECT_LT(text.size(), PreviewWidget::SUMMARY_MAX_CHARS + 100);
}

// A typed key finds a value near the current row of the preview, not one far below it.
TEST_F(PreviewWidgetTest, ATypedKeyFindsValuesNearTheCurrentRow)
{
    // Row 100 holds "zulu" and row FIND_ROWS_AROUND + 800 holds "zebra"; every other row holds
    // "item".
    const int far_row = KRVTableView::FIND_ROWS_AROUND + 800;
    std::vector<std::vector<QVariant>> rows;
    for (int row = 0; row < far_row + 100; ++row)
        rows.push_back({row, row == 100 ? "zulu" : row == far_row ? "zebra" : "item"});
    widget->update_df(std::make_shared<DataFrame>(QStringList{"id", "name"}, std::move(rows)));
    QTableView* view = widget->ui.table_view;
    view->setFocus();
    // Search starts from row 0 of the name column. "z" reaches zulu at row 100, and "ze" would
    // match only zebra, which lies beyond the rows searched, so the current row stays at 100.
    view->setCurrentIndex(view->model()->index(0, 1));

    QTest::keyClicks(view, "ze");
    EXPECT_EQ(view->currentIndex().row(), 100) << "\"z\" finds zulu; \"ze\" looks no further than its rows";
}

}  // namespace

