#pragma once
// The form of the "S3 Properties" panel: credential source, typed key pair, bucket and Browse,
// and the object keys selected in the bucket tree.

#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/window_kit.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class ExploreTask;

class S3Widget : public QWidget {
public:
    S3Widget(QWidget* parent_widget, std::shared_ptr<ExploreTask> explore_task);

    korvanecore::Logger logger;
    Ui_S3WidgetBase ui;
    // The task the form was made for; the explorer's handlers read the explorer's own task.
    std::shared_ptr<ExploreTask> explore_task;
    // The keys selected in the bucket tree (filled by clicks, read by the configuration).
    QStringList s3_keys;
};
