#pragma once
// Records the boxes and shows each error box as the application does (a real QMessageBox, modal
// or not as asked), so that a test can see what a shown box lets the window do.

#include "tests/support/recording_prompts.h"

class ShowingPrompts : public RecordingPrompts {
public:
    void error(QWidget* parent, const MsgBoxError& box) override
    {
        RecordingPrompts::error(parent, box);
        MsgBoxPresenter::error(parent, box);
    }
};
