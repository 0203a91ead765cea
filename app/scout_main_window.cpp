#include "app/scout_main_window.h"

#include "app/file_transfer_service.h"
#include "app/load_reader.h"
#include "app/notebook_notice.h"
#include "app/result_summary.h"
#include "app/worksheet_desk.h"
#include "fast_send/quick_upload_csv_thread.h"
#include "fast_send/quick_upload_folders.h"
#include "host_interfaces/app_def.h"
#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/rpc_base_relational.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/local_test_node_api_manager.h"
#include "host_interfaces/local_node/local_test_node_setup.h"
#include "host_interfaces/prompts.h"
#include "host_interfaces/shown_text.h"
#include "scout_base/navigate_tree_explorer.h"
#include "scout_base/explore_result.h"
#include "scout_base/explore_task.h"
#include "scout_desk/explore_tab.h"

#include <QAction>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QDir>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>

using korvanecore::CloudConf;
using korvanecore::LocalTestCloudNode;

ScoutMainWindow::ScoutMainWindow(ScoutMainWindowArgs args)
{
    setWindowTitle("scout");
    // The preferred size, as far as the screen has room (the frame is fitted when shown).
    resize(QSize(1100, 720).boundedTo(screen()->availableGeometry().size()));

    state.main_window = this;
    state.toolbar = main_toolbar;
    // Sources are opened in the Explore tab; the tool bar's Open has nothing of its own to do.
    action_open->setEnabled(false);
    action_open->setToolTip("Pick a source in the Explore tab to open it");
    state.last_used_folder = korvanecore::OSHelper::user_home();
    node_api = std::make_shared<local_node::LocalTestNodeAPIManager>();
    state.cloud_manager = std::make_shared<korvanecore::CloudManager>();
    state.cloud_manager->api_manager_factory = [api = node_api] { return api; };

    const QString root = args.node_root.value_or(local_node::local_test_node_root());
    const korvanecore::OPResult seeded = local_node::seed_local_test_node(root);
    local_node = std::make_shared<LocalTestCloudNode>(QDir::cleanPath(root));
    state.set_current_ready_node(local_node);

    // What quick uploads of an earlier run left behind (it was killed, say) goes now.
    if (const auto temp_folder = korvanecore::CoreDef::TEMP_FOLDER())
        QuickUploadFolders::sweep(*temp_folder);
    transfer_service = std::make_unique<FileTransferService>(this, args.transfer_flush);
    transfer_service->on_transfer_finished = [this](const FileTransferOutcome& outcome) {
        _list_transfer_target_again(outcome);
    };
    // The built-in node is the cloud: kinds that need an account have one from the start.
    _activate_local_cloud_account();

    tabs = new QTabWidget(this);
    tabs->setObjectName("tabs");
    setCentralWidget(tabs);

    _connect_to_global_signals();
    // A message cut at the window's edge can be read whole in the tool tip.
    QObject::connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& text) {
        statusBar()->setToolTip(ShownText::tool_tip(text == _status_summary.first ? _status_summary.second : text));
    });

    auto task = std::make_shared<ExploreTask>(
        ExploreTask::Args{.mode = ExploreMode::LOAD, .default_conn_type = korvanecore::KRVConn::LOCAL_FILE});
    explore_tab = std::make_unique<ExploreTab>(AppDef::TAB_ID_EXPLORE, "Explore", &state, task);
    tabs->addTab(explore_tab->tab_widget, "Explore");
    worksheets = std::make_unique<WorksheetDesk>(&state, tabs);
    load_busy_indicator = new QProgressBar(statusBar());
    load_busy_indicator->setObjectName("load_busy_indicator");
    load_busy_indicator->setRange(0, 0);
    load_busy_indicator->setTextVisible(false);
    load_busy_indicator->setMaximumWidth(120);
    statusBar()->addPermanentWidget(load_busy_indicator);
    load_busy_indicator->hide();
    QObject::connect(tabs, &QTabWidget::currentChanged, this, [this](int index) { _on_current_tab_changed(index); });

    // The folder's name written out: a right-to-left override in it would reorder the line.
    if (seeded.success)
        statusBar()->showMessage("Local test node: " + korvanecore::FilePathUtil::printable(local_node->root_dir));
    else
        statusBar()->showMessage("Local test node not seeded: " +
                                 korvanecore::FilePathUtil::printable(seeded.msg.value_or(QString())));
}

ScoutMainWindow::~ScoutMainWindow()
{
    _drop_quick_uploads();
    // Running scripts, statements, previews and loads end now, so that the threads waiting on
    // them return; the transfer that runs stops meanwhile.
    worksheets->stop_reads();
    node_api->stop_all();
    transfer_service->stop_soon();
    // Quitting waits on nothing that cannot be interrupted (a connection attempt, a write to a
    // file system that does not answer): what has not ended by then ends with the process.
    const QDeadlineTimer deadline(QUIT_WAIT);
    state.thread_manager->stop_within(deadline);
    transfer_service->stop_within(deadline);
    // The tabs go before the widgets they placed in the window.
    worksheets.reset();
    explore_tab.reset();
    _subscriptions.clear();
    transfer_service.reset();
    // The requests have gone, and with them the quick-upload folders: the temporary folder goes
    // too unless another run of the application uses it.
    if (const auto temp_folder = korvanecore::CoreDef::TEMP_FOLDER())
        QuickUploadFolders::remove_if_empty(*temp_folder);
}

void ScoutMainWindow::showEvent(QShowEvent* event)
{
    KRVMainWindow::showEvent(event);
    if (_shown_once)
        return;
    _shown_once = true;
    _fit_to_screen();
    _on_current_tab_changed(tabs->currentIndex());
    // The explorer the task's default kind put on show opens its default folder.
    try {
        if (IExploreConnections* explorer = state.active_conn_explorer)
            explorer->display_default_data();
    } catch (...) {
        explore_tab->logger.error("Showing the default folder failed", true);
    }
}

QStringList ScoutMainWindow::running_work() const
{
    QStringList work;
    if (transfer_service)
        if (const auto transfer = transfer_service->activity())
            work << *transfer;
    for (const auto& upload : QuickUploadCsvThread::being_written(&state))
        work << quick_upload_line(upload.upload_name);
    if (explore_tab && explore_tab->run_script_thread)
        work << "A script is running: " + korvanecore::FilePathUtil::printable(explore_tab->run_script_thread->script_path);
    return work;
}

QString ScoutMainWindow::quick_upload_line(const QString& upload_name)
{
    return "A quick upload of " + korvanecore::FilePathUtil::printable(upload_name) + " is being written";
}

QString ScoutMainWindow::_quit_text(int ended_before, std::optional<QString>& script_line,
                                    const std::vector<QuickUploadCsvThread::Writing>& uploads) const
{
    QStringList lines;
    int stopped_by_quitting = 0;
    if (transfer_service) {
        if (const auto transfer = transfer_service->activity()) {
            lines << *transfer;
            ++stopped_by_quitting;
        } else if (transfer_service->ended_count() > ended_before && transfer_service->last_ended()) {
            lines << *transfer_service->last_ended();
        }
    }
    // One whose file is no longer written says so (its transfer, when it has one, has a line of
    // its own).
    const auto writing = QuickUploadCsvThread::being_written(&state);
    for (const auto& upload : uploads) {
        const bool still = std::any_of(writing.begin(), writing.end(), [&](const auto& w) { return w.id == upload.id; });
        if (still) {
            lines << quick_upload_line(upload.upload_name);
            ++stopped_by_quitting;
        } else {
            lines << "A quick upload of " + korvanecore::FilePathUtil::printable(upload.upload_name) +
                         " is no longer being written";
        }
    }
    // The script named when the question was asked; once it has ended, the line says so.
    if (explore_tab && explore_tab->run_script_thread) {
        script_line = korvanecore::FilePathUtil::printable(explore_tab->run_script_thread->script_path);
        lines << "A script is running: " + *script_line;
        ++stopped_by_quitting;
    } else if (script_line) {
        lines << "A script ended: " + *script_line;
    }
    QString text = lines.join('\n');
    if (stopped_by_quitting > 0)
        text += QStringLiteral("\n\nQuitting stops %1 now.").arg(stopped_by_quitting == 1 ? "it" : "them");
    return text;
}

void ScoutMainWindow::closeEvent(QCloseEvent* event)
{
    if (!running_work().isEmpty()) {
        const int ended_before = transfer_service->ended_count();
        std::optional<QString> script_line;
        // None starts while the question is open.
        const auto uploads = QuickUploadCsvThread::being_written(&state);
        const QString asked = _quit_text(ended_before, script_line, uploads);
        // The files a transfer has written go on being counted while the question is open, and a
        // transfer that ends meanwhile says how it ended.
        const auto current = [this, ended_before, script_line, uploads]() mutable {
            return _quit_text(ended_before, script_line, uploads);
        };
        // What finishes meanwhile says so once the question is answered, and only if the answer
        // is to keep working: after Quit nothing of the work shows a box any more.
        auto hold = std::make_unique<MsgBoxHold>();
        if (MsgBox(this).choose(asked, "Quit?", {QUIT, KEEP_WORKING}, KEEP_WORKING, current) != QUIT) {
            event->ignore();
            return;
        }
        hold->drop();
        _quitting_hold = std::move(hold);
    }
    _drop_quick_uploads();
    // Loads still reading, or whose failure is on its way, open nothing and show no box now.
    worksheets->stop_reads();
    KRVMainWindow::closeEvent(event);
}

void ScoutMainWindow::_drop_quick_uploads()
{
    for (const auto& upload : QuickUploadCsvThread::drop_all(&state))
        _print("Quick upload of " + korvanecore::FilePathUtil::printable(upload.upload_name) +
               " dropped at quit: its CSV file was still being written");
}

void ScoutMainWindow::_list_transfer_target_again(const FileTransferOutcome& outcome)
{
    if (!explore_tab)
        return;
    // The tree's key of the folder: as the request named it, or its place on this machine. Its
    // rows, its row counts and a preview of it describe what was there before: they go.
    for (const auto& explorer : explore_tab->connection_explorers) {
        auto* tree_explorer = dynamic_cast<NavigateTreeExplorer*>(explorer.get());
        if (!tree_explorer)
            continue;
        for (const QString& key : {outcome.target_dir_path, outcome.target_dir})
            if (tree_explorer->on_folder_written(key))
                break;
    }
}

void ScoutMainWindow::_fit_to_screen()
{
    const QSize room = screen()->availableGeometry().size();
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize fitted = size().boundedTo(room - frame).expandedTo(minimumSize());
    if (fitted != size())
        resize(fitted);
}

void ScoutMainWindow::_on_current_tab_changed(int index)
{
    if (worksheets)
        worksheets->current_changed(index);
    if (!explore_tab)
        return;
    if (tabs->widget(index) != explore_tab->tab_widget) {
        // A preview's failure box is about the Explore tab: it does not stay over another tab.
        explore_tab->prompts->close_own_background_errors();
        return;
    }
    state.active_tab_id = explore_tab->tab_id;
    try {
        explore_tab->gained_focus();
        explore_tab->reset_toolbar_actions();
    } catch (...) {
        explore_tab->logger.error("Bringing the Explore tab to the front failed", true);
    }
}

void ScoutMainWindow::_connect_to_global_signals()
{
    Signals& hub = state.signals;
    _subscriptions.push_back(hub.connect_to_on_explore_task_finished(
        [this](std::shared_ptr<ExploreTask> task, std::shared_ptr<ExploreResult> result) {
            _on_explore_task_finished(task, result);
        }));
    _subscriptions.push_back(hub.connect_to_on_create_new_node([this] { _on_create_new_node(); }));
    _subscriptions.push_back(hub.connect_to_on_settings([this] { _on_settings(); }));
    _subscriptions.push_back(hub.connect_to_on_file_transfer_request(
        [this](std::shared_ptr<korvanecore::FileTransferDef> def) { transfer_service->request(def); }));
    _subscriptions.push_back(hub.connect_to_on_show_status_bar([this](QString text) { statusBar()->showMessage(text); }));
    _subscriptions.push_back(hub.connect_to_on_withdraw_status_bar([this](QString text) {
        if (statusBar()->currentMessage() == text)
            statusBar()->clearMessage();
    }));
    _subscriptions.push_back(hub.connect_to_on_open_ext_svc_web_page(
        [this](QString, QString local_url, std::shared_ptr<korvanecore::CloudNode> node, QString, QString) {
            _on_open_ext_svc_web_page(local_url, node);
        }));
}

QString ScoutMainWindow::describe_result(const ExploreResult& result)
{
    if (result.cancelled)
        return "Explore result: cancelled";
    std::shared_ptr<korvanecore::ConnConf> conf = result.conn_conf;
    if (const auto database = std::dynamic_pointer_cast<korvanecore::RelationalConnConf>(conf);
        database && database->sql_query) {
        // A query's line breaks read as spaces on the one line.
        auto one_line = std::static_pointer_cast<korvanecore::RelationalConnConf>(database->clone());
        one_line->sql_query = one_line->sql_query->replace(QRegularExpression("\r\n|\r|\n"), " ");
        conf = one_line;
    }
    QString text = "Explore result: " + (conf ? conf->to_text() : QString("None"));
    text += ", node " + (result.node ? result.node->name : QString("None"));
    text += ", engine " + (result.eng_conf ? korvanecore::krv_eng_name(result.eng_conf->kind()) : QString("None"));
    // Any other control character (of a path or key, say) would split the line or act on a
    // terminal.
    return korvanecore::FilePathUtil::printable(text);
}

void ScoutMainWindow::_on_explore_task_finished(const std::shared_ptr<ExploreTask>&,
                                                const std::shared_ptr<ExploreResult>& result)
{
    if (!result)
        return;
    const QString line = describe_result(*result);
    const QString summary = ResultSummary::of(*result);
    // Until the worksheet opens (or the failure is said) the status bar says what is read.
    const QString loading = result->conn_conf ? loading_text(LoadReader::source_text(*result->conn_conf)) : QString();
    const bool reading = worksheets->open(*result, [this, line, summary, loading](bool opened) {
        if (opened)
            _show_status(summary, line);
        else if (statusBar()->currentMessage() == loading)
            statusBar()->clearMessage();
        load_busy_indicator->setVisible(worksheets->pending_reads() > 0);
    });
    if (!reading) {
        _announce(line, summary);
        return;
    }
    _print(line);
    _show_status(loading, line);
    load_busy_indicator->show();
}

void ScoutMainWindow::_announce(const QString& line, const std::optional<QString>& summary)
{
    _show_status(summary.value_or(line), line);
    _print(line);
}

void ScoutMainWindow::_show_status(const QString& text, const QString& line)
{
    _status_summary = {text, line};
    statusBar()->showMessage(text);
}

void ScoutMainWindow::_print(const QString& line)
{
    std::fputs((line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void ScoutMainWindow::_on_create_new_node()
{
    state.set_current_ready_node(local_node);
    state.signals.on_selected_cloud_node_changed();
    statusBar()->showMessage("Local test node selected: " + local_node->name);
}

bool ScoutMainWindow::_activate_local_cloud_account()
{
    auto& core_conf = korvanecore::core_conf_glbl;
    if (!core_conf.get_cloud_config_list().empty())
        return false;
    auto cloud_conf = std::make_shared<CloudConf>();
    cloud_conf->user_name = "local";
    cloud_conf->account_id = "local-test-node";
    cloud_conf->profile = "local-test";
    // The key pair the local test node seeds for its buckets.
    cloud_conf->cloud_auth = std::make_shared<korvanecore::AWSCloudAuth>(local_node::LOCAL_TEST_NODE_ACCESS_KEY_ID,
                                                                         local_node::LOCAL_TEST_NODE_SECRET_ACCESS_KEY);
    core_conf.set_cloud_config_list({cloud_conf});
    core_conf.cloud_default_config_index = 0;
    return true;
}

void ScoutMainWindow::_on_settings()
{
    // The explorer on show offers a new account at once.
    if (_activate_local_cloud_account()) {
        if (IExploreConnections* explorer = state.active_conn_explorer)
            explorer->refresh_ui();
    }
    statusBar()->showMessage("Cloud account \"local-test\" is set up");
}

void ScoutMainWindow::_on_open_ext_svc_web_page(const QString& local_url,
                                                const std::shared_ptr<korvanecore::CloudNode>& node)
{
    // No node here runs a notebook server: say so and name the file; the address, with a port
    // nobody filled, is never shown.
    const auto local = std::dynamic_pointer_cast<LocalTestCloudNode>(node);
    const QString file = NotebookNotice::file_of(local_url, local ? local->root_dir : QString(),
                                                 korvanecore::OSHelper::user_home());
    const QString text = NotebookNotice::text(
        local ? QStringLiteral("The local test node") : "The node " + (node ? node->name : QStringLiteral("None")),
        file);
    _announce(text);
    MsgBox(this).information(text);
}
