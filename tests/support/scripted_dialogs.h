#pragma once
// Answers the modal dialogs from queues and records how they were opened.

#include "host_interfaces/prompts.h"

#include <QDialog>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class ScriptedDialogs : public DialogProvider {
public:
    struct Call {
        QString kind;  // "text", "item", "open_files", "directory", "exec"
        QString title;
        QString label;
        QString initial;
        QStringList items;
        int current = -1;  // get_item's preselected row
        bool editable = false;
    };

    TextAnswer get_text(QWidget* parent, const QString& title, const QString& label, const QString& text) override;
    TextAnswer get_item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                        int current, bool editable) override;
    QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& directory) override;
    QString get_existing_directory(QWidget* parent, const QString& caption, const QString& directory) override;
    int exec_dialog(QDialog* dialog) override;

    std::vector<Call> calls;
    std::deque<TextAnswer> text_answers;  // empty: cancelled
    std::deque<TextAnswer> item_answers;
    std::deque<QStringList> file_answers;
    std::deque<QString> directory_answers;
    // Edits the dialog's widgets and returns QDialog::Accepted or Rejected; unset: Rejected.
    std::function<int(QDialog*)> on_exec;
};

class ScopedDialogs {
public:
    ScopedDialogs();
    ~ScopedDialogs();
    ScriptedDialogs* operator->() const { return dialogs.get(); }
    ScriptedDialogs& operator*() const { return *dialogs; }

    std::shared_ptr<ScriptedDialogs> dialogs;
};
