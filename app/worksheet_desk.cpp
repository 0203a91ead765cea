#include "app/worksheet_desk.h"

#include "app/load_read_thread.h"
#include "app/worksheet_tab.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/prompts.h"
#include "host_interfaces/runtime_hub.h"
#include "host_interfaces/shown_text.h"
#include "scout_base/explore_result.h"

#include <QTabBar>
#include <QTabWidget>

using korvanecore::FilePathUtil;

WorksheetDesk::WorksheetDesk(AppState* runtime_hub, QTabWidget* tabs)
    : _runtime_hub(runtime_hub),
      _tabs(tabs),
      _rpc_hub(korvanecore::make_api_manager(runtime_hub->cloud_manager)),
      _context(std::make_unique<QObject>())
{
    _tabs->setTabsClosable(true);
    // The tabs already there are not worksheets and cannot be closed.
    for (int i = 0; i < _tabs->count(); ++i) {
        _tabs->tabBar()->setTabButton(i, QTabBar::RightSide, nullptr);
        _tabs->tabBar()->setTabButton(i, QTabBar::LeftSide, nullptr);
    }
    QObject::connect(_tabs, &QTabWidget::tabCloseRequested, _context.get(), [this](int index) { close(index); });
}

WorksheetDesk::~WorksheetDesk()
{
    stop_reads();
    _context.reset();  // pending reads complete into nothing
}

void WorksheetDesk::stop_reads()
{
    *_stop = true;
    _stop = std::make_shared<ReadStopFlag>(false);
}

bool WorksheetDesk::open(const ExploreResult& result, std::function<void(bool opened)> on_end)
{
    if (result.cancelled || !result.conn_conf)
        return false;
    try {
        auto* thread = new LoadReadThread({.parent = _context.get(),
                                           .runtime_hub = _runtime_hub,
                                           .rpc_hub = _rpc_hub,
                                           .conn_conf = result.conn_conf->clone(),
                                           .node = result.node,
                                           .stop = _stop});
        ++_pending;
        _runtime_hub->thread_manager->start_dynamic_thread<LoadReadThread>(
            thread, [this, on_end = std::move(on_end)](LoadReadThread* t) {
                bool opened = false;
                try {
                    opened = _on_read_finished(t);
                } catch (...) {
                    t->logger.error("Opening the worksheet failed", true);
                }
                if (on_end)
                    on_end(opened);
            });
        return true;
    } catch (...) {
        korvanecore::log_manager_glbl.get_logger("app").error("Couldn't start reading the answer", true);
        return false;
    }
}

bool WorksheetDesk::_on_read_finished(LoadReadThread* thread)
{
    --_pending;
    const QString source = LoadReader::source_text(*thread->conn_conf);
    // A read asked to stop says nothing, also when it failed before it looked at the request.
    if (thread->result.stopped || thread->stop_requested()) {
        thread->logger.debug("Stopped loading " + source);
        return false;
    }
    if (thread->result.error || !thread->result.df) {
        // The reason of a file or key names it too: written out as the source is, so no control
        // character of the name reaches a line or a box. A database's reason is its server's
        // text: its lines stay lines in the box and join on the status line.
        const QString reason = thread->result.error.value_or("the source could not be read");
        const bool names_a_file = LoadReader::names_a_file(*thread->conn_conf);
        const QString line = "Couldn't load " + source + ": " +
                             FilePathUtil::printable(names_a_file ? reason : reason.simplified());
        thread->logger.debug(line);
        // The status bar's word on the answer no longer holds: it says what became of it.
        _runtime_hub->signals.on_show_status_bar(line);
        // The box blocks no window: a close that comes meanwhile still ends the application.
        MsgBox(_tabs->window())
            .error("Couldn't load " + (source.isEmpty() ? QStringLiteral("\"\"") : source) + ":\n" +
                       (names_a_file ? FilePathUtil::printable(reason) : FilePathUtil::printable_lines(reason)),
                   {.title = QString("Load failed"), .modal = false});
        return false;
    }
    auto tab = std::make_unique<WorksheetTab>(WorksheetTab::Args{.tab_id = _next_tab_id++,
                                                                 .tab_name = LoadReader::worksheet_name(*thread->conn_conf),
                                                                 .runtime_hub = _runtime_hub,
                                                                 .conn_conf = thread->conn_conf,
                                                                 .df = thread->result.df,
                                                                 .source = source});
    WorksheetTab* worksheet = tab.get();
    _worksheets.push_back(std::move(tab));
    worksheet->lost_focus();  // its menu shows when it comes to the front
    // The name as written: its "&" is no shortcut mark, its "<b>" no markup.
    const int index = _tabs->addTab(worksheet->tab_widget, ShownText::without_mnemonics(worksheet->tab_name));
    _tabs->setTabToolTip(index, ShownText::tool_tip(source));
    _tabs->setCurrentIndex(index);
    current_changed(index);
    return true;
}

void WorksheetDesk::current_changed(int index)
{
    WorksheetTab* front = _worksheet_at(index);
    for (const auto& worksheet : _worksheets)
        if (worksheet.get() != front)
            worksheet->lost_focus();
    if (front) {
        front->gained_focus();
        _runtime_hub->active_tab_id = front->tab_id;
    }
}

void WorksheetDesk::close(int index)
{
    WorksheetTab* worksheet = _worksheet_at(index);
    if (!worksheet)
        return;
    _tabs->removeTab(index);
    worksheet->tab_widget->setParent(nullptr);  // deleted with the tab
    std::erase_if(_worksheets, [worksheet](const auto& w) { return w.get() == worksheet; });
}

WorksheetTab* WorksheetDesk::_worksheet_at(int index) const
{
    QWidget* widget = _tabs->widget(index);
    for (const auto& worksheet : _worksheets)
        if (widget && worksheet->tab_widget == widget)
            return worksheet.get();
    return nullptr;
}
