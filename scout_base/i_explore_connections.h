#pragma once
// The interface every explorer of the Explore tab implements, with what all explorers share:
// name and icon, the worker connections per cloud node, the cloud-node check and the preview
// of the selection through a worker on the ready node.

#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/socket_link.h"
#include "host_interfaces/outline_model.h"
#include "host_interfaces/prompts.h"
#include "scout_base/worker_connection_cache.h"

#include <QIcon>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AppState;
class ExploreTask;
class PreviewManager;
class PreviewThread;
class QVBoxLayout;
class QWidget;

// (configuration, error text): a present error text means failure.
using ConnConfResult = std::pair<std::shared_ptr<korvanecore::ConnConf>, std::optional<QString>>;

class IExploreConnections {
public:
    IExploreConnections(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                        std::shared_ptr<PreviewManager> preview_manager,
                        std::shared_ptr<korvanecore::APIManager> rpc_hub, AppState* runtime_hub,
                        std::shared_ptr<ExploreTask> explore_task = nullptr);
    virtual ~IExploreConnections();

    IExploreConnections(const IExploreConnections&) = delete;
    IExploreConnections& operator=(const IExploreConnections&) = delete;

    // The concrete class's name, e.g. "S3Explorer" (used in log texts).
    virtual QString class_name() const = 0;

    // Looked up once from conn_type; later calls return the stored value.
    QString get_name();
    // Built once from conn_type's icon file; later calls return the same icon.
    QIcon get_icon();
    // Drops the cached connections whose node is no longer ready.
    void update_node_instance_id_webs_client_dict();

    // Builds the panels; a repeated call builds nothing more.
    virtual void create_widgets_and_event_handlers() = 0;
    // Shows the panels, building them first when needed.
    virtual void display() = 0;
    // Hides the panels and the preview panel.
    virtual void hide() = 0;
    virtual void refresh_ui() = 0;
    virtual void reload() = 0;
    // Called after each tree level delivered by a worker.
    virtual void show_ui() = 0;
    virtual void display_default_data() = 0;
    // The preview of `key` estimates `total_rows` rows for the whole source.
    virtual void on_preview_ready(const std::optional<QString>& key, qint64 total_rows) = 0;

    // The base gives (absent, absent); every concrete explorer overrides it.
    virtual ConnConfResult get_conn_conf();
    // True when get_conn_conf shows its error text itself, so a caller does not show it again.
    virtual bool _shows_conn_conf_errors() const { return false; }
    // Why Ok cannot answer a load of this configuration, which get_conn_conf gave without an
    // error (the tab shows the reason and answers nothing); absent when it can. The base
    // refuses nothing.
    virtual std::optional<QString> load_refusal(const korvanecore::ConnConf&) const { return std::nullopt; }

    // Clears the status bar when it still shows this explorer's latest message (the tab calls
    // it when another kind is shown).
    void withdraw_status();

    // The worker connection of the ready node (cached per node), or null. With show_error
    // the reason is shown in a box; without, nothing is shown (safe off the UI thread).
    std::shared_ptr<korvanecore::WebSocketClient> get_explore_webs_client(bool show_error = true);

    // Asks for a preview of the current selection on a worker thread; the answer is shown by
    // _on_api_get_preview_data. The local-file explorer reads its files itself, on a thread of
    // its own.
    virtual void get_preview_data();

    void update_explore_task(std::shared_ptr<ExploreTask> explore_task);

    static void change_font_size(QWidget* widget, std::optional<double> increment_size = std::nullopt,
                                 std::optional<double> decrement_size = std::nullopt,
                                 std::optional<bool> is_bold = std::nullopt);

    korvanecore::Logger logger;
    std::optional<korvanecore::KRVConn> conn_type;  // set by each concrete explorer's constructor
    std::optional<QString> name;
    std::optional<QIcon> icon;
    QWidget* parent_widget;
    QVBoxLayout* parent_v_layout;
    std::shared_ptr<PreviewManager> preview_manager;
    std::shared_ptr<korvanecore::APIManager> rpc_hub;
    AppState* runtime_hub;
    std::shared_ptr<ExploreTask> explore_task;
    MsgBox prompts;
    // Shared with the worker threads that look up connections.
    const std::shared_ptr<WorkerConnectionCache> node_instance_id_webs_client_dict;
    KRVDirectoryTreeElementPtr selected_tree_element;

protected:
    // True when a cloud node is ready; else offers to launch one and returns false.
    bool _verify_cloud_node();
    // Whether an arriving preview may be shown: the Explore tab is in front and this explorer is
    // the one on show (else says in the debug log why it is not).
    bool _preview_may_be_shown();

    // Completion of a preview thread (UI thread): drops a reply no longer wanted (another tab
    // or explorer in front, or another key selected: then only its row count is kept), shows a
    // failure, or puts the rows into the preview panel. A reply for the selection that brings
    // no rows (a failure, no answer, too short a text) empties the table. Every failure of the
    // selection's preview is shown in a box: a failed reply, a request that threw, rows that
    // could not be read or shown (raised again after the box, for the thread manager to log);
    // running out of memory reads as a sentence that asks for fewer rows.
    virtual void _on_api_get_preview_data(PreviewThread* thread);
    // Called for a preview thread just before it starts (UI thread); its completion comes
    // later, or at once with a thread manager that runs it inline.
    virtual void _on_preview_started(PreviewThread*) {}
    // Empties the preview table and puts the default sampling back: the selection has no
    // preview of its own, and the rows of another must not stay under it.
    void _drop_preview_rows();
    // get_preview_data started no preview (an error text, no worker connection, a failure);
    // by default the rows on show are dropped (see _drop_preview_rows).
    virtual void _on_preview_not_started() { _drop_preview_rows(); }
    // A preview of the selection that failed: the table is emptied and the reason shown in a box
    // that blocks nothing ("Preview Error:\n<reason>."), as a failed reply is.
    void _show_preview_failure(const QString& reason);
    // Why `failure` happened, for a user: running out of memory as the sentence that asks for
    // fewer rows of `what` (with no `what`: "There is not enough memory"), else its own text.
    static QString _failure_text(std::exception_ptr failure, const QString& what = QString());
    // Shows `text` in the status bar as this explorer's message (see withdraw_status).
    void _show_status(const QString& text);
    // The body of get_preview_data: true when the preview thread was started; false after an
    // error text (shown unless get_conn_conf showed it) or without a worker connection.
    bool _start_preview_thread();

    // get_explore_webs_client as a callable for a worker thread: it keeps the connection
    // cache alive by itself and shows a box only on the UI thread while this explorer lives.
    std::function<std::shared_ptr<korvanecore::WebSocketClient>(bool)> _bound_get_explore_webs_client();

    // Expires when this explorer is destroyed; completions check it before touching it.
    std::weak_ptr<void> _lifetime() const { return _alive; }

private:
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    QString _status;  // the latest message of _show_status, until withdrawn
};
