#pragma once
// Builds a database kind's connection form into a widget: one labelled line edit per field its
// configuration class displays, the destination-table row, two reserved rows and the
// "Test connection" button. The members point at what it built; the widget owns all of it.

#include "host_interfaces/korvanecore/rpc_base.h"

#include <QList>

#include <memory>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

class RelationalWidgetBase {
public:
    static constexpr int MAX_WIDTH_FOR_LINE_EDITS = 500;

    // Throws std::invalid_argument when `conn_conf` is not a database configuration (its
    // fields cannot be enumerated); the widgets made until then stay children of widget_base.
    void setupUi(QWidget* widget_base, const std::shared_ptr<korvanecore::ConnConf>& conn_conf);

    QVBoxLayout* relational_vertical_layout = nullptr;
    QGridLayout* fields_grid_layout = nullptr;
    QList<QLabel*> dynamic_field_labels;
    QList<QLineEdit*> dynamic_field_line_edits;  // each with the property "field_name"
    int grid_row_index = 0;
    QLabel* target_table_label = nullptr;
    QLineEdit* target_table_line_edit = nullptr;
    QSpacerItem* vertical_fixed_spacer = nullptr;
    QLabel* save_for_future_use_label = nullptr;
    QCheckBox* save_for_future_use_check_box = nullptr;
    QSpacerItem* horizontal_spacer = nullptr;
    QLabel* connection_name_label = nullptr;
    QLineEdit* connection_name_line_edit = nullptr;
    QPushButton* test_connection_button = nullptr;
};
