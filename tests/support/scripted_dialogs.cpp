/*
 * Answers each dialog request from a queue of its own and records the call before answering, so a
 * test sees the call even when no answer was queued. An empty queue gives the fallback: a default
 * TextAnswer, an empty file list or an empty directory. ScopedDialogs installs a fresh
 * ScriptedDialogs as the provider instance for its lifetime and sets the instance to null when it
 * is destroyed.
 */
#include "tests/support/scripted_dialogs.h"

namespace {
template <typename T>
T pop_or(std::deque<T>& queue, T fallback)
{
    if (queue.empty())
        return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
}
}  // namespace

DialogProvider::TextAnswer ScriptedDialogs::get_text(QWidget*, const QString& title, const QString& label,
                                                     const QString& text)
{
    calls.push_back({.kind = "text", .title = title, .label = label, .initial = text});
    return pop_or(text_answers, TextAnswer{});
}

DialogProvider::TextAnswer ScriptedDialogs::get_item(QWidget*, const QString& title, const QString& label,
                                                     const QStringList& items, int current, bool editable)
{
    calls.push_back({.kind = "item", .title = title, .label = label, .items = items, .current = current,
                     .editable = editable});
    return pop_or(item_answers, TextAnswer{});
}

QStringList ScriptedDialogs::get_open_file_names(QWidget*, const QString& caption, const QString& directory)
{
    calls.push_back({.kind = "open_files", .title = caption, .initial = directory});
    return pop_or(file_answers, QStringList{});
}

QString ScriptedDialogs::get_existing_directory(QWidget*, const QString& caption, const QString& directory)
{
    calls.push_back({.kind = "directory", .title = caption, .initial = directory});
    return pop_or(directory_answers, QString{});
}

int ScriptedDialogs::exec_dialog(QDialog* dialog)
{
    calls.push_back({.kind = "exec", .title = dialog->windowTitle()});
    // Without on_exec the dialog counts as rejected; the result is also set on the dialog, so code
    // that reads dialog->result() agrees with the return value.
    const int result = on_exec ? on_exec(dialog) : int(QDialog::Rejected);
    dialog->setResult(result);
    return result;
}

ScopedDialogs::ScopedDialogs() : dialogs(std::make_shared<ScriptedDialogs>())
{
    DialogProvider::set_instance(dialogs);
}

ScopedDialogs::~ScopedDialogs()
{
    DialogProvider::set_instance(nullptr);
}
