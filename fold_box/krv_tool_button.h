#pragma once

#include <QToolButton>

// A tool button that takes its text and check state at construction.
class KRVToolButton : public QToolButton
{
    Q_OBJECT

public:
    explicit KRVToolButton(QWidget* parent = nullptr, const QString& text = QString(),
                           bool checkable = true, bool checked = false);
};
