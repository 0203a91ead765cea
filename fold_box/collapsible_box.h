#pragma once

#include <QWidget>

#include <optional>

class QFrame;
class QLayout;
class QToolButton;

// A titled panel: a flat header button with an arrow over a frame holding the
// caller's content. Pressing the header shows or hides the content.
class CollapsibleBox : public QWidget
{
    Q_OBJECT

public:
    explicit CollapsibleBox(QWidget* parent = nullptr, const QString& title = QString());

    // Adjusts and re-applies the font of `widget`. Sizes are in points and may be
    // fractional; a change that would leave no positive point size keeps the size.
    static void change_font_size(QWidget* widget,
                                 std::optional<double> increment_size = std::nullopt,
                                 std::optional<double> decrement_size = std::nullopt,
                                 std::optional<bool> is_bold = std::nullopt);

    void expand_layout();
    void collapse_layout();
    void on_pressed();

    // Installs the panel's content; the frame keeps the first layout it is given.
    void setContentLayout(QLayout* layout);

    QToolButton* toggle_button = nullptr;
    QFrame* content_area = nullptr;

private:
    void _set_visible(bool visible);
};
