// The Explore tab's file operations: the clipboard (copy, paste), upload and download as
// file-transfer requests, and scripts run on the node (run script, install driver).

#include "scout_desk/explore_tab.h"

#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/korvanecore/transfer_hub.h"
#include "host_interfaces/outline_model.h"
#include "host_interfaces/runtime_hub.h"
#include "host_interfaces/shown_text.h"
#include "scout_base/navigate_tree_explorer.h"
#include "scout_desk/posix_path.h"

#include <QLabel>
#include <QStatusBar>

#include <algorithm>
#include <exception>
#include <stdexcept>

using korvanecore::ConnConf;
using korvanecore::FileTransferDef;
using korvanecore::KRVConn;
using korvanecore::LocalFileConnConf;

namespace {

// The file-like kind of an explorer (the kind its class declares), or absent for the others.
std::optional<KRVConn> file_kind(const IExploreConnections* explorer)
{
    // An explorer that declares no kind counts as not file-like, so every caller treats it like an
    // unsupported kind.
    if (!explorer || !explorer->conn_type)
        return std::nullopt;
    // Hands back the explorer's own optional for the three file-like kinds. For example,
    // LOCAL_FILE gives LOCAL_FILE, which on_the_node then rejects, while any other kind falls to
    // the default branch and gives absent.
    switch (*explorer->conn_type) {
    case KRVConn::NODE_FILE:
    case KRVConn::S3:
    case KRVConn::LOCAL_FILE:
        return explorer->conn_type;
    default:
        return std::nullopt;
    }
}

// Node files and S3 live on the node; upload and download serve only them.
bool on_the_node(const std::optional<KRVConn>& kind)
{
    // An absent kind compares unequal to both values and so gives false. A local-disk explorer is
    // therefore refused by upload and download, but not by copy and paste.
    return kind == KRVConn::NODE_FILE || kind == KRVConn::S3;
}

// Shared by both refusals in _on_run_script: no selection or a folder, and a file whose extension
// is not one of the three listed.
const QString SCRIPT_SELECTION_ERROR = QStringLiteral("You must select a script file ( .sh | .py | .command ) to run");

}  // namespace

// ---- clipboard -----------------------------------------------------------------------------

void ExploreTab::copy()
{
    // Entry point from the tab interface; anything _on_copy throws is logged by _guarded and goes
    // no further.
    _guarded("Copy", [this] { _on_copy(); });
}

void ExploreTab::paste()
{
    _guarded("Paste", [this] { _on_paste(); });
}

// Two failures are told apart. A non-empty error text wins and is shown as it stands; an empty one
// counts as no error. A null configuration with no error still gets a box naming the explorer, so
// callers only need to test for null.
std::shared_ptr<ConnConf> ExploreTab::_conn_conf_or_popup(IExploreConnections* explorer)
{
    auto [conn_conf, error] = explorer->get_conn_conf();
    if (error && !error->isEmpty()) {
        popup_error(*error);
        return nullptr;
    }
    if (!conn_conf)
        popup_error(explorer->get_name() + " has no connection configuration to offer");
    return conn_conf;
}

// Checks stop at the first that fails. A missing explorer returns without a message; the kind and
// selection checks each show their own box.
void ExploreTab::_on_copy()
{
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return;
    if (!_verify_cloud_node())
        return;
    if (!file_kind(explorer)) {
        popup_error("Target explore type to copy is not supported yet");
        return;
    }
    if (!explorer->selected_tree_element) {
        prompts->error("You must select a directory or file to copy", {.user_error = true});
        return;
    }
    // The status text is built from the clipboard, so it appears only after a successful fill,
    // with control characters written out by printable.
    if (_set_source_with_selection())
        show_status_bar("Copied " + korvanecore::FilePathUtil::printable(clipboard->source_path_list.join(", ")) +
                        " (Paste puts it into the selected folder)");
}

// Shared by Copy and Download. It reads the active explorer itself, so both fill the clipboard
// from the same selection rules.
bool ExploreTab::_set_source_with_selection()
{
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return false;
    const auto kind = file_kind(explorer);
    // The node is fetched before the kind test so the local disk can go on without one.
    const auto node = runtime_hub->current_ready_node();
    // The local disk needs no node.
    if (!node && kind != KRVConn::LOCAL_FILE) {
        logger.error("current ready node is None?");
        return false;
    }
    const auto element = explorer->selected_tree_element;
    if (!element)
        return false;
    // The configuration is asked for last, so its box only shows once the node and selection
    // checks have passed.
    auto conn_conf = _conn_conf_or_popup(explorer);
    if (!conn_conf)
        return false;
    // Written whole, only now that every check has passed.
    clipboard = ExploreClipboard{.source_conn_conf = std::move(conn_conf),
                                 .source_node = on_the_node(kind) ? node : nullptr,
                                 .source_path_list = {element->key},
                                 .source_path_to_cut = containing_folder(element->key)};
    return true;
}

// The empty-clipboard check comes before node verification, so an empty clipboard gets its own
// message and no node prompts.
void ExploreTab::_on_paste()
{
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return;
    if (!clipboard) {
        prompts->error("Nothing to paste: copy a file or folder first", {.user_error = true});
        return;
    }
    if (!_verify_cloud_node())
        return;
    // Unlike Copy, the configuration is fetched before the kind check, so its box can appear
    // before the unsupported-kind box.
    auto target_conn_conf = _conn_conf_or_popup(explorer);
    if (!target_conn_conf)
        return;
    if (!file_kind(explorer)) {
        popup_error("Target explore type to paste is not supported yet");
        return;
    }
    const auto element = explorer->selected_tree_element;
    if (!element) {
        prompts->error("You must select a directory to paste", {.user_error = true});
        return;
    }
    // A typed path the tree does not hold names no folder that was seen to exist.
    if (auto* tree = dynamic_cast<NavigateTreeExplorer*>(explorer); tree && tree->selection_is_typed()) {
        prompts->error("Nothing in the tree is at " + korvanecore::FilePathUtil::printable(element->key) +
                           ": select the folder to paste into.",
                       {.user_error = true});
        return;
    }
    // A selected file stands for the folder that holds it.
    const QString target_dir_path = element->is_folder ? element->key : containing_folder(element->key);
    // The target node is the current ready node whatever the kind, unlike the source side, which
    // nulls it for local files. The clipboard is not cleared, so the same source can be pasted
    // again.
    _transfer_clipboard(std::move(target_conn_conf), runtime_hub->current_ready_node(), target_dir_path);
}

void ExploreTab::_transfer_clipboard(std::shared_ptr<ConnConf> target_conn_conf,
                                     std::shared_ptr<korvanecore::CloudNode> target_node, const QString& target_dir_path)
{
    // Reads the clipboard unchecked. Paste has already tested it, and Download has just filled it.
    signals.on_file_transfer_request(std::make_shared<FileTransferDef>(FileTransferDef{
        .source_conn_conf = clipboard->source_conn_conf,
        .source_node = clipboard->source_node,
        .target_conn_conf = std::move(target_conn_conf),
        .target_node = std::move(target_node),
        .source_path_list = clipboard->source_path_list,
        .target_dir_path = target_dir_path,
        .source_path_to_cut = clipboard->source_path_to_cut,
        .skip_unmodified_files = false,
    }));
}

// ---- upload and download -------------------------------------------------------------------

void ExploreTab::_show_operation_failure(const std::exception& failure)
{
    // When the failure has no nested exception, rethrow_if_nested does nothing and cause stays
    // empty. A nested exception that is not a std::exception gives the fixed text instead.
    QString cause;
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& inner) {
        cause = QString::fromUtf8(inner.what());
    } catch (...) {
        cause = "An unknown error";
    }
    const QString text = QString::fromUtf8(failure.what());
    // The log joins both parts, for example "Couldn't open file: " followed by the cause. When
    // there is no cause, the text stands alone.
    logger.error(cause.isEmpty() ? text : text + ": " + cause);
    // The cause may name a path: its lines stay, what acts on the text is written out.
    prompts->error(korvanecore::FilePathUtil::printable_lines(text),
                   {.details = cause.isEmpty() ? std::nullopt
                                               : std::optional<QString>(korvanecore::FilePathUtil::printable_lines(cause))});
}

// The order is: explorer, node, kind. Only a missing explorer returns null without any message.
IExploreConnections* ExploreTab::_node_side_explorer(const QString& operation)
{
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return nullptr;
    if (!_verify_cloud_node())
        return nullptr;
    if (!on_the_node(file_kind(explorer))) {
        popup_error("Target explore type to " + operation + " is not supported yet");
        return nullptr;
    }
    return explorer;
}

void ExploreTab::_on_upload()
{
    // Only std::exception is caught. _do_upload wraps everything thrown from its dialog onward in
    // a nested runtime_error, so those failures reach the box; the earlier checks return normally
    // after their own box.
    try {
        _do_upload();
    } catch (const std::exception& failure) {
        _show_operation_failure(failure);
    }
}

void ExploreTab::_do_upload()
{
    logger.debug("Upload beginning");
    IExploreConnections* explorer = _node_side_explorer("upload");
    if (!explorer)
        return;
    const auto element = explorer->selected_tree_element;
    // Upload needs a folder as its target: a selected file is refused here, whereas Paste uses the
    // file's folder instead.
    if (!element || !element->is_folder) {
        prompts->error("You must select a directory to upload", {.user_error = true});
        return;
    }
    // The node is read before the dialog opens, so the request targets the node that was ready at
    // that moment.
    const auto target_node = runtime_hub->current_ready_node();
    auto target_conn_conf = _conn_conf_or_popup(explorer);
    if (!target_conn_conf)
        return;
    const QString target_dir_path = element->key;
    try {
        const QStringList paths = DialogProvider::instance()->get_open_file_names(tab_widget, "Open File",
                                                                                   runtime_hub->last_used_folder);
        // An empty list from the dialog sends nothing and shows nothing.
        if (paths.isEmpty())
            return;
        for (const QString& path : paths)
            logger.debug("File Path : " + korvanecore::FilePathUtil::printable(path));
        // The dialog's files share one folder: one request carries them all.
        signals.on_file_transfer_request(std::make_shared<FileTransferDef>(FileTransferDef{
            .source_conn_conf = std::make_shared<LocalFileConnConf>(),
            .source_node = nullptr,
            .target_conn_conf = std::move(target_conn_conf),
            .target_node = target_node,
            .source_path_list = paths,
            .target_dir_path = target_dir_path,
            .source_path_to_cut = containing_folder(paths.first()),
            .skip_unmodified_files = false,
        }));
    } catch (...) {
        // Catches anything, including exceptions that are not std::exception, and nests it under
        // this text for _show_operation_failure.
        std::throw_with_nested(std::runtime_error("Couldn't open file"));
    }
}

void ExploreTab::_on_download()
{
    try {
        _do_download();
    } catch (const std::exception& failure) {
        _show_operation_failure(failure);
    }
}

void ExploreTab::_do_download()
{
    logger.debug("Download beginning");
    IExploreConnections* explorer = _node_side_explorer("download");
    if (!explorer)
        return;
    // Checked here so the message is specific; _set_source_with_selection would otherwise return
    // false without a box.
    if (!explorer->selected_tree_element) {
        prompts->error("You must select a directory or file to download", {.user_error = true});
        return;
    }
    // A refused fill has said why; the previous clipboard is never sent in its place.
    if (!_set_source_with_selection())
        return;
    // Download has already overwritten the clipboard with its selection, so a later Paste sends
    // this same source.
    try {
        const QString folder = DialogProvider::instance()->get_existing_directory(
            tab_widget, "Select Folder to download", runtime_hub->last_used_folder);
        if (folder.isEmpty())
            return;
        // The target is the local disk, with no node.
        _transfer_clipboard(std::make_shared<LocalFileConnConf>(), nullptr, folder);
    } catch (...) {
        std::throw_with_nested(std::runtime_error("Couldn't open directory"));
    }
}

// ---- scripts on the node -------------------------------------------------------------------

void ExploreTab::_on_run_script()
{
    logger.debug("Will Run script");
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return;
    if (!_verify_cloud_node())
        return;
    const auto element = explorer->selected_tree_element;
    if (!element || element->is_folder) {
        prompts->error(SCRIPT_SELECTION_ERROR, {.user_error = true});
        return;
    }
    const QString file_path = element->key;
    logger.debug(korvanecore::FilePathUtil::printable(file_path));
    const QString extension = korvanecore::FilePathUtil::get_extension(file_path);
    if (extension != ".sh" && extension != ".py" && extension != ".command") {
        prompts->error(SCRIPT_SELECTION_ERROR, {.user_error = true});
        return;
    }
    // Only the exact text "Yes" runs as sudo. A cancelled dialog or an empty answer runs nothing.
    const auto answer = DialogProvider::instance()->get_item(tab_widget, "Run Script Dialog", "Run As Sudo?",
                                                             {"Yes", "No"}, 0, false);
    if (!answer.ok || answer.text.isEmpty())
        return;
    _start_run_script_thread(file_path, answer.text == "Yes", "Run script finished",
                             "Error occurred while running script");
}

void ExploreTab::_on_install_driver()
{
    IExploreConnections* explorer = active_conn_explorer();
    if (!explorer)
        return;
    if (!_verify_cloud_node())
        return;
    // An explorer without a kind returns without a message, so no script path is built.
    if (!explorer->conn_type)
        return;
    // For a kind whose name is "Abc", the lower-cased "abc" turns the template into
    // ".../install_abc_driver.sh".
    const QString name = korvanecore::krv_conn_name(*explorer->conn_type).toLower();
    const QString script_path = QString(DRIVER_SCRIPT_PATH_TEMPLATE).replace("{}", name);
    // The status set here is later replaced by the report from _run_script_finished.
    show_status_bar("Starting to install " + name + " driver.");
    _start_run_script_thread(script_path, false, "Finished installing " + name + " driver.",
                             "Error occurred while installing " + name + " driver.");
}

void ExploreTab::_start_run_script_thread(const QString& script_path, bool run_as_sudo, const QString& success_msg,
                                          const QString& error_msg)
{
    // The unique_ptr kept in _script_threads owns the run until it reports.
    auto thread = std::make_unique<RunScriptThread>(RunScriptThread::Args{
        .parent = tab_widget,
        .runtime_hub = runtime_hub,
        .rpc_hub = rpc_hub,
        .script_path = script_path,
        .run_as_sudo = run_as_sudo,
        .success_msg = success_msg,
        .error_msg = error_msg,
    });
    // The raw pointer is captured so each callback names its own run among several that may be
    // running.
    RunScriptThread* started = thread.get();
    // Each run reports its own outcome, also when a later run has started meanwhile.
    started->on_finished = [this, started] { _run_script_finished(started); };
    _script_threads.push_back(std::move(thread));
    // Always points to the newest run that has started.
    run_script_thread = started;
    _show_running_scripts();
    // on_finished is set before launch, so a run cannot finish before its report is wired up.
    started->launch();
}

void ExploreTab::_run_script_finished(RunScriptThread* thread)
{
    // The run is over before its box shows: nothing says it still runs while the box is open.
    std::unique_ptr<RunScriptThread> finished;
    // When the thread is not in the list, finished stays empty and nothing is deleted here.
    const auto owned = std::find_if(_script_threads.begin(), _script_threads.end(),
                                    [thread](const auto& kept) { return kept.get() == thread; });
    if (owned != _script_threads.end()) {
        finished = std::move(*owned);
        _script_threads.erase(owned);
    }
    // Falls back to the newest remaining run. For example, start A and then B: when A finishes it
    // points to B, and when B finishes it becomes null.
    run_script_thread = _script_threads.empty() ? nullptr : _script_threads.back().get();
    _show_running_scripts();
    // The node's one-line answer names the script as it is: written out in the line and the box.
    if (thread->op_result && thread->op_result->msg)
        thread->op_result->msg = korvanecore::FilePathUtil::printable(*thread->op_result->msg);
    // The answer replaces what the status bar said while the script ran.
    const bool succeeded = thread->op_result && thread->op_result->success;
    // On success, an absent message leaves the status empty. On failure, the run's error_msg is
    // shown, or the fixed fallback when there is none.
    show_status_bar(succeeded ? thread->op_result->msg.value_or(QString())
                              : thread->error_msg.value_or(QStringLiteral("The operation failed")));
    // Guarded, so a throw from the report still lets the deletion below take place.
    _guarded("Script report", [this, thread] { notify_thread_result(thread); });
    // Called from the thread's own completion: deleted once that has returned.
    if (finished)
        finished.release()->deleteLater();
}

void ExploreTab::_show_running_scripts()
{
    // Without a main window nothing is shown and no label is made.
    if (!mw)
        return;
    // Made once. If the status bar deletes the label, the QPointer turns null and the next call
    // makes a new one.
    if (!_running_scripts_label) {
        _running_scripts_label = new QLabel;
        _running_scripts_label->setObjectName("running_scripts");
        _running_scripts_label->setTextFormat(Qt::PlainText);  // script names, never markup
        mw->statusBar()->addPermanentWidget(_running_scripts_label);
    }
    QStringList names;
    QStringList paths;
    for (const auto& running : _script_threads) {
        // The label shows only the last part of each path ("/a/b/run.sh" gives "run.sh"); the
        // tooltip keeps the full paths, one per line.
        names << korvanecore::FilePathUtil::printable(running->script_path.section('/', -1));
        paths << korvanecore::FilePathUtil::printable(running->script_path);
    }
    // One run gives "Running script run.sh" and two give "Running scripts a.sh, b.sh". With none
    // running, the text is set but the label is hidden below.
    _running_scripts_label->setText((names.size() == 1 ? "Running script " : "Running scripts ") + names.join(", "));
    _running_scripts_label->setToolTip(ShownText::tool_tip(paths.join("\n")));
    _running_scripts_label->setVisible(!names.isEmpty());
}
