#pragma once
// Worker thread of the local preview: reads a local file's first rows and figures off the
// user-interface thread (see LocalFile::get_file_read_stats), stoppable through its stop flag.

#include "frame/read_stop.h"
#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/disk_access.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

// `_run()` reads the disk into its own fields and touches nothing else; the fields are read on
// the user-interface thread, in the completion. The stop flag may be set from any thread.
class LocalPreviewThread : public KRVThread {
public:
    struct Args {
        QObject* parent = nullptr;
        AppState* runtime_hub = nullptr;
        QString file_path;
        std::optional<QString> selected_key;  // the tree key the preview was asked for
        quint64 generation = 0;               // which preview of its explorer this is
        // Set from any thread to stop the read; it ends between blocks, with ReadStopped.
        std::shared_ptr<const ReadStopFlag> stop;
    };
    explicit LocalPreviewThread(Args args);

    bool stop_requested() const { return ::stop_requested(_stop.get()); }

    const QString file_path;
    const std::optional<QString> selected_key;
    const quint64 generation;
    // Set by the body: the figures, or what the read threw (a body that did not run leaves
    // neither).
    std::optional<korvanecore::FileReadStats> file_read_stats;
    std::exception_ptr failure;

protected:
    void _run() override;
    void _not_started() override;  // failure: out of memory, shown as such

private:
    const korvanecore::LocalFile _disk_access{};
    const std::shared_ptr<const ReadStopFlag> _stop;
};
