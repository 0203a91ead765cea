#pragma once
// The Explore tab's kind list: one item per kind of source, the kind under Qt::UserRole.

#include <QListWidget>
#include <QStyleOptionViewItem>

class AppState;

// Each kind's name is shown whole in the narrow list: names wrap at word boundaries to the
// list's width (items grow to fit their lines), and a name with a word wider than the room
// beside the icon is drawn in a smaller font until the word fits.
class ExploreListWidget : public QListWidget {
public:
    ExploreListWidget(QWidget* parent, AppState* runtime_hub);

    // The options the item in `row` is drawn with (rect, font, text, wrapping).
    QStyleOptionViewItem item_style_option(int row) const;

    AppState* runtime_hub;
};
