/*
 * Implements what every explorer of the Explore tab shares. The name and icon are looked up from
 * conn_type on first use and then cached. Worker connections come from a cache shared with worker
 * threads, either directly or through a bound callable that checks whether the explorer still
 * lives. A preview flows from get_conn_conf, which fills the sampling defaults, to a PreviewThread
 * that gets a cloned configuration. On completion, _on_api_get_preview_data drops the reply, shows
 * it as a failure, or displays its rows. The _lifetime weak pointer guards these completions
 * against a destroyed explorer.
 */
#include "scout_base/i_explore_connections.h"

#include "fold_box/collapsible_box.h"
#include "frame/data_frame.h"
#include "frame/out_of_memory.h"
#include "host_interfaces/app_def.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/runtime_hub.h"
#include "scout_base/explore_task.h"
#include "scout_base/preview_thread.h"
#include "scout_sample/preview_manager.h"

#include <QApplication>
#include <QPointer>
#include <QSize>
#include <QThread>
#include <QWidget>

#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

using korvanecore::APIManager;
using korvanecore::FilePathUtil;
using korvanecore::KRVConnIcons;
using korvanecore::KRVConnNames;
using korvanecore::PreviewResponse;
using korvanecore::WebSocketClient;
using korvanecore::text_or_none;

IExploreConnections::IExploreConnections(QWidget* parent_widget, QVBoxLayout* parent_v_layout,
                                         std::shared_ptr<PreviewManager> preview_manager,
                                         std::shared_ptr<APIManager> rpc_hub, AppState* runtime_hub,
                                         std::shared_ptr<ExploreTask> explore_task)
    : logger(korvanecore::log_manager_glbl.get_logger()),
      parent_widget(parent_widget),
      parent_v_layout(parent_v_layout),
      preview_manager(std::move(preview_manager)),
      rpc_hub(std::move(rpc_hub)),
      runtime_hub(runtime_hub),
      explore_task(std::move(explore_task)),
      prompts(parent_widget),
      node_instance_id_webs_client_dict(std::make_shared<WorkerConnectionCache>(this->rpc_hub, runtime_hub, logger))
{
}

IExploreConnections::~IExploreConnections()
{
    // The application state must not point at a destroyed explorer.
    if (runtime_hub && runtime_hub->active_conn_explorer == this)
        runtime_hub->active_conn_explorer = nullptr;
}

QString IExploreConnections::get_name()
{
    // conn_type.value() throws std::bad_optional_access when the concrete explorer has not set
    // conn_type; nothing is cached in that case.
    if (!name)
        name = KRVConnNames::get_name(conn_type.value());
    return *name;
}

QIcon IExploreConnections::get_icon()
{
    if (!icon) {
        const QString path = KRVConnIcons::get_icon_path(conn_type.value());
        icon.emplace();
        icon->addFile(path, QSize(), QIcon::Normal, QIcon::Off);
    }
    return *icon;
}

void IExploreConnections::update_node_instance_id_webs_client_dict()
{
    node_instance_id_webs_client_dict->remove_not_ready();
}

ConnConfResult IExploreConnections::get_conn_conf()
{
    return {nullptr, std::nullopt};
}

bool IExploreConnections::_verify_cloud_node()
{
    // A ready node needs no prompt. Otherwise the result is false whichever button is pressed; Yes
    // only emits the request for a new node.
    if (runtime_hub->current_ready_node())
        return true;
    const auto answer = prompts.question("For this operation you need a cloud node.\n\nWould you like to launch a new one?",
                                         "Cloud node needed", MsgBox::Yes | MsgBox::No, MsgBox::Yes);
    if (answer == MsgBox::Yes)
        runtime_hub->signals.on_create_new_node();
    return false;
}

std::shared_ptr<WebSocketClient> IExploreConnections::get_explore_webs_client(bool show_error)
{
    // The cache is keyed by the concrete class's name. A missing client with no error text shows
    // nothing, even when show_error is set.
    auto found = node_instance_id_webs_client_dict->get(class_name());
    if (!found.client && show_error && found.error)
        prompts.error(*found.error, {.user_error = found.user_error});
    return found.client;
}

std::function<std::shared_ptr<WebSocketClient>(bool)> IExploreConnections::_bound_get_explore_webs_client()
{
    // The lambda captures the cache's shared pointer and the class name by value, so it can still
    // run after this explorer is gone. self is dereferenced only while alive has not expired and
    // the call is on the application's main thread.
    return [cache = node_instance_id_webs_client_dict, name = class_name(), alive = _lifetime(),
            self = this](bool show_error) -> std::shared_ptr<WebSocketClient> {
        auto found = cache->get(name);
        // A box only on the UI thread, and only while the explorer (and its prompts) lives.
        if (!found.client && show_error && found.error && QThread::currentThread() == qApp->thread() &&
            !alive.expired())
            self->prompts.error(*found.error, {.user_error = found.user_error});
        return found.client;
    };
}

void IExploreConnections::get_preview_data()
{
    // The failure of the preview before is superseded by this one.
    prompts.close_background_errors();
    bool started = false;
    // Any exception from starting is logged rather than passed up, and the preview then counts as
    // not started.
    try {
        started = _start_preview_thread();
    } catch (...) {
        logger.error("Exception occurred while getting preview data", true);
    }
    if (!started)
        _on_preview_not_started();
}

bool IExploreConnections::_start_preview_thread()
{
    auto [conn_conf, err] = get_conn_conf();
    // An empty error text counts as no error, so the result goes on to the configuration check.
    if (err && !err->isEmpty()) {
        if (!_shows_conn_conf_errors())
            prompts.error(*err);
        return false;
    }
    // No error and no configuration together cannot be previewed. This throw is caught by
    // get_preview_data and logged.
    if (!conn_conf)
        throw std::invalid_argument("get_conn_conf gave no configuration");
    // The defaults are written into the configuration that get_conn_conf returned. An absent or
    // empty method becomes "TOP", and a size that is absent or 0 becomes 1000.
    if (!conn_conf->sampling_method || conn_conf->sampling_method->isEmpty())
        conn_conf->sampling_method = "TOP";
    if (!conn_conf->sample_size || *conn_conf->sample_size == 0)
        conn_conf->sample_size = 1000;

    // This uses the default show_error of true, so a missing connection is explained in a box.
    auto socket_link = get_explore_webs_client();
    if (!socket_link)
        return false;

    // The key is copied now so the completion can tell whether the selection moved on while the
    // thread ran.
    std::optional<QString> selected_key;
    if (selected_tree_element)
        selected_key = selected_tree_element->key;

    // The thread reads its own copy; the explorer's configuration stays with the UI thread.
    auto* thread = new PreviewThread({.parent = parent_widget,
                                      .runtime_hub = runtime_hub,
                                      .rpc_hub = rpc_hub,
                                      .socket_link = socket_link,
                                      .conn_conf = conn_conf->clone(),
                                      .selected_key = selected_key});
    // The hook runs before start_dynamic_thread, so it sees the thread before any completion, even
    // one run inline.
    _on_preview_started(thread);
    runtime_hub->thread_manager->start_dynamic_thread<PreviewThread>(
        thread, [this, alive = _lifetime()](PreviewThread* finished) {
            if (!alive.expired())
                _on_api_get_preview_data(finished);
        });
    return true;
}

void IExploreConnections::_drop_preview_rows()
{
    // A throw from the preview manager is logged and swallowed, so callers on failure paths carry
    // on.
    try {
        if (preview_manager)
            preview_manager->clear_data();
    } catch (...) {
        logger.error("Exception occurred while emptying the preview", true);
    }
}

void IExploreConnections::_show_status(const QString& text)
{
    _status = text;
    runtime_hub->signals.on_show_status_bar(text);
}

void IExploreConnections::withdraw_status()
{
    if (_status.isEmpty())
        return;
    runtime_hub->signals.on_withdraw_status_bar(std::exchange(_status, QString()));
}

bool IExploreConnections::_preview_may_be_shown()
{
    // Both checks matter: the reply may arrive after the user has switched to another tab, or to
    // another explorer on the same tab.
    if (runtime_hub->active_tab_id != AppDef::TAB_ID_EXPLORE) {
        logger.debug("Active tab is not Explorer Tab. Preview will not be shown");
        return false;
    }
    if (runtime_hub->active_conn_explorer != this) {
        logger.debug("Active connection explorer changed. Preview will not be shown");
        return false;
    }
    return true;
}

void IExploreConnections::_on_api_get_preview_data(PreviewThread* thread)
{
    if (!_preview_may_be_shown())
        return;
    const auto response = thread->preview_response;
    // The cast yields null when the reply is of another type; the stats and the assertion below
    // depend on it.
    const auto preview = std::dynamic_pointer_cast<PreviewResponse>(response);
    // A thread that had no key is never treated as stale. With a key, the reply is stale when
    // nothing is selected now or a different key is selected.
    if (thread->selected_key && (!selected_tree_element || selected_tree_element->key != *thread->selected_key)) {
        // Its rows (or its failure) would stand under another key; its row count is still its own.
        logger.debug("Selection changed. Preview of " + FilePathUtil::printable(*thread->selected_key) + " will not be shown");
        if (preview && preview->op_result.success && preview->selection_stats)
            on_preview_ready(thread->selected_key, preview->selection_stats->total_rows);
        return;
    }
    // What a shortage of memory is said to have kept from being read.
    const QString rows_read = thread->selected_key.value_or(QStringLiteral("the rows of this preview"));
    if (!response) {
        if (thread->preview_error)  // the request failed: shown as a failed reply is
            _show_preview_failure(_failure_text(thread->preview_error, rows_read));
        else
            _drop_preview_rows();  // the preview of this selection ended without an answer
        return;
    }
    const auto& op_result = response->op_result;
    if (!op_result.success) {
        // A key or path in the texts may hold control characters; the lines stay lines.
        logger.debug(FilePathUtil::printable_lines("Preview error " + text_or_none(op_result.msg) +
                                                   (op_result.details ? "\n" + *op_result.details : QString())));
        // The rows of the key before must not stay under this one.
        _drop_preview_rows();
        // Nothing waits on the answer: its box must not keep the window from closing.
        prompts.error("Preview Error:\n" + FilePathUtil::printable_lines(text_or_none(op_result.msg)) + ".",
                      {.modal = false});
        return;
    }
    KRV_ASSERT(preview, "The preview reply is not a PreviewResponse");
    try {
        // The worker thread has read the CSV text already; a thread whose body did not run it
        // (one completed by hand) reads it here.
        if (thread->preview_df_error)
            std::rethrow_exception(thread->preview_df_error);
        // preview_df_read tells whether the worker has already parsed the text; if not, it is
        // parsed now, on the UI thread.
        auto df = thread->preview_df_read ? thread->preview_df : PreviewThread::read_preview_df(response);
        if (!df) {
            _drop_preview_rows();  // nothing to show for this selection
            return;
        }
        // Without selection stats, the simple display is used and on_preview_ready is not called,
        // because there is no row count to report.
        if (const auto& stats = preview->selection_stats) {
            preview_manager->display({.df = df,
                                      .total_size = stats->total_size_in_bytes,
                                      .sample_size = stats->sample_size_in_bytes,
                                      .estimated_total_rows = stats->total_rows,
                                      .size_per_row = stats->size_per_row,
                                      .total_rows_at_least = stats->total_rows_at_least});
        } else {
            preview_manager->display_simple(df);
            return;
        }
    } catch (...) {
        // The table is emptied and the box shown first. The rethrow then means on_preview_ready is
        // never reached.
        _show_preview_failure(_failure_text(std::current_exception(), rows_read));
        throw;
    }
    if (thread->selected_key)
        on_preview_ready(thread->selected_key, preview->selection_stats->total_rows);
}

QString IExploreConnections::_failure_text(std::exception_ptr failure, const QString& what)
{
    // Rethrowing the exception_ptr inside try lets the catch clauses sort it by type. bad_alloc
    // must come first because it is also a std::exception.
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        // out_of_memory::text is called only with a non-empty subject.
        return what.isEmpty() ? QStringLiteral("There is not enough memory") : out_of_memory::text(what);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void IExploreConnections::_show_preview_failure(const QString& reason)
{
    _drop_preview_rows();
    // Nothing waits on the answer: its box must not keep the window from closing.
    prompts.error("Preview Error:\n" + FilePathUtil::printable_lines(reason) + (reason.endsWith('.') ? "" : "."),
                  {.modal = false});
}

void IExploreConnections::update_explore_task(std::shared_ptr<ExploreTask> explore_task)
{
    this->explore_task = std::move(explore_task);
}

void IExploreConnections::change_font_size(QWidget* widget, std::optional<double> increment_size,
                                           std::optional<double> decrement_size, std::optional<bool> is_bold)
{
    CollapsibleBox::change_font_size(widget, increment_size, decrement_size, is_bold);
}
