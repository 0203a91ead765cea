#pragma once
// Records every message box and answers questions from a script.

#include "host_interfaces/prompts.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct RecordedBox {
    QString kind;  // "error", "information", "question" or "choice"
    QString msg;
    std::optional<QString> details;
    std::optional<QString> title;
    bool user_error = false;
    bool modal = true;  // errors: whether the box blocks its window
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QStringList choices;  // a choice's buttons
    QString default_choice;
    std::function<QString()> current_msg;  // a choice's text while it is open, when it follows work
};

class RecordingPrompts : public MsgBoxPresenter {
public:
    void error(QWidget* parent, const MsgBoxError& box) override;
    void information(QWidget* parent, const QString& msg, const std::optional<QString>& details) override;
    QMessageBox::StandardButton question(QWidget* parent, const MsgBoxQuestion& box) override;
    QString choose(QWidget* parent, const MsgBoxChoice& box) override;

    std::vector<RecordedBox> boxes;
    std::deque<QMessageBox::StandardButton> answers;    // next answers to questions
    QMessageBox::StandardButton default_answer = QMessageBox::No;
    std::deque<QString> choice_answers;  // next answers to choices; none left: the box's default
    std::function<void()> while_choosing;  // called while a choice is open, before its answer

    std::vector<RecordedBox> of_kind(const QString& kind) const;
};

// Installs a recorder for the life of the object.
class ScopedPrompts {
public:
    ScopedPrompts();
    ~ScopedPrompts();
    RecordingPrompts& operator*() const { return *recorder; }
    RecordingPrompts* operator->() const { return recorder.get(); }

    std::shared_ptr<RecordingPrompts> recorder;
};
