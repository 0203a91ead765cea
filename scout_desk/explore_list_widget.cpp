#include "scout_desk/explore_list_widget.h"

ExploreListWidget::ExploreListWidget(QWidget* parent, AppState* runtime_hub)
    : QListWidget(parent), runtime_hub(runtime_hub)
{
}
