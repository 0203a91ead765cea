/*
 * Builds the S3 form on itself, holding the global logger and the given task.
 */
#include "bucket_scout/s3_widget.h"

S3Widget::S3Widget(QWidget* parent_widget, std::shared_ptr<ExploreTask> explore_task)
    : QWidget(parent_widget), logger(korvanecore::log_manager_glbl.get_logger()), explore_task(std::move(explore_task))
{
    ui.setupUi(this);
}
