/*
 * Each presenter call appends a RecordedBox with its kind and the fields that kind carries.
 * Questions and choices take answers from the front of their queues. Once a queue is empty, they
 * fall back to default_answer or to the box's own default button. ScopedPrompts installs a
 * recorder as the MsgBox presenter while it lives.
 */
#include "tests/support/recording_prompts.h"

void RecordingPrompts::error(QWidget*, const MsgBoxError& box)
{
    boxes.push_back({.kind = "error", .msg = box.msg, .details = box.details, .title = box.title,
                     .user_error = box.user_error, .modal = box.modal});
}

void RecordingPrompts::information(QWidget*, const QString& msg, const std::optional<QString>& details)
{
    boxes.push_back({.kind = "information", .msg = msg, .details = details});
}

QMessageBox::StandardButton RecordingPrompts::question(QWidget*, const MsgBoxQuestion& box)
{
    boxes.push_back({.kind = "question", .msg = box.msg, .title = box.title, .buttons = box.buttons,
                     .default_button = box.default_button});
    // With answers holding {Yes} and two questions asked, the first gets Yes and the second gets
    // default_answer, which is No unless the test changed it.
    if (answers.empty())
        return default_answer;
    const auto answer = answers.front();
    answers.pop_front();
    return answer;
}

QString RecordingPrompts::choose(QWidget*, const MsgBoxChoice& box)
{
    boxes.push_back({.kind = "choice", .msg = box.msg, .title = box.title, .choices = box.buttons,
                     .default_choice = box.default_button, .current_msg = box.current_msg});
    // The hook runs after the box is recorded, so it can read the box and its current_msg while
    // the choice is still open.
    if (while_choosing)
        while_choosing();
    if (choice_answers.empty())
        return box.default_button;
    const QString answer = choice_answers.front();
    choice_answers.pop_front();
    return answer;
}

std::vector<RecordedBox> RecordingPrompts::of_kind(const QString& kind) const
{
    std::vector<RecordedBox> result;
    for (const auto& box : boxes)
        if (box.kind == kind)
            result.push_back(box);
    return result;
}

ScopedPrompts::ScopedPrompts() : recorder(std::make_shared<RecordingPrompts>())
{
    MsgBox::set_presenter(recorder);
}

ScopedPrompts::~ScopedPrompts()
{
    // Sets no presenter rather than the one active before construction.
    MsgBox::set_presenter(nullptr);
}
