/*
 * Generates a database connection form in one grid: a label and line edit for each configuration
 * field whose ui_map has auto_display set, then the destination-table row, the hidden save and
 * connection-name rows, and the Test connection button. grid_row_index both places the rows and
 * names the generated widgets, so the first displayed field gets dynamic_field_label_0 and
 * dynamic_field_line_edit_0 whatever its position among all fields. Callers reach the result
 * through the public pointers and through each edit's field_name property.
 */
#include "sql_scout/relational_widget_base.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWidget>

#include <stdexcept>

using korvanecore::RelationalConnConf;

namespace {

// The template takes the widget's own height-for-width flag before the widget takes it.
void apply_policy(QWidget* widget, QSizePolicy policy)
{
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
}

QLabel* make_label(QWidget* parent, const QString& name, const QString& text)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setText(text);
    return label;
}

QLineEdit* make_line_edit(QWidget* parent, const QString& name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // Width is capped at MAX_WIDTH_FOR_LINE_EDITS (500 pixels); the height cap of 1000 leaves the
    // height to the layout.
    edit->setMaximumSize(QSize(RelationalWidgetBase::MAX_WIDTH_FOR_LINE_EDITS, 1000));
    return edit;
}

}  // namespace

void RelationalWidgetBase::setupUi(QWidget* widget_base, const std::shared_ptr<korvanecore::ConnConf>& conn_conf)
{
    // An existing object name is kept; only an unnamed widget gets the default.
    if (widget_base->objectName().isEmpty())
        widget_base->setObjectName("RelationalWidgetBase");

    relational_vertical_layout = new QVBoxLayout(widget_base);
    relational_vertical_layout->setObjectName("relational_vertical_layout");
    relational_vertical_layout->setContentsMargins(20, 10, 5, 5);

    fields_grid_layout = new QGridLayout();
    fields_grid_layout->setObjectName("fields_grid_layout");

    QSizePolicy fixed_size_policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fixed_size_policy.setHorizontalStretch(0);
    fixed_size_policy.setVerticalStretch(0);
    QSizePolicy horizontal_expanding_size_policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    horizontal_expanding_size_policy.setHorizontalStretch(1);
    horizontal_expanding_size_policy.setVerticalStretch(0);

    // Reset so that a second setupUi call numbers its rows from 0 again.
    dynamic_field_labels.clear();
    dynamic_field_line_edits.clear();
    grid_row_index = 0;

    // Only a RelationalConnConf exposes conf_class().fields(); anything else, null included,
    // throws with its class name or "none".
    const auto relational = std::dynamic_pointer_cast<RelationalConnConf>(conn_conf);
    if (!relational)
        throw std::invalid_argument("The connection form needs a database configuration, got " +
                                    (conn_conf ? conn_conf->class_name() : QString("none")).toStdString());

    for (const auto& field : relational->conf_class().fields()) {
        // Fields without a ui_map or with auto_display off get no row and no edit, so
        // update_conn_conf never reads a value for them.
        if (!field.ui_map || !field.ui_map->auto_display)
            continue;
        const auto& ui_map = *field.ui_map;
        const QString row = QString::number(grid_row_index);

        // For a visible name Host the label reads "Host : " when required and "Host (Optional): "
        // otherwise.
        auto* label = make_label(widget_base, "dynamic_field_label_" + row,
                                 ui_map.visible_name + (ui_map.is_required ? " : " : " (Optional): "));
        apply_policy(label, fixed_size_policy);
        fields_grid_layout->addWidget(label, grid_row_index, 0, 1, 1, Qt::AlignLeft);
        dynamic_field_labels.append(label);

        auto* edit = make_line_edit(widget_base, "dynamic_field_line_edit_" + row);
        edit->setProperty("field_name", field.name);
        // A default value wins over the tip: the placeholder appears only when there is no
        // default.
        if (!ui_map.default_value.isEmpty())
            edit->setText(ui_map.default_value);
        else if (!ui_map.tip.isEmpty())
            edit->setPlaceholderText(ui_map.tip);
        if (ui_map.is_password)
            edit->setEchoMode(QLineEdit::Password);
        apply_policy(edit, horizontal_expanding_size_policy);
        fields_grid_layout->addWidget(edit, grid_row_index, 1, 1, 1);
        dynamic_field_line_edits.append(edit);

        ++grid_row_index;
    }

    // Destination table; the spacer keeps the row 10 pixels high while the explorer hides it.
    target_table_label = make_label(widget_base, "target_table_label", "Destination Table Name : ");
    fields_grid_layout->addWidget(target_table_label, grid_row_index, 0, 1, 1, Qt::AlignLeft);
    target_table_line_edit = make_line_edit(widget_base, "target_table_line_edit");
    fields_grid_layout->addWidget(target_table_line_edit, grid_row_index, 1, 1, 1);
    vertical_fixed_spacer = new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed);
    fields_grid_layout->addItem(vertical_fixed_spacer, grid_row_index, 0, 1, 1);
    ++grid_row_index;

    // Reserved: nothing reads or changes these rows, so they stay hidden.
    save_for_future_use_label = make_label(widget_base, "save_for_future_use_label", "Save for Future Use: ");
    apply_policy(save_for_future_use_label, fixed_size_policy);
    save_for_future_use_label->setVisible(false);
    fields_grid_layout->addWidget(save_for_future_use_label, grid_row_index, 0, 1, 1);
    save_for_future_use_check_box = new QCheckBox(widget_base);
    save_for_future_use_check_box->setObjectName("save_for_future_use_check_box");
    save_for_future_use_check_box->setText(QString());
    save_for_future_use_check_box->setVisible(false);
    fields_grid_layout->addWidget(save_for_future_use_check_box, grid_row_index, 1, 1, 1);
    // The expanding spacer in column 2 pushes the label and edit columns to the left.
    horizontal_spacer = new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum);
    fields_grid_layout->addItem(horizontal_spacer, grid_row_index, 2, 1, 1);
    ++grid_row_index;

    connection_name_label = make_label(widget_base, "connection_name_label", "Connection Name:");
    apply_policy(connection_name_label, fixed_size_policy);
    fields_grid_layout->addWidget(connection_name_label, grid_row_index, 0, 1, 1);
    connection_name_line_edit = make_line_edit(widget_base, "connection_name_line_edit");
    fields_grid_layout->addWidget(connection_name_line_edit, grid_row_index, 1, 1, 1);
    connection_name_label->setVisible(false);
    connection_name_line_edit->setVisible(false);
    ++grid_row_index;

    test_connection_button = new QPushButton(widget_base);
    test_connection_button->setObjectName("test_connection_button");
    test_connection_button->setText("Test connection");
    // The counter is not advanced after this row, so it ends equal to the button's row index.
    fields_grid_layout->addWidget(test_connection_button, grid_row_index, 0, 1, 1);

    relational_vertical_layout->addLayout(fields_grid_layout);

    // Qt's connectSlotsByName links slots named after child objects and their signals; the
    // explorer wires the button with explicit connects instead.
    QMetaObject::connectSlotsByName(widget_base);
}
