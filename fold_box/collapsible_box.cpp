#include "fold_box/collapsible_box.h"

#include <QFont>
#include <QFrame>
#include <QLayout>
#include <QSizePolicy>
#include <QToolButton>
#include <QVBoxLayout>

CollapsibleBox::CollapsibleBox(QWidget* parent, const QString& title)
    : QWidget(parent)
{
    toggle_button = new QToolButton(parent);
    toggle_button->setText(title);
    toggle_button->setCheckable(true);
    toggle_button->setChecked(false);
    toggle_button->setStyleSheet("QToolButton { border: none; }");
    toggle_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_button->setArrowType(Qt::RightArrow);
    change_font_size(toggle_button, 1.0);
    // The press itself drives the panel, not the completed click.
    connect(toggle_button, &QToolButton::pressed, this, &CollapsibleBox::on_pressed);

    content_area = new QFrame(parent);
    content_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    content_area->setFrameShape(QFrame::NoFrame);

    auto* box_layout = new QVBoxLayout(this);
    box_layout->setSpacing(0);
    box_layout->setContentsMargins(0, 0, 0, 0);
    // Adding them to the layout reparents both onto the box.
    box_layout->addWidget(toggle_button);
    box_layout->addWidget(content_area);
}

void CollapsibleBox::change_font_size(QWidget* widget, std::optional<double> increment_size,
                                      std::optional<double> decrement_size,
                                      std::optional<bool> is_bold)
{
    QFont font = widget->font();
    if (is_bold)
        font.setBold(*is_bold);
    if (increment_size || decrement_size) {
        // A font sized in pixels reports no point size (-1): leave its size alone.
        const double current = font.pointSizeF();
        if (current > 0) {
            double size = current;
            if (increment_size)
                size += *increment_size;
            if (decrement_size)
                size -= *decrement_size;
            if (size > 0)
                font.setPointSizeF(size);
        }
    }
    widget->setFont(font);
}

void CollapsibleBox::expand_layout()
{
    _set_visible(true);
}

void CollapsibleBox::collapse_layout()
{
    _set_visible(false);
}

void CollapsibleBox::on_pressed()
{
    _set_visible(!content_area->isVisible());
}

void CollapsibleBox::_set_visible(bool visible)
{
    toggle_button->setChecked(visible);
    toggle_button->setArrowType(visible ? Qt::DownArrow : Qt::RightArrow);
    content_area->setVisible(visible);
}

void CollapsibleBox::setContentLayout(QLayout* layout)
{
    // The frame takes the layout and its widgets; a frame that already has a
    // layout keeps it and leaves the new one with the caller.
    content_area->setLayout(layout);
}
