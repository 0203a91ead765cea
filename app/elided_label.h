#pragma once
// A one-line label that never asks for more room than a few characters: it shows its whole
// text when there is room, and otherwise the start and the end of it around an ellipsis. The
// text is plain: whatever it holds is shown as written.

#include <QLabel>
#include <QString>

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    const QString& full_text() const { return _full_text; }

    // The whole text's size, preferred but never needed.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _elide();

    QString _full_text;
};
