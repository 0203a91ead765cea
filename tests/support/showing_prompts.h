#pragma once
// Records the boxes and shows each error box as the application does (a real QMessageBox, modal
// or not as asked), so that a test can see what a shown box lets the window do.

#include "tests/support/recording_prompts.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

class ShowingPrompts : public RecordingPrompts {
public:
    void error(QWidget* parent, const MsgBoxError& box) override
    {
        RecordingPrompts::error(parent, box);
        MsgBoxPresenter::error(parent, box);
    }
};

// Once a message box is on show, the window system asks `window` to close (as a click on its
// close button does), then the box is closed so that one run modally returns. Polls every
// `interval_ms` while it exists.
class CloseWhenABoxShows {
public:
    CloseWhenABoxShows(QWidget& window, int interval_ms)
    {
        QObject::connect(&_poll, &QTimer::timeout, [this, &window] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(top);
                if (asked || !box || !box->isVisible())
                    continue;
                asked = true;
                closed = window.windowHandle()->close();
                if (box->isVisible())
                    box->close();
            }
        });
        _poll.start(interval_ms);
    }

    bool asked = false;   // a box showed and the close was asked for
    bool closed = false;  // the window accepted the close

private:
    QTimer _poll;
};
