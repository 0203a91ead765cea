/*
 * Implements the worker-thread base and the dialog and SQL-editor bases. A worker starts its body
 * through ThreadStart and has on_finished delivered, queued, on the user-interface thread whether
 * or not the body ran. thread_order::release after the body pairs with the acquire in the delivery
 * and in the destructor.
 */
#include "host_interfaces/common_widgets.h"

#include "frame/out_of_memory.h"
#include "frame/thread_start.h"
#include "host_interfaces/prompts.h"
#include "host_interfaces/thread_order.h"

#include <QFont>

KRVThread::KRVThread(Args args)
    : QThread(nullptr),
      runtime_hub(args.runtime_hub),
      on_finished(std::move(args.on_finished)),
      success_msg(std::move(args.success_msg)),
      error_msg(std::move(args.error_msg)),
      logger(korvanecore::log_manager_glbl.get_logger("thread")),
      _parent(args.parent),
      _had_parent(args.parent != nullptr)
{
    // Queued to this object's thread (the user-interface thread that made it).
    QObject::connect(this, &QThread::finished, this, [this] { _deliver_on_finished(); }, Qt::QueuedConnection);
}

void KRVThread::_deliver_on_finished()
{
    thread_order::acquire(this);  // the body has returned (QThread::finished, queued)
    // Skipped when there is no callback, or when a parent was given and has since been destroyed.
    if (!on_finished || parent_gone())
        return;
    try {
        on_finished();
    } catch (...) {
        // What the completion throws is logged and goes no further.
        logger.error("Thread completion failed", true);
    }
}

bool KRVThread::_start_or_answer()
{
    if (ThreadStart::start(this))
        return true;
    logger.error("The system refused a thread: its work did not start");
    try {
        _not_started();
    } catch (...) {
        logger.error("Answering a work that did not start failed", true);
    }
    return false;
}

bool KRVThread::launch()
{
    if (_start_or_answer())
        return true;
    // A thread that never started emits no finished signal, so the delivery is queued here
    // instead, after _not_started() has set the answer.
    QMetaObject::invokeMethod(this, [this] { _deliver_on_finished(); }, Qt::QueuedConnection);
    return false;
}

void KRVThread::_not_started()
{
    op_result = korvanecore::OPResult::failed(out_of_memory::to_start(QStringLiteral("the work")));
}

KRVThread::~KRVThread()
{
    // Waits for the body to return, so that the acquire follows its release.
    wait();
    thread_order::acquire(this);
}

void KRVThread::run_body()
{
    try {
        _run();
    } catch (...) {
        logger.error("Worker thread failed", true);
    }
}

void KRVThread::run()
{
    run_body();
    // Released after the body, so that what _run() wrote is seen by the acquiring side.
    thread_order::release(this);
}

KRVDialog::KRVDialog(QWidget* parent, AppState* runtime_hub)
    : QDialog(parent), runtime_hub(runtime_hub), icons(icons_glbl())
{
}

int KRVDialog::exec()
{
    return DialogProvider::instance()->exec_dialog(this);
}

KRVSQLTextEdit::KRVSQLTextEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() + 1);
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMaximumSize(800, 150);
}
