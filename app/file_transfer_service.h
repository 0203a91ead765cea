#pragma once
// The application's transfer service: carries out the file-transfer requests of the hub on
// this machine, one after the other, off the user-interface thread, with its progress and its
// result in the main window's status bar.

#include "app/file_transfer_job.h"
#include "app/file_write_batch.h"
#include "host_interfaces/korvanecore/transfer_hub.h"

#include <QDeadlineTimer>
#include <QPointer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QMainWindow;
class QObject;
class QProgressBar;
class FileTransferThread;

// Requests are queued and run in order on a worker thread of their own (FileTransferJob):
// first the plan, then, once the user has accepted the files it would replace (a question
// with Replace and Cancel, Cancel the default; none when nothing would be replaced), the
// copy. While one runs, a progress bar in the status bar shows files and bytes. The result
// goes to the status bar and, as one line, to standard output; a failure or refusal also
// opens an error box naming the path, with the cause in its details and what was copied before
// it; so do files left uncopied because another file took their name meanwhile. A target in a
// bucket is named by its bucket and key ("s3://sales/incoming") in all of these, never by the
// folder on this machine that holds it.
//
// Where a configuration's paths live on this machine is the locations' business: the service
// starts with the local disk, the local test node's folder and its buckets; add_location() adds
// others (tried first). A request that no location serves is refused with a clear message.
//
// Thread contract: every operation, and on_transfer_finished, on the user-interface thread.
// A worker that stop_within() gave up may go on running after the service is gone: it reaches
// nothing of the service any more.
class FileTransferService {
public:
    // `window`: where the status bar and the error boxes go (may be null: output only).
    // `flush`: how transfers flush a file system before they place a batch of files.
    explicit FileTransferService(QMainWindow* window, FileWriteBatch::Flush flush = ::syncfs);
    // stop_within(STOP_WAIT).
    ~FileTransferService();
    FileTransferService(const FileTransferService&) = delete;
    FileTransferService& operator=(const FileTransferService&) = delete;

    // How long the destructor waits for a worker that was asked to stop.
    static constexpr std::chrono::milliseconds STOP_WAIT{1000};

    void add_location(std::shared_ptr<const TransferLocation> location);
    // Asks the transfer that runs to stop at its next chunk; returns at once.
    void stop_soon();
    // For quitting: stops the transfer that runs at its next chunk (the file being written is
    // discarded) and prints its result line, saying how many files were copied; queued ones are
    // dropped. Its worker is waited for until `deadline` at most: one still blocked then (in a
    // write to a file system that does not answer, say) is left to end with the process
    // (ThreadManager::leave_running), and the line says so; files it had not put in place stay
    // under their temporary names, which a later transfer into their folder sweeps. Returns
    // whether a worker was left so.
    bool stop_within(QDeadlineTimer deadline);
    // Queues a copy of the request (its configurations cloned); null is ignored.
    void request(const std::shared_ptr<korvanecore::FileTransferDef>& file_transfer_def);

    bool idle() const;
    // What runs, for the user ("A transfer to X is running (3 of 10 files copied)"); absent
    // when nothing does.
    std::optional<QString> activity() const;
    // How many transfers have ended and been reported.
    int ended_count() const { return _ended_count; }
    // How the last transfer reported ended, for the user ("A transfer to X finished (3 of 3
    // files copied)"); absent before the first.
    const std::optional<QString>& last_ended() const { return _last_ended; }
    QProgressBar* progress_bar() const;

    // Called after each transfer was reported.
    std::function<void(const FileTransferOutcome&)> on_transfer_finished;

    // The status-bar and output line of an outcome.
    static QString describe(const FileTransferOutcome& outcome);

    // The buttons of the replace question.
    static inline const QString REPLACE = QStringLiteral("Replace");
    static inline const QString CANCEL = QStringLiteral("Cancel");

private:
    // Hands a worker's progress to the service while it listens (shared with the worker).
    struct ProgressRelay;

    void _start_next();
    // Runs one step of the job on a new worker: its plan, or (copy) its copy.
    void _start_step(std::shared_ptr<FileTransferJob> job, bool copy);
    // Asks whether the files the planned job would replace may be replaced.
    bool _replace_accepted(const FileTransferJob& job);
    static void _print(const QString& line);
    void _show_progress(const FileTransferProgress& progress);
    void _finished(FileTransferThread* thread);
    void _report(const FileTransferOutcome& outcome);
    // The line of a transfer whose worker did not stop in time and was left.
    QString _left_line() const;
    QString _running_target_name() const;  // the target as the user knows it (a bucket as s3://...)
    static QString _ended_line(const QString& target, const FileTransferOutcome& outcome);

    QPointer<QMainWindow> _window;
    QPointer<QProgressBar> _progress_bar;
    std::unique_ptr<QObject> _context;  // receives the worker's progress; destroyed first
    FileTransferJob::Locations _locations;
    FileWriteBatch::Flush _flush;
    std::deque<korvanecore::FileTransferDef> _queue;
    std::unique_ptr<FileTransferThread> _running;
    std::shared_ptr<ProgressRelay> _relay;  // of the running worker
    QString _running_target;                // the running request's target folder
    std::optional<QString> _running_bucket;  // its bucket, when it copies into one (named in texts)
    FileTransferProgress _last_progress;    // of the running copy
    bool _asking = false;  // the replace question of the planned transfer is open
    int _ended_count = 0;
    std::optional<QString> _last_ended;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
