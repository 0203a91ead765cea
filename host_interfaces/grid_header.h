#pragma once
// The column header of the application's table views.

#include <QHeaderView>
#include <QItemSelection>

// A horizontal header that draws its sections as QHeaderView does, the sections of selected
// columns highlighted alike, but tells a column wholly selected from the selection's ranges
// alone: Qt's own header asks the selection model, which walks every row of the column, at
// every paint, so a selected column of millions of rows held each paint and click. Painting
// costs what the ranges and the sections on show do, whatever the row count.
//
// The answers hold for models whose cells are all selectable and enabled (KRVTM's). Only the
// painting differs from QHeaderView; the selection itself is the view's, unchanged.
// User-interface thread only.
class KRVHeaderView : public QHeaderView {
public:
    explicit KRVHeaderView(QWidget* parent = nullptr);

    // How a column stands in the view's selection.
    enum class ColumnSelection { NONE, PART, WHOLE };
    ColumnSelection column_selection(int column) const;

    // What the header is handling: a press on a section, or a drag over the sections with the
    // button held (the view selects columns from inside either).
    enum class MouseWork { NONE, PRESS, DRAG };
    MouseWork mouse_work() const { return _mouse_work; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ColumnSelection _column_selection(const QItemSelection& selection, int column) const;
    // The section at `visual`, if it is one, is wholly selected.
    bool _visual_section_whole(int visual) const;

    // The selection as of the paint under way (read once per paint).
    QItemSelection _painted_selection;
    bool _painting = false;
    int _hover = -1;    // the section under the mouse, as QHeaderView keeps it
    int _pressed = -1;  // the section pressed (or entered while pressing) until the release
    MouseWork _mouse_work = MouseWork::NONE;
};
