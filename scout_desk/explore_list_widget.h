#pragma once
// The Explore tab's kind list: one item per kind of source, the kind under Qt::UserRole.

#include <QListWidget>

class AppState;

class ExploreListWidget : public QListWidget {
public:
    ExploreListWidget(QWidget* parent, AppState* runtime_hub);

    AppState* runtime_hub;
};
