#pragma once
// Worker-thread base, dialog base and the SQL editor widget.

#include "host_interfaces/glyphs.h"
#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/machine_conf.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThread>

#include <functional>
#include <optional>

class AppState;

// A worker thread: `_run()` is the body, run off the user-interface thread. The parent is
// kept as a guarded pointer, not as a Qt parent, so closing a widget never deletes a running
// thread. When started with `launch()`, `on_finished()` runs on the user-interface thread after
// the body (skipped when the parent is gone), also when no thread could be had for it.
class KRVThread : public QThread {
public:
    struct Args {
        QObject* parent = nullptr;
        AppState* runtime_hub = nullptr;
        std::function<void()> on_finished;
        std::optional<QString> success_msg;
        std::optional<QString> error_msg;
    };
    explicit KRVThread(Args args);
    ~KRVThread() override;

    AppState* runtime_hub;
    std::function<void()> on_finished;
    std::optional<QString> success_msg;
    std::optional<QString> error_msg;
    korvanecore::Logger logger;
    // The outcome of threads that report one (read by the tab's notification).
    std::optional<korvanecore::OPResult> op_result;

    // Starts the body on a thread of its own (ThreadStart) and returns true. When the system
    // refuses the thread, the body never runs: `_not_started()` gives the thread's answer instead,
    // `on_finished()` still runs on the user-interface thread, queued as after a body, and the
    // result is false. Called on the user-interface thread.
    bool launch();
    // The body with its guard: what `_run()` throws is logged at error level.
    void run_body();
    bool parent_gone() const { return _had_parent && _parent.isNull(); }
    QObject* parent_object() const { return _parent.data(); }

protected:
    virtual void _run() = 0;
    void run() override;
    // The answer of a body that could not run (the system refused its thread): a failure that the
    // completion shows as it shows the body's own, in a sentence ("There is not enough memory to
    // ..."). On the user-interface thread; quick. By default `op_result` says so.
    virtual void _not_started();

private:
    friend class ThreadManager;
    // launch() without on_finished's delivery when the thread cannot start.
    bool _start_or_answer();
    void _deliver_on_finished();

    QPointer<QObject> _parent;
    bool _had_parent;
};

// A dialog whose exec() goes through the application's dialog provider (so tests can drive it).
class KRVDialog : public QDialog {
public:
    KRVDialog(QWidget* parent, AppState* runtime_hub);

    int exec() override;

    AppState* runtime_hub;
    IconRegistry& icons;
};

// Plain-text editor for SQL.
class KRVSQLTextEdit : public QPlainTextEdit {
public:
    explicit KRVSQLTextEdit(QWidget* parent = nullptr);
};
