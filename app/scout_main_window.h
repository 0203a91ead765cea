#pragma once
// The host application's main window: menu bar, tool bar, status bar and one Explore tab for a
// load task, running on the built-in local test node; file transfers run on this machine. At
// start it removes the quick-upload folders an earlier run left in the temporary folder, and at
// quit the temporary folder itself when nothing is left in it.

#include "host_interfaces/hub_event.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/page_base.h"
#include "host_interfaces/runtime_hub.h"

#include <QString>
#include <QStringList>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ExploreResult;
struct FileTransferOutcome;
class ExploreTab;
class FileTransferService;
class ExploreTask;
class MsgBoxHold;
class QProgressBar;
class QTabWidget;
class WorksheetDesk;

struct ScoutMainWindowArgs {
    // The local test node's folder; absent: $SCOUT_NODE_ROOT or the default folder.
    std::optional<QString> node_root;
    // How file transfers flush a file system before they place a batch of files.
    int (*transfer_flush)(int fd) = ::syncfs;
};

class ScoutMainWindow : public KRVMainWindow {
public:
    explicit ScoutMainWindow(ScoutMainWindowArgs args = {});
    ~ScoutMainWindow() override;

    // One line describing an explore result, as shown in the status bar and printed.
    static QString describe_result(const ExploreResult& result);

    // What quitting would stop, one line each (a transfer, a script); empty when nothing runs.
    QStringList running_work() const;
    // The quit question's buttons.
    static inline const QString QUIT = QStringLiteral("Quit");
    static inline const QString KEEP_WORKING = QStringLiteral("Keep working");
    // How long closing the window waits, all in all, for the worker threads it asked to stop
    // (those of the thread manager and the transfer's).
    static constexpr std::chrono::milliseconds QUIT_WAIT{1000};

    AppState state;
    std::shared_ptr<korvanecore::LocalTestCloudNode> local_node;
    // The local test node's worker that every tab and worksheet sends its requests to.
    std::shared_ptr<korvanecore::APIManager> node_api;
    QTabWidget* tabs = nullptr;
    // Carries out the hub's file-transfer requests.
    std::unique_ptr<FileTransferService> transfer_service;
    std::unique_ptr<ExploreTab> explore_tab;
    // The worksheets opened by load answers.
    std::unique_ptr<WorksheetDesk> worksheets;
    // Shown at the status bar's right end while a load reads its source (no range: busy).
    QProgressBar* load_busy_indicator = nullptr;
    // The status text while a load reads `source`.
    static QString loading_text(const QString& source) { return "Loading " + source + "..."; }

protected:
    void showEvent(QShowEvent* event) override;
    // While a transfer or a script runs, asks first (Quit / Keep working, Keep working the default).
    // The question follows the work while it is open: a transfer that ends meanwhile is said to
    // have ended.
    void closeEvent(QCloseEvent* event) override;

private:
    // The quit question's text for the work as it is now. `ended_before`: the transfer service's
    // ended_count() when the question opened; `script_line`: the script's line shown last, kept
    // here while the script runs.
    QString _quit_text(int ended_before, std::optional<QString>& script_line) const;
    // Shrinks the window, frame included, to the screen's available size (not below its minimum).
    void _fit_to_screen();
    void _connect_to_global_signals();
    void _on_current_tab_changed(int index);
    // Prints one line on standard output and shows it in the status bar, or a summary of it
    // there with the whole line as the status bar's tool tip.
    void _announce(const QString& line, const std::optional<QString>& summary = std::nullopt);
    // Shows a message in the status bar with `line` as its tool tip.
    void _show_status(const QString& text, const QString& line);
    static void _print(const QString& line);
    void _on_explore_task_finished(const std::shared_ptr<ExploreTask>& task,
                                   const std::shared_ptr<ExploreResult>& result);
    void _on_create_new_node();
    // Every tree that shows the transfer's target folder lists it again and drops its row counts
    // and its preview (NavigateTreeExplorer::on_folder_written).
    void _list_transfer_target_again(const FileTransferOutcome& outcome);
    // Makes the local test node's cloud account the active one when no account is configured;
    // true when it did.
    bool _activate_local_cloud_account();
    void _on_settings();
    // A notebook page (the only outside service asked for): a box, the status bar and standard
    // output say that the node runs no notebook server, naming the file.
    void _on_open_ext_svc_web_page(const QString& local_url, const std::shared_ptr<korvanecore::CloudNode>& node);

    // The status bar's tool tip for a message: the whole line behind a summary (summary, line).
    std::pair<QString, QString> _status_summary;
    bool _shown_once = false;
    // After Quit was chosen: no box of the work it stops shows.
    std::unique_ptr<MsgBoxHold> _quitting_hold;
    std::vector<Subscription> _subscriptions;
};
