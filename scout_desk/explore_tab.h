#pragma once
// The Explore tab: the kind list, the explorers behind it, the selected-key field and Ok/Cancel,
// the Explore menu, and the answer to the explore task the tab was opened for.

#include "host_interfaces/hub_event.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/page_base.h"
#include "scout_base/explore_result.h"
#include "scout_base/explore_task.h"
#include "scout_base/i_explore_connections.h"
#include "scout_desk/explorer_registry.h"
#include "scout_desk/run_script_thread.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class ExploreListWidget;
class PreviewManager;
class QAction;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QObject;
class QScrollArea;
class QVBoxLayout;

// The tab's clipboard: one file or folder, filled by Copy and by Download, read by Paste.
struct ExploreClipboard {
    std::shared_ptr<korvanecore::ConnConf> source_conn_conf;
    std::shared_ptr<korvanecore::CloudNode> source_node;  // null for the local disk
    QStringList source_path_list;                          // the selected key, as it stands
    QString source_path_to_cut;                            // its folder (see posix_path.h)
};

class ExploreTab : public Tab {
public:
    static inline const QString ACTION_NAME_UPLOAD = QStringLiteral("upload");
    static inline const QString ACTION_NAME_DOWNLOAD = QStringLiteral("download");
    static inline const QString ACTION_NAME_RUN_SCRIPT = QStringLiteral("run_script");
    static inline const QString ACTION_NAME_NEW_FOLDER = QStringLiteral("new_folder");
    static inline const QString ACTION_NAME_INSTALL_DRIVER = QStringLiteral("install_driver");
    static inline const QString ACTION_NAME_COPY = QStringLiteral("copy");
    static inline const QString ACTION_NAME_PASTE = QStringLiteral("paste");
    // "{}" stands for the lower-case kind name.
    static inline const QString DRIVER_SCRIPT_PATH_TEMPLATE =
        QStringLiteral("/home/ubuntu/korvane/scripts/connectors/install_{}_driver.sh");

    // Without a task the tab serves a load task with the default Ok text and every kind.
    ExploreTab(int tab_id, QString tab_name, AppState* runtime_hub, std::shared_ptr<ExploreTask> explore_task = nullptr,
               TabState state = TabState::UNKNOWN, ExplorerRegistry registry = ExplorerRegistry::standard());
    // Withdraws the hub subscriptions, and the application-wide key getter and active explorer
    // when they belong to this tab.
    ~ExploreTab() override;

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    void gained_focus() override;
    void lost_focus() override;
    void reset_toolbar_actions() override;
    void copy() override;
    void paste() override;

    // The explorer on show, application-wide (held by the application state).
    IExploreConnections* active_conn_explorer() const;
    void set_active_conn_explorer(IExploreConnections* explorer);

    // Hands the task to the tab and every explorer, relabels Ok and refilters the kind list.
    void update_explore_task(std::shared_ptr<ExploreTask> explore_task);
    void create_event_handlers();
    void setup_visibility();
    // The preview has put a table on show: Ok is enabled.
    void on_preview_ready();

    korvanecore::CoreConf* machine_conf = nullptr;
    std::shared_ptr<ExploreTask> explore_task;
    std::shared_ptr<ExploreResult> explore_result;
    std::shared_ptr<korvanecore::APIManager> rpc_hub;
    std::shared_ptr<PreviewManager> preview_manager;
    ExplorerRegistry connection_explorer_types;
    std::vector<std::unique_ptr<IExploreConnections>> connection_explorers;
    // Empty until the first copy or download whose checks passed; a refused one leaves it whole.
    std::optional<ExploreClipboard> clipboard;
    // The thread of the latest script run that has not reported yet: non-null exactly while a
    // script runs.
    QPointer<RunScriptThread> run_script_thread;

    // Widgets (built by _create_widgets; owned by tab_widget, the title label by the main window).
    QHBoxLayout* primary_h_layout = nullptr;
    ExploreListWidget* conn_type_list_widget = nullptr;
    QVBoxLayout* primary_v_layout = nullptr;
    QVBoxLayout* secondary_v_layout = nullptr;
    QHBoxLayout* h_layout_inside_secondary_v_layout = nullptr;
    QLineEdit* selected_key_line_edit = nullptr;
    QDialogButtonBox* button_box = nullptr;
    QVBoxLayout* container_v_layout = nullptr;
    QScrollArea* explorer_scroll_area = nullptr;  // holds primary_v_layout's widget
    QPointer<QLabel> toolbar_title;
    QPointer<QAction> toolbar_title_action;

    // True when the file is to be opened in the node's notebook server rather than loaded.
    static bool _can_be_opened_with_notebook(const std::optional<QString>& path);

    // Kind list.
    void _create_connection_explorers();
    void _populate_connection_explorer_list_items(
        const std::optional<ExploreTask::ConnList>& enabled_conn_type_list = std::nullopt,
        const std::optional<ExploreTask::ConnList>& disabled_conn_type_list = std::nullopt);
    void _connect_to_global_signals();
    void _select_default_conn_type();
    // The key field shows an announced key with its control characters written out ("\u000a"),
    // so that a line feed or an escape neither hides nor acts; the key itself is kept.
    void _on_explore_select_key(const std::optional<QString>& key);
    // The announced key while the field still shows it, else the field's text (typed).
    QString _get_selected_key() const;
    // The user edited the key field: the tree explorer on show drops its selection and preview.
    void _on_selected_key_edited();
    // Enter in the key field: the tree explorer on show selects and previews the typed key as a
    // click on its row would.
    void _on_selected_key_entered();

    // Kind switch and checks.
    void _on_current_conn_type_changed();
    bool _needs_cloud_setup() const;
    void _push_for_cloud_setup();
    bool _verify_cloud_node();
    void _on_reload();

    // Explore menu.
    void _change_actions_visibility();
    void _show_upload_and_download_actions();
    void _hide_upload_and_download_actions();
    void _show_copy_and_paste_actions();
    void _hide_copy_and_paste_actions();
    void _show_run_script_icon();
    void _hide_run_script_icon();
    void _show_new_folder_icon();
    void _hide_new_folder_icon();
    void _show_install_driver_icon();
    void _hide_install_driver_icon();
    void _on_copy();
    void _on_paste();
    void _on_upload();
    void _on_download();
    void _on_run_script();
    void _on_new_folder();
    void _on_install_driver();

    // File operations (explore_tab_file_ops.cpp).
    // Fills the clipboard from the active explorer's selection; false when it stopped (the
    // clipboard is then as it was).
    bool _set_source_with_selection();
    // The bodies of Upload and Download: what goes wrong in the dialog or the request leaves
    // as "Couldn't open file" / "Couldn't open directory" with the cause nested.
    void _do_upload();
    void _do_download();
    // On the user-interface thread once the thread's body has returned.
    void _run_script_finished(RunScriptThread* thread);

    // Answers.
    void _on_ok();
    void _on_ok_load();
    void _on_ok_save();
    void _on_quick_load();
    void _on_cancel();
    std::shared_ptr<korvanecore::CloudNode> _get_node_for_explore_task(
        const std::shared_ptr<korvanecore::ConnConf>& conn_conf) const;
    void _explore_task_finished();
    void _on_open_node_file_with_notebook(const QString& path);

protected:
    void _create_actions() override;
    void _create_widgets() override;

private:
    // The getter installed as the application's get_explorer_selected_key; its type tells
    // whether the installed getter is this tab's.
    struct SelectedKeyGetter {
        const ExploreTab* tab;
        QString operator()() const { return tab->_get_selected_key(); }
    };

    void _install_selected_key_getter();
    void _show_settings_dialog_to_create_new_user();
    bool _owns_explorer(const IExploreConnections* explorer) const;
    // The explorer's configuration, or null when it answered with an error text.
    std::shared_ptr<korvanecore::ConnConf> _conn_conf_of(IExploreConnections* explorer);
    // The same for a load answer, also null (after a box saying why) when the explorer refuses
    // to load it.
    std::shared_ptr<korvanecore::ConnConf> _load_conn_conf_of(IExploreConnections* explorer);
    // Runs a handler entered from Qt or the hub; what it throws is logged, never passed on.
    template <typename F>
    void _guarded(const char* what, F&& handler)
    {
        try {
            handler();
        } catch (...) {
            logger.error(QString("%1 failed").arg(what), true);
        }
    }
    // The explorer's configuration, or null after popup_error has shown why.
    std::shared_ptr<korvanecore::ConnConf> _conn_conf_or_popup(IExploreConnections* explorer);
    // Shows a failure of Upload or Download (its text, the nested cause as details) and logs it.
    void _show_operation_failure(const std::exception& failure);
    // The active explorer when it is node files or S3 and a node is ready; otherwise null, after
    // the question or the box that says why ("upload", "download" name the operation).
    IExploreConnections* _node_side_explorer(const QString& operation);
    // Hands the clipboard's source to the application, for that target.
    void _transfer_clipboard(std::shared_ptr<korvanecore::ConnConf> target_conn_conf,
                             std::shared_ptr<korvanecore::CloudNode> target_node, const QString& target_dir_path);
    void _start_run_script_thread(const QString& script_path, bool run_as_sudo, const QString& success_msg,
                                  const QString& error_msg);
    // Names the scripts that run in the status bar's running-scripts label; hidden when none does.
    void _show_running_scripts();

    // Context of the tab's Qt connections: destroyed first, so no widget reaches a dead tab.
    std::unique_ptr<QObject> _connection_context;
    Subscription _quick_load_subscription;
    Subscription _explore_select_key_subscription;
    // The key last announced into the key field (shown written out), or absent.
    std::optional<QString> _announced_key;
    // Script runs that have not reported yet, oldest first; each is deleted after its report.
    std::vector<std::unique_ptr<RunScriptThread>> _script_threads;
    // A permanent part of the main window's status bar (made at the first run), so that
    // messages and menu hints do not hide it.
    QPointer<QLabel> _running_scripts_label;
};
