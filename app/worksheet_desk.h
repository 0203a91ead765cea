#pragma once
// The application's worksheets: opens one for each load answer, reading the answered source
// off the user-interface thread, and keeps the worksheet tabs of the main window's tab widget
// (closing, and the "Worksheet" menu of the tab in front only). Reads that run can be asked to
// stop (when the application quits): a stopped read opens nothing and says nothing.
//
// User-interface thread only; the reading runs on a LoadReadThread.

#include "frame/read_stop.h"
#include "host_interfaces/korvanecore/rpc_hub.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class AppState;
class ExploreResult;
class LoadReadThread;
class QTabWidget;
class WorksheetTab;

class WorksheetDesk {
public:
    // `tabs` holds the application's tabs; worksheets are added after the ones there.
    WorksheetDesk(AppState* runtime_hub, QTabWidget* tabs);
    ~WorksheetDesk();
    WorksheetDesk(const WorksheetDesk&) = delete;
    WorksheetDesk& operator=(const WorksheetDesk&) = delete;

    static constexpr int FIRST_TAB_ID = 100;

    // Reads the answer's source and opens a worksheet on it, or shows an error box naming the
    // source. A cancelled answer or one without a configuration opens nothing. True when a read
    // started; then `on_end(opened)` is called when it ends: after the worksheet opened (true),
    // after the failure was said or when stopped (false). Not called once the desk is gone.
    bool open(const ExploreResult& result, std::function<void(bool opened)> on_end = {});
    // Brings the worksheet menu of the tab at `index` to the front (if it is a worksheet).
    void current_changed(int index);
    // Closes the worksheet at `index`; other tabs stay.
    void close(int index);
    // Asks the reads that run to stop; reads opened later run as usual. Also on destruction.
    void stop_reads();

    const std::vector<std::unique_ptr<WorksheetTab>>& worksheets() const { return _worksheets; }
    // Reads not finished yet.
    int pending_reads() const { return _pending; }

private:
    // True when it opened a worksheet.
    bool _on_read_finished(LoadReadThread* thread);
    WorksheetTab* _worksheet_at(int index) const;

    AppState* _runtime_hub;
    QTabWidget* _tabs;
    std::shared_ptr<korvanecore::APIManager> _rpc_hub;
    std::vector<std::unique_ptr<WorksheetTab>> _worksheets;
    // The reading threads' parent: once the desk is gone their completions are skipped.
    std::unique_ptr<QObject> _context;
    // Shared with the reads started since the last stop_reads().
    std::shared_ptr<ReadStopFlag> _stop = std::make_shared<ReadStopFlag>(false);
    int _next_tab_id = FIRST_TAB_ID;
    int _pending = 0;
};
