// The connection form generated from a configuration class: one row per displayed field, then
// the destination-table row, the reserved rows and the button.

#include "sql_scout/relational_widget.h"
#include "tests/sql_scout/sql_test_conf_classes.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace korvanecore;
using namespace sql_test;

namespace {

// A grid position; -1 in both fields means the item was not found in the grid.
struct Cell {
    int row = -1;
    int column = -1;
};

// Finds the item's layout index by pointer and reads its row and column. It also expects a span of
// one row and one column, so a widget stretched across cells fails here. Returns {-1, -1} when the
// item is not in the grid.
Cell cell_of(QGridLayout* grid, QLayoutItem* item)
{
    for (int i = 0; i < grid->count(); ++i) {
        if (grid->itemAt(i) == item) {
            Cell c;
            int row_span = 0;
            int column_span = 0;
            // getItemPosition takes a layout index, not an item, which is why the loop searches
            // for the index first.
            grid->getItemPosition(i, &c.row, &c.column, &row_span, &column_span);
            EXPECT_EQ(row_span, 1);
            EXPECT_EQ(column_span, 1);
            return c;
        }
    }
    return {};
}

// indexOf returns -1 for a widget that is not in the grid, and then the empty cell is returned.
Cell cell_of(QGridLayout* grid, QWidget* widget)
{
    const int index = grid->indexOf(widget);
    return index < 0 ? Cell{} : cell_of(grid, grid->itemAt(index));
}

}  // namespace

TEST(RelationalWidgetTest, OneRowPerDisplayedFieldInheritedFirst)
{
    // The form has no parent and lives on the stack; its ui is reached through a pointer.
    RelationalWidget form(nullptr, FormTestConnConf::conn_conf_class().make_empty());
    const auto& ui = *form.ui;
    const struct {
        QString field_name;
        QString label;
        QString text;
        QString placeholder;
        bool password;
    } rows[] = {
        {"inherited", "Inherited : ", "", "", false},
        {"required_tip", "Required : ", "", "type here", false},
        {"optional_default_tip", "Optional (Optional): ", "5432", "", false},
        {"password_default", "Secret (Optional): ", "s3cret", "", true},
        {"plain", "Plain (Optional): ", "", "", false},
    };
    // n is 5 here, so the fixed rows are expected from row 5 on.
    const int n = std::size(rows);
    // ASSERT rather than EXPECT, so the loop never indexes past the vectors.
    ASSERT_EQ(ui.dynamic_field_labels.size(), n);
    ASSERT_EQ(ui.dynamic_field_line_edits.size(), n);
    for (int row = 0; row < n; ++row) {
        SCOPED_TRACE(rows[row].field_name.toStdString());
        QLabel* label = ui.dynamic_field_labels[row];
        QLineEdit* edit = ui.dynamic_field_line_edits[row];
        // Object names number from 0 in row order.
        EXPECT_EQ(label->objectName(), QString("dynamic_field_label_%1").arg(row));
        EXPECT_EQ(edit->objectName(), QString("dynamic_field_line_edit_%1").arg(row));
        EXPECT_EQ(label->text(), rows[row].label);
        EXPECT_EQ(edit->property("field_name").toString(), rows[row].field_name);
        EXPECT_EQ(edit->text(), rows[row].text);
        EXPECT_EQ(edit->placeholderText(), rows[row].placeholder);
        EXPECT_EQ(edit->echoMode() == QLineEdit::Password, rows[row].password);

        const Cell label_cell = cell_of(ui.fields_grid_layout, label);
        const Cell edit_cell = cell_of(ui.fields_grid_layout, edit);
        EXPECT_EQ(label_cell.row, row);
        EXPECT_EQ(label_cell.column, 0);
        EXPECT_EQ(edit_cell.row, row);
        EXPECT_EQ(edit_cell.column, 1);
        // Alignment is read from the layout item, because the grid stores it per item, not on the
        // widget.
        EXPECT_EQ(ui.fields_grid_layout->itemAt(ui.fields_grid_layout->indexOf(label))->alignment(), Qt::AlignLeft);

        EXPECT_EQ(label->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(label->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(edit->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        EXPECT_EQ(edit->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(edit->sizePolicy().horizontalStretch(), 1);
        EXPECT_EQ(edit->maximumWidth(), RelationalWidgetBase::MAX_WIDTH_FOR_LINE_EDITS);
        EXPECT_EQ(edit->validator(), nullptr);
        // Compared with a fresh QLineEdit's default, showing the form sets no length limit.
        EXPECT_EQ(edit->maxLength(), QLineEdit().maxLength());
    }
    // The destination-table row is n, the save row n + 1 and the connection-name row n + 2, so the
    // button row index ends at 5 + 3 = 8.
    EXPECT_EQ(ui.grid_row_index, n + 3);
}

// The rows after the fields, with n displayed fields.
TEST(RelationalWidgetTest, FixedRowsFollowTheFieldsAndTheButtonEndsTheGrid)
{
    const struct {
        const char* what;
        const ConnConfClass& klass;
        int fields;
    } cases[] = {
        {"no displayed field", NoFieldsConnConf::conn_conf_class(), 0},
        {"five displayed fields", FormTestConnConf::conn_conf_class(), 5},
        {"sqlite", SqLiteConnConf::conn_conf_class(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The form is made on the heap with `parent` as its Qt parent, so it is deleted when
        // `parent` goes out of scope at the end of each case.
        QWidget parent;
        auto* form = new RelationalWidget(&parent, c.klass.make_empty());
        const auto& ui = *form->ui;
        QGridLayout* grid = ui.fields_grid_layout;
        const int n = c.fields;

        EXPECT_EQ(ui.dynamic_field_line_edits.size(), n);
        EXPECT_EQ(ui.grid_row_index, n + 3);
        EXPECT_EQ(form->layout(), ui.relational_vertical_layout);
        EXPECT_EQ(ui.relational_vertical_layout->objectName(), "relational_vertical_layout");
        // QMargins takes left, top, right, bottom.
        EXPECT_EQ(ui.relational_vertical_layout->contentsMargins(), QMargins(20, 10, 5, 5));
        EXPECT_EQ(grid->objectName(), "fields_grid_layout");
        // The grid's parent being the vertical layout shows it was nested in that layout.
        EXPECT_EQ(grid->parent(), ui.relational_vertical_layout);

        EXPECT_EQ(ui.target_table_label->text(), "Destination Table Name : ");
        EXPECT_EQ(cell_of(grid, ui.target_table_label).row, n);
        EXPECT_EQ(cell_of(grid, ui.target_table_line_edit).row, n);
        EXPECT_EQ(cell_of(grid, ui.target_table_line_edit).column, 1);
        // The spacer is a QSpacerItem, a layout item, so the item overload of cell_of is used.
        EXPECT_EQ(cell_of(grid, ui.vertical_fixed_spacer).row, n);
        EXPECT_EQ(cell_of(grid, ui.vertical_fixed_spacer).column, 0);
        EXPECT_EQ(ui.vertical_fixed_spacer->sizeHint(), QSize(10, 10));
        EXPECT_EQ(ui.vertical_fixed_spacer->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        EXPECT_TRUE(ui.target_table_line_edit->text().isEmpty());
        // A literal 500 here, while the field edits in the first test are checked against
        // MAX_WIDTH_FOR_LINE_EDITS.
        EXPECT_EQ(ui.target_table_line_edit->maximumWidth(), 500);
        EXPECT_FALSE(ui.target_table_label->isHidden());
        EXPECT_FALSE(ui.target_table_line_edit->isHidden());

        EXPECT_EQ(ui.save_for_future_use_label->text(), "Save for Future Use: ");
        EXPECT_TRUE(ui.save_for_future_use_label->isHidden());
        EXPECT_EQ(cell_of(grid, ui.save_for_future_use_check_box).row, n + 1);
        EXPECT_TRUE(ui.save_for_future_use_check_box->text().isEmpty());
        EXPECT_TRUE(ui.save_for_future_use_check_box->isHidden()) << "an unlabelled box that does nothing";
        EXPECT_EQ(cell_of(grid, ui.horizontal_spacer).row, n + 1);
        // Column 2 is a third column past the label and edit columns.
        EXPECT_EQ(cell_of(grid, ui.horizontal_spacer).column, 2);

        EXPECT_EQ(ui.connection_name_label->text(), "Connection Name:");
        EXPECT_EQ(cell_of(grid, ui.connection_name_label).row, n + 2);
        EXPECT_EQ(cell_of(grid, ui.connection_name_line_edit).row, n + 2);
        EXPECT_TRUE(ui.connection_name_label->isHidden());
        EXPECT_TRUE(ui.connection_name_line_edit->isHidden());

        EXPECT_EQ(ui.test_connection_button->text(), "Test connection");
        EXPECT_TRUE(ui.test_connection_button->isEnabled());
        EXPECT_EQ(cell_of(grid, ui.test_connection_button).row, n + 3);
        EXPECT_EQ(cell_of(grid, ui.test_connection_button).column, 0);
        // Rows 0 to n + 3 make n + 4 rows, so the button row is the last.
        EXPECT_EQ(grid->rowCount(), n + 4);

        for (QWidget* named : std::initializer_list<QWidget*>{
                 ui.target_table_label, ui.target_table_line_edit, ui.save_for_future_use_label,
                 ui.save_for_future_use_check_box, ui.connection_name_label, ui.connection_name_line_edit,
                 ui.test_connection_button}) {
            EXPECT_EQ(named->parent(), form);
            // findChild returns the first child with the name, so equality shows the name leads to
            // this very widget.
            EXPECT_EQ(form->findChild<QWidget*>(named->objectName()), named);
        }
    }
}

TEST(RelationalWidgetTest, ValuesHeldByTheConfigurationAreNotShown)
{
    // bypass_validation lets the configuration hold values for two fields.
    const auto conf = FormTestConnConf::conn_conf_class().make(
        {.bypass_validation = true, .fields = {{"required_tip", "held"}, {"optional_default_tip", "9999"}}});
    RelationalWidget form(nullptr, conf);
    EXPECT_EQ(form.conn_conf, conf);
    // Index 1 is required_tip: it holds "held" but shows empty. Index 2 shows its default 5432,
    // not the held 9999.
    EXPECT_EQ(form.ui->dynamic_field_line_edits[1]->text(), "");
    EXPECT_EQ(form.ui->dynamic_field_line_edits[2]->text(), "5432");
}

TEST(RelationalWidgetTest, NamesTheWidgetOnlyWhenUnnamedAndPassesWindowFlags)
{
    RelationalWidget unnamed(nullptr, SqLiteConnConf::conn_conf_class().make_empty(), Qt::Tool);
    // setupUi names a widget that had no name "RelationalWidgetBase"; the third constructor
    // argument carries the window flags.
    EXPECT_EQ(unnamed.objectName(), "RelationalWidgetBase");
    EXPECT_TRUE(unnamed.windowFlags().testFlag(Qt::Tool));

    QWidget named;
    named.setObjectName("my_form");
    // setupUi used on a plain QWidget, without RelationalWidget, keeps an existing name.
    RelationalWidgetBase ui;
    ui.setupUi(&named, SqLiteConnConf::conn_conf_class().make_empty());
    EXPECT_EQ(named.objectName(), "my_form");
    EXPECT_EQ(ui.dynamic_field_line_edits.size(), 1);
}

TEST(RelationalWidgetTest, AConfigurationWithoutFieldListsIsRefused)
{
    // A local-file configuration and a null pointer; each must make setupUi throw
    // std::invalid_argument.
    for (const std::shared_ptr<ConnConf>& conf :
         {std::shared_ptr<ConnConf>(std::make_shared<LocalFileConnConf>("/tmp/x.csv")), std::shared_ptr<ConnConf>()}) {
        // A fresh widget and ui for each input, so the second throw does not depend on the first.
        QWidget widget;
        RelationalWidgetBase ui;
        EXPECT_THROW(ui.setupUi(&widget, conf), std::invalid_argument);
    }
}
