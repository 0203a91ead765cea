/*
 * Hosts a database kind's connection form, keeping its configuration and generating the rows
 * through RelationalWidgetBase::setupUi.
 */
#include "sql_scout/relational_widget.h"

RelationalWidget::RelationalWidget(QWidget* parent, std::shared_ptr<korvanecore::ConnConf> conn_conf, Qt::WindowFlags f)
    : QWidget(parent, f), conn_conf(std::move(conn_conf)), ui(std::make_unique<RelationalWidgetBase>())
{
    ui->setupUi(this, this->conn_conf);
}

RelationalWidget::~RelationalWidget() = default;
