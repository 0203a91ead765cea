#pragma once
// The application-wide state object, its hub of events and its thread manager.

#include "host_interfaces/hub_event.h"
#include "host_interfaces/korvanecore/rpc_hub.h"
#include "host_interfaces/korvanecore/sky_types.h"
#include "host_interfaces/korvanecore/transfer_hub.h"
#include "host_interfaces/korvanecore/machine_conf.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>

class QMainWindow;
class QToolBar;
class KRVThread;
class ExploreTask;
class ExploreResult;
class IExploreConnections;

// Named application events. `on_x(...)` calls every listener synchronously, in subscription
// order; `connect_to_on_x(handler)` subscribes until the returned handle is destroyed.
class Signals {
public:
    using Node = std::shared_ptr<korvanecore::CloudNode>;

    void on_quick_load() { _quick_load(); }
    [[nodiscard]] Subscription connect_to_on_quick_load(std::function<void()> h) { return _quick_load.connect(std::move(h)); }

    void on_explore_select_key(std::optional<QString> key) { _explore_select_key(key); }
    [[nodiscard]] Subscription connect_to_on_explore_select_key(std::function<void(std::optional<QString>)> h)
    {
        return _explore_select_key.connect(std::move(h));
    }

    void on_explore_task_finished(std::shared_ptr<ExploreTask> explore_task, std::shared_ptr<ExploreResult> explore_result)
    {
        _explore_task_finished(explore_task, explore_result);
    }
    [[nodiscard]] Subscription connect_to_on_explore_task_finished(
        std::function<void(std::shared_ptr<ExploreTask>, std::shared_ptr<ExploreResult>)> h)
    {
        return _explore_task_finished.connect(std::move(h));
    }

    void on_settings() { _settings(); }
    [[nodiscard]] Subscription connect_to_on_settings(std::function<void()> h) { return _settings.connect(std::move(h)); }

    void on_create_new_node() { _create_new_node(); }
    [[nodiscard]] Subscription connect_to_on_create_new_node(std::function<void()> h) { return _create_new_node.connect(std::move(h)); }

    void on_file_transfer_request(std::shared_ptr<korvanecore::FileTransferDef> file_transfer_def)
    {
        _file_transfer_request(file_transfer_def);
    }
    [[nodiscard]] Subscription connect_to_on_file_transfer_request(
        std::function<void(std::shared_ptr<korvanecore::FileTransferDef>)> h)
    {
        return _file_transfer_request.connect(std::move(h));
    }

    void on_mw_toggle_toolbar_action_visibility(bool visible) { _mw_toggle_toolbar_action_visibility(visible); }
    [[nodiscard]] Subscription connect_to_on_mw_toggle_toolbar_action_visibility(std::function<void(bool)> h)
    {
        return _mw_toggle_toolbar_action_visibility.connect(std::move(h));
    }

    void on_open_ext_svc_web_page(const QString& ext_svc_name, const QString& local_url, Node node,
                                  const QString& tab_name, const QString& tool_tip)
    {
        _open_ext_svc_web_page(ext_svc_name, local_url, node, tab_name, tool_tip);
    }
    [[nodiscard]] Subscription connect_to_on_open_ext_svc_web_page(
        std::function<void(QString, QString, Node, QString, QString)> h)
    {
        return _open_ext_svc_web_page.connect(std::move(h));
    }

    void on_show_status_bar(const QString& text) { _show_status_bar(text); }
    [[nodiscard]] Subscription connect_to_on_show_status_bar(std::function<void(QString)> h)
    {
        return _show_status_bar.connect(std::move(h));
    }

    // Clears the status bar's message if it is still `text` (a later message stays).
    void on_withdraw_status_bar(const QString& text) { _withdraw_status_bar(text); }
    [[nodiscard]] Subscription connect_to_on_withdraw_status_bar(std::function<void(QString)> h)
    {
        return _withdraw_status_bar.connect(std::move(h));
    }

    void on_selected_cloud_node_changed() { _selected_cloud_node_changed(); }
    [[nodiscard]] Subscription connect_to_on_selected_cloud_node_changed(std::function<void()> h)
    {
        return _selected_cloud_node_changed.connect(std::move(h));
    }

private:
    HubEvent<> _quick_load;
    HubEvent<std::optional<QString>> _explore_select_key;
    HubEvent<std::shared_ptr<ExploreTask>, std::shared_ptr<ExploreResult>> _explore_task_finished;
    HubEvent<> _settings;
    HubEvent<> _create_new_node;
    HubEvent<std::shared_ptr<korvanecore::FileTransferDef>> _file_transfer_request;
    HubEvent<bool> _mw_toggle_toolbar_action_visibility;
    HubEvent<QString, QString, Node, QString, QString> _open_ext_svc_web_page;
    HubEvent<QString> _show_status_bar;
    HubEvent<QString> _withdraw_status_bar;
    HubEvent<> _selected_cloud_node_changed;
};

// Starts worker threads and delivers their completion on the user-interface thread.
class ThreadManager : public QObject {
public:
    explicit ThreadManager(QObject* parent = nullptr);
    ~ThreadManager() override;  // stop()

    using Callback = std::function<void(KRVThread*)>;

    // Takes ownership of `thread`, starts it, and once its body has returned calls
    // `callback(thread)` on the user-interface thread (skipped when the thread's parent is
    // gone), then deletes the thread. Exceptions from the callback are logged. A thread that the
    // system refuses to start gets its answer from KRVThread::_not_started() instead of its body,
    // and its callback runs all the same, queued as after a body.
    void start_dynamic_thread(KRVThread* thread, Callback callback) { _start(thread, std::move(callback)); }

    template <typename T>
        requires(std::is_base_of_v<KRVThread, T> && !std::is_same_v<T, KRVThread>)
    void start_dynamic_thread(T* thread, std::type_identity_t<std::function<void(T*)>> callback)
    {
        _start(thread, [callback = std::move(callback)](KRVThread* t) {
            if (callback)
                callback(static_cast<T*>(t));
        });
    }

    // Waits until every started thread has finished (their completions may still be queued).
    void wait_for_all();
    // Waits until every started thread has finished, then deletes them without their
    // completions, also those already queued. For shutting down: nothing the completions
    // would reach need be alive any more. Threads started afterwards run as usual.
    void stop();
    // For quitting: asks the started threads to stop (QThread::requestInterruption), waits until
    // they have finished or `deadline` has passed, and deletes the finished ones without their
    // completions, as stop() does. A thread still running then (blocked in a call that cannot be
    // interrupted, such as a connection attempt) is left to end with the process: it is never
    // deleted and its completion never runs. Returns how many were left so.
    int stop_within(QDeadlineTimer deadline);
    int stop_within(std::chrono::milliseconds bound) { return stop_within(QDeadlineTimer(bound)); }
    int running_count() const;
    // Counts `thread`, which its owner gives up while it may still run (a worker of its own that
    // did not stop in time), among the threads left to end with the process: it must never be
    // deleted afterwards, and its completion must no longer reach anything.
    static void leave_running(KRVThread* thread);
    // Gives up `thread`, whose completion must no longer reach anything: it deletes itself once
    // it has finished (at once when it has, or when it never started), and counts among the
    // threads left running until then.
    static void abandon(KRVThread* thread);
    // How many threads stop_within() and leave_running() have left running in this process, and
    // abandoned ones that have not finished yet; the application ends without running its exit
    // handlers when there are any (they would destroy what those threads may still read).
    static int left_running();

protected:
    virtual void _start(KRVThread* thread, Callback callback);
    // Calls the callback unless the thread's parent is gone; catches and logs what it throws.
    static void _complete(KRVThread* thread, const Callback& callback);

private:
    std::set<KRVThread*> _threads;
};

class AppState {
public:
    AppState();
    // Stops the thread manager's threads before anything else goes: their bodies read the
    // ready node.
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The ready cloud node, or null. Safe from any thread.
    std::shared_ptr<korvanecore::CloudNode> current_ready_node() const;
    void set_current_ready_node(std::shared_ptr<korvanecore::CloudNode> node);

    IExploreConnections* active_conn_explorer = nullptr;
    std::optional<int> active_tab_id;
    std::shared_ptr<ThreadManager> thread_manager;
    Signals signals;
    std::shared_ptr<korvanecore::CloudManager> cloud_manager;
    QToolBar* toolbar = nullptr;
    QString last_used_folder;
    // Installed by the Explore tab: the typed or selected key ("" when empty).
    std::function<QString()> get_explorer_selected_key;
    QMainWindow* main_window = nullptr;

private:
    mutable std::mutex _node_mutex;
    std::shared_ptr<korvanecore::CloudNode> _current_ready_node;
};
