/*
 * Every box goes through one shared MsgBoxPresenter, and every modal dialog through one shared
 * DialogProvider; each is created on first use and can be replaced, under a single mutex. MsgBox
 * binds a parent widget and sends error and information boxes first to MsgBoxHold::held, which
 * keeps them in a queue or discards them while any hold lives. The last hold to end shows what was
 * kept. Questions and choices are never held. Non-modal error boxes carry a fixed object name, so
 * a later one can replace an earlier one and the close calls can find them.
 */
#include "host_interfaces/prompts.h"

#include "host_interfaces/shown_text.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <mutex>
#include <utility>
#include <vector>

namespace {
// Guards both g_presenter and g_dialogs, whose defaults are created lazily inside the locked
// getters.
std::mutex g_mutex;
std::shared_ptr<MsgBoxPresenter> g_presenter;
std::shared_ptr<DialogProvider> g_dialogs;
// Object name that marks the non-modal error boxes, so findChildren can locate them later.
const char* const NON_MODAL_ERROR = "non_modal_error_box";
// How often an open choice's text is asked again (MsgBoxChoice::current_msg).
constexpr int CURRENT_MSG_INTERVAL_MS = 250;

// A box's text is shown as it is: a name such as "<b>x</b>.csv" in its first line would
// otherwise turn the whole text into rich text.
template <typename Box>
Box* as_plain_text(Box* box)
{
    box->setTextFormat(Qt::PlainText);
    return box;
}
}  // namespace

void MsgBoxPresenter::error(QWidget* parent, const MsgBoxError& box)
{
    const auto icon = box.user_error ? QMessageBox::Warning : QMessageBox::Critical;
    if (!box.modal) {
        // Qt drops a window's close requests while a modal box blocks it: this one blocks nothing.
        if (parent) {
            // Only direct children of `parent` are searched, so a non-modal error shown over a
            // different widget of the same window stays open beside the new one.
            for (QMessageBox* earlier : parent->findChildren<QMessageBox*>(NON_MODAL_ERROR, Qt::FindDirectChildrenOnly))
                earlier->close();
        }
        auto* message = as_plain_text(new QMessageBox(icon, box.title.value_or("Error"), box.msg, QMessageBox::Ok, parent));
        message->setObjectName(NON_MODAL_ERROR);
        // The box is on the heap and the call returns at once, so it must free itself; closing an
        // earlier box above therefore also deletes it.
        message->setAttribute(Qt::WA_DeleteOnClose);
        message->setWindowModality(Qt::NonModal);
        if (box.details && !box.details->isEmpty())
            message->setDetailedText(*box.details);
        message->show();
        return;
    }
    // Modal path: a stack box, and exec() blocks until it is dismissed.
    QMessageBox message(icon, box.title.value_or("Error"), box.msg, QMessageBox::Ok, parent);
    as_plain_text(&message);
    if (box.details && !box.details->isEmpty())
        message.setDetailedText(*box.details);
    message.exec();
}

void MsgBoxPresenter::close_background_errors(QWidget* parent)
{
    if (parent)
        close_own_background_errors(parent->window());
}

void MsgBoxPresenter::close_own_background_errors(QWidget* parent)
{
    if (!parent)
        return;
    // A recursive search, unlike the one in error(), so it also reaches boxes parented to widgets
    // inside `parent`. close_background_errors passes the whole window here.
    for (QMessageBox* box : parent->findChildren<QMessageBox*>(NON_MODAL_ERROR))
        box->close();
}

void MsgBoxPresenter::information(QWidget* parent, const QString& msg, const std::optional<QString>& details)
{
    QMessageBox message(QMessageBox::Information, "Information", msg, QMessageBox::Ok, parent);
    as_plain_text(&message);
    if (details && !details->isEmpty())
        message.setDetailedText(*details);
    message.exec();
}

QMessageBox::StandardButton MsgBoxPresenter::question(QWidget* parent, const MsgBoxQuestion& box)
{
    // As QMessageBox::question, with the text shown as it is.
    QMessageBox message(QMessageBox::Question, box.title, box.msg, box.buttons, parent);
    as_plain_text(&message);
    if (box.default_button != QMessageBox::NoButton)
        message.setDefaultButton(box.default_button);
    // A result of -1 is reported as Cancel. Otherwise the answer is the standard button behind the
    // clicked one.
    if (message.exec() == -1)
        return QMessageBox::Cancel;
    return message.standardButton(message.clickedButton());
}

QString MsgBoxPresenter::choose(QWidget* parent, const MsgBoxChoice& box)
{
    QMessageBox message(QMessageBox::Question, box.title, box.msg, QMessageBox::NoButton, parent);
    as_plain_text(&message);
    QAbstractButton* fallback = nullptr;
    for (const QString& text : box.buttons) {
        const bool is_default = text == box.default_button;
        // Only the default button gets RejectRole and becomes the escape button. For buttons
        // {"Replace", "Cancel"} with default "Cancel", pressing Escape answers "Cancel".
        QPushButton* button = message.addButton(text, is_default ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        if (is_default) {
            message.setDefaultButton(button);
            message.setEscapeButton(button);
            fallback = button;
        }
    }
    QTimer follow(&message);
    if (box.current_msg) {
        // Captures `box` and `message` by reference. That is valid because exec() below blocks
        // within this call, and the timer, declared later, is destroyed first.
        QObject::connect(&follow, &QTimer::timeout, &message, [&message, &box] { message.setText(box.current_msg()); });
        follow.start(CURRENT_MSG_INTERVAL_MS);
    }
    message.exec();
    // No button is clicked when the box is dismissed without a choice; the default button stands
    // in then. If `default_button` is not among the buttons, the fallback is null and its text is
    // returned unchanged.
    QAbstractButton* clicked = message.clickedButton() ? message.clickedButton() : fallback;
    // Strips '&' mnemonic markers, so a button shown as "&Replace" answers "Replace".
    return clicked ? clicked->text().remove('&') : box.default_button;
}

namespace {

// QPointer turns null once the parent widget is deleted. `had_parent` tells that case apart from a
// box requested with no parent at all.
struct HeldBox {
    QPointer<QWidget> parent;
    bool had_parent;
    std::function<void(QWidget*)> show;
};

// The holds alive (and how many of them drop), and the boxes they keep.
int g_holds = 0;
// Holds that have called drop() and still live; while any do, held() discards boxes instead of
// keeping them.
int g_dropping_holds = 0;
std::vector<HeldBox> g_held_boxes;

}  // namespace

MsgBoxHold::MsgBoxHold()
{
    ++g_holds;
}

MsgBoxHold::~MsgBoxHold()
{
    if (_dropping)
        --g_dropping_holds;
    // Only the destructor of the last live hold shows the kept boxes.
    if (--g_holds > 0)
        return;
    // The queue is moved out before showing: a modal box runs an event loop that may create new
    // holds or boxes, and those go to a fresh vector rather than the one being iterated. If two
    // boxes were kept and the first one's parent has since been deleted, only the second is shown.
    const std::vector<HeldBox> boxes = std::exchange(g_held_boxes, {});
    for (const HeldBox& box : boxes)
        if (!box.had_parent || box.parent)
            box.show(box.parent);
}

void MsgBoxHold::drop()
{
    // A second drop() on the same hold does not count it twice.
    if (!_dropping)
        ++g_dropping_holds;
    _dropping = true;
    // Clears the boxes kept by every live hold, not only this one.
    g_held_boxes.clear();
}

bool MsgBoxHold::held(QWidget* parent, std::function<void(QWidget*)> show)
{
    if (g_holds == 0)
        return false;
    // While a dropping hold lives, the box is discarded, yet still reported as handled, so the
    // caller shows nothing.
    if (g_dropping_holds == 0)
        g_held_boxes.push_back({.parent = parent, .had_parent = parent != nullptr, .show = std::move(show)});
    return true;
}

MsgBox::MsgBox(QWidget* parent_widget) : _parent(parent_widget) {}

void MsgBox::error(const QString& msg, ErrorArgs args)
{
    MsgBoxError box{.msg = msg,
                    .details = std::move(args.details),
                    .title = std::move(args.title),
                    .user_error = args.user_error,
                    .modal = args.modal};
    // The closure copies `box`, so it can outlive this call while it waits in the queue.
    if (MsgBoxHold::held(_parent, [box](QWidget* parent) { presenter()->error(parent, box); }))
        return;
    presenter()->error(_parent, box);
}

void MsgBox::close_background_errors()
{
    presenter()->close_background_errors(_parent);
}

void MsgBox::close_own_background_errors()
{
    presenter()->close_own_background_errors(_parent);
}

void MsgBox::information(const QString& msg, std::optional<QString> details)
{
    if (MsgBoxHold::held(_parent, [msg, details](QWidget* parent) { presenter()->information(parent, msg, details); }))
        return;
    presenter()->information(_parent, msg, details);
}

QMessageBox::StandardButton MsgBox::question(const QString& msg, const QString& title,
                                             QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton default_button)
{
    // Questions bypass MsgBoxHold and are shown at once, even while a hold lives.
    return presenter()->question(_parent, MsgBoxQuestion{.msg = msg, .title = title, .buttons = buttons,
                                                         .default_button = default_button});
}

QString MsgBox::choose(const QString& msg, const QString& title, const QStringList& buttons,
                       const QString& default_button, std::function<QString()> current_msg)
{
    return presenter()->choose(_parent, MsgBoxChoice{.msg = msg, .title = title, .buttons = buttons,
                                                     .default_button = default_button,
                                                     .current_msg = std::move(current_msg)});
}

void MsgBox::set_presenter(std::shared_ptr<MsgBoxPresenter> presenter)
{
    std::lock_guard lock(g_mutex);
    g_presenter = std::move(presenter);
}

std::shared_ptr<MsgBoxPresenter> MsgBox::presenter()
{
    std::lock_guard lock(g_mutex);
    // After set_presenter(nullptr), the next call creates a fresh default presenter.
    if (!g_presenter)
        g_presenter = std::make_shared<MsgBoxPresenter>();
    return g_presenter;
}

DialogProvider::TextAnswer DialogProvider::get_text(QWidget* parent, const QString& title, const QString& label,
                                                    const QString& text)
{
    // As QInputDialog::getText, with the label shown as it is: it may name a folder, and the
    // label is the field's buddy, whose "&" would mark a shortcut.
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(ShownText::without_mnemonics(label));
    // Only the first QLabel that findChild returns is switched to plain text.
    if (auto* shown = dialog.findChild<QLabel*>())
        shown->setTextFormat(Qt::PlainText);
    dialog.setTextValue(text);
    dialog.setTextEchoMode(QLineEdit::Normal);
    TextAnswer answer;
    answer.ok = dialog.exec() == QDialog::Accepted;
    // The text is read only on acceptance; a cancelled dialog answers an empty text with ok false.
    if (answer.ok)
        answer.text = dialog.textValue();
    return answer;
}

DialogProvider::TextAnswer DialogProvider::get_item(QWidget* parent, const QString& title, const QString& label,
                                                    const QStringList& items, int current, bool editable)
{
    TextAnswer answer;
    answer.text = QInputDialog::getItem(parent, title, label, items, current, editable, &answer.ok);
    return answer;
}

QStringList DialogProvider::get_open_file_names(QWidget* parent, const QString& caption, const QString& directory)
{
    return QFileDialog::getOpenFileNames(parent, caption, directory);
}

QString DialogProvider::get_existing_directory(QWidget* parent, const QString& caption, const QString& directory)
{
    return QFileDialog::getExistingDirectory(parent, caption, directory);
}

int DialogProvider::exec_dialog(QDialog* dialog)
{
    // The qualified call skips virtual dispatch, so any override of exec() in the dialog's class
    // is not run.
    return dialog->QDialog::exec();
}

std::shared_ptr<DialogProvider> DialogProvider::instance()
{
    std::lock_guard lock(g_mutex);
    // Same lazy default as presenter(); set_instance(nullptr) brings it back.
    if (!g_dialogs)
        g_dialogs = std::make_shared<DialogProvider>();
    return g_dialogs;
}

void DialogProvider::set_instance(std::shared_ptr<DialogProvider> provider)
{
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(provider);
}
