#pragma once
// A database kind's connection form, generated from its configuration class's fields.

#include "sql_scout/relational_widget_base.h"

#include <QWidget>

#include <memory>

class RelationalWidget : public QWidget {
public:
    RelationalWidget(QWidget* parent, std::shared_ptr<korvanecore::ConnConf> conn_conf, Qt::WindowFlags f = {});
    ~RelationalWidget() override;

    // Describes the fields only; the form never shows or reads its values.
    std::shared_ptr<korvanecore::ConnConf> conn_conf;
    std::unique_ptr<RelationalWidgetBase> ui;
};
