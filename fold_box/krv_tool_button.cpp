/*
 * Sets a tool button's text, then checkability before check state, because Qt ignores checking a
 * button that is not checkable.
 */
#include "fold_box/krv_tool_button.h"

KRVToolButton::KRVToolButton(QWidget* parent, const QString& text, bool checkable, bool checked)
    : QToolButton(parent)
{
    setText(text);
    setCheckable(checkable);
    setChecked(checked);
}
