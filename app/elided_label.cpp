#include "app/elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace {

// Room kept however narrow the label gets: about this many average characters.
constexpr int MINIMUM_CHARACTERS = 12;

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent)
{
    // It shows names: "<b>" in one is part of the name, never markup.
    setTextFormat(Qt::PlainText);
    set_full_text(text);
}

void ElidedLabel::set_full_text(const QString& text)
{
    _full_text = text;
    updateGeometry();
    _elide();
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(_full_text) + margins.left() + margins.right() + 2 * margin(),
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().averageCharWidth() * MINIMUM_CHARACTERS + margins.left() + margins.right() + 2 * margin(),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    _elide();
}

void ElidedLabel::_elide()
{
    const int room = contentsRect().width() - 2 * margin();
    setText(fontMetrics().elidedText(_full_text, Qt::ElideMiddle, std::max(room, 0)));
}
