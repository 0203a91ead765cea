#pragma once
// Message boxes and modal dialogs, each behind a process-wide replaceable seam so that tests
// can answer them.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

struct MsgBoxError {
    QString msg;
    std::optional<QString> details;
    std::optional<QString> title;
    bool user_error = false;
    // False: the box blocks no window (closing the application window still works while it is
    // open) and the call returns at once; it replaces such a box still open on the same parent.
    // For failures of background work that nothing waits on.
    bool modal = true;
};

struct MsgBoxQuestion {
    QString msg;
    QString title;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button;
};

// A question answered by one of the named buttons ("Replace", "Cancel"). The default button
// is also the answer when the box is closed without a choice.
struct MsgBoxChoice {
    QString msg;
    QString title;
    QStringList buttons;
    QString default_button;
    // When set, asked again while the box is open, and the text follows it (a count of work that
    // goes on meanwhile, say). Called on the user-interface thread.
    std::function<QString()> current_msg;
};

// Shows the boxes. The default one uses QMessageBox.
class MsgBoxPresenter {
public:
    virtual ~MsgBoxPresenter() = default;
    virtual void error(QWidget* parent, const MsgBoxError& box);
    // Details, when there are any, can be unfolded under the message.
    virtual void information(QWidget* parent, const QString& msg, const std::optional<QString>& details);
    virtual QMessageBox::StandardButton question(QWidget* parent, const MsgBoxQuestion& box);
    // The text of the button chosen.
    virtual QString choose(QWidget* parent, const MsgBoxChoice& box);
    // Closes the non-modal error boxes still open anywhere in `parent`'s window.
    virtual void close_background_errors(QWidget* parent);
    // Closes those of `parent` and the widgets in it only (a tab's), not the window's others.
    virtual void close_own_background_errors(QWidget* parent);
};

// Optional parts of an error box: `prompts.error("text", {.user_error = true})`.
struct MsgBoxErrorArgs {
    std::optional<QString> details;
    std::optional<QString> title;
    bool user_error = false;
    bool modal = true;  // as MsgBoxError::modal
};

class MsgBox {
public:
    explicit MsgBox(QWidget* parent_widget);

    static constexpr QMessageBox::StandardButton Yes = QMessageBox::Yes;
    static constexpr QMessageBox::StandardButton No = QMessageBox::No;

    using ErrorArgs = MsgBoxErrorArgs;
    void error(const QString& msg, ErrorArgs args = {});
    void information(const QString& msg, std::optional<QString> details = std::nullopt);
    QMessageBox::StandardButton question(const QString& msg, const QString& title,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button);
    // One of `buttons`; `default_button` when the box is closed without a choice. `current_msg`:
    // as MsgBoxChoice::current_msg.
    QString choose(const QString& msg, const QString& title, const QStringList& buttons,
                   const QString& default_button, std::function<QString()> current_msg = {});
    // Closes the non-modal error boxes of this window: what they said is superseded.
    void close_background_errors();
    // Closes those shown over this parent and the widgets in it only.
    void close_own_background_errors();

    QWidget* parent_widget() const { return _parent; }

    // The presenter used by every box; null restores the default.
    static void set_presenter(std::shared_ptr<MsgBoxPresenter> presenter);
    static std::shared_ptr<MsgBoxPresenter> presenter();

private:
    QWidget* _parent;
};

// While one lives, error and information boxes are not shown but kept, in order, and shown once
// the last hold ends (a box whose parent is gone by then is not). For a question during which
// background work may finish: its boxes wait for the answer. After drop(), the boxes kept and
// those asked for while this hold lives are never shown. User-interface thread only.
class MsgBoxHold {
public:
    MsgBoxHold();
    ~MsgBoxHold();
    MsgBoxHold(const MsgBoxHold&) = delete;
    MsgBoxHold& operator=(const MsgBoxHold&) = delete;

    void drop();

    // Whether the box shown by `show` was kept or dropped by a hold (false: show it now).
    static bool held(QWidget* parent, std::function<void(QWidget*)> show);

private:
    bool _dropping = false;
};

// The modal Qt dialogs the system opens. The default calls exactly the Qt functions.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;

    struct TextAnswer {
        QString text;
        bool ok = false;
    };

    virtual TextAnswer get_text(QWidget* parent, const QString& title, const QString& label,
                                const QString& text);
    virtual TextAnswer get_item(QWidget* parent, const QString& title, const QString& label,
                                const QStringList& items, int current, bool editable);
    virtual QStringList get_open_file_names(QWidget* parent, const QString& caption, const QString& directory);
    virtual QString get_existing_directory(QWidget* parent, const QString& caption, const QString& directory);
    // Runs a modal dialog; QDialog::Accepted or QDialog::Rejected.
    virtual int exec_dialog(QDialog* dialog);

    static std::shared_ptr<DialogProvider> instance();
    // Null restores the default.
    static void set_instance(std::shared_ptr<DialogProvider> provider);
};
