#pragma once
// One file transfer carried out on this machine: every source path is copied into the target
// folder, keeping its part after the request's path to cut.

#include "app/transfer_location.h"
#include "host_interfaces/korvanecore/transfer_hub.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct FileTransferProgress {
    int files_done = 0;
    int files_total = 0;
    qint64 bytes_done = 0;
    qint64 bytes_total = 0;
    QString current_path;  // local path of the file being copied
};

struct FileTransferOutcome {
    bool success = false;
    bool stopped = false;    // stopped on request before its end (at a file boundary)
    bool cancelled = false;  // the user declined to replace files: nothing was written
    QString message;                 // one line: what was copied, or what failed, naming the path
    std::optional<QString> details;  // the cause of a failure
    int files_copied = 0;
    int files_total = 0;      // files planned
    int files_skipped = 0;    // unmodified files left alone (skip_unmodified_files)
    int entries_skipped = 0;  // links and special files inside copied folders, left out
    qint64 bytes_copied = 0;
    QString target_dir;       // the target folder on this machine, once located
    QString target_dir_path;  // the target folder as the request names it
};

// Never loses data: each file is written to a temporary name in its target folder and renamed
// over the target only once complete; a file is never copied onto itself nor a folder into
// itself; nothing is written through a link inside the target folder; every refusal (a path
// no location serves or that leaves its store, a missing source, a source folder that cannot
// be listed, a file in the way of a folder, a link in the way) is found by plan(), before
// anything is written; a failure while copying stops the transfer and leaves what was copied
// so far. Copied files keep the source's permissions and modification time, so that
// skip_unmodified_files (same size and modification time, to the second) knows them again.
//
// Thread contract: plan(), execute() and run() block and may be called on any thread, one
// at a time; the progress callback is called on that thread. The locations are shared,
// read-only. `stop` may be set from any thread.
class FileTransferJob {
public:
    using Locations = std::vector<std::shared_ptr<const TransferLocation>>;
    using ProgressCallback = std::function<void(const FileTransferProgress&)>;

    FileTransferJob(korvanecore::FileTransferDef def, Locations locations);

    // plan(), then execute() when the plan was accepted.
    FileTransferOutcome run(const ProgressCallback& progress = {}, const std::atomic<bool>* stop = nullptr);

    // Finds every refusal and every file the transfer would replace; writes nothing. True when
    // the transfer may go on; otherwise outcome() says why. `stop` ends the listing early.
    bool plan(const std::atomic<bool>* stop = nullptr);
    // The existing files (local paths) that the planned transfer would replace, in order.
    const QStringList& files_to_replace() const { return _files_to_replace; }
    // Copies what plan() found. `stop`, when set, ends the transfer at the next chunk: the file
    // being written is discarded, the files before it stay, and the outcome counts them.
    FileTransferOutcome execute(const ProgressCallback& progress = {}, const std::atomic<bool>* stop = nullptr);
    // The outcome so far: a refused plan's, or a planned transfer's target folder and counts.
    const FileTransferOutcome& outcome() const { return _outcome; }
    // Ends a planned transfer without writing anything: the user kept the files it would replace.
    FileTransferOutcome cancel();
    // Ends a planned transfer without writing anything: it was stopped before its copy began.
    FileTransferOutcome stop_before_copying();

    // Lists one folder: the names of its entries ("." and ".." left out), or why it cannot be
    // listed (a folder the process may not read, one that went away).
    static std::optional<QString> list_folder(const QString& folder, QStringList& names);

    // Where `path` goes under the target folder: its part after `path_to_cut` (a trailing "/"
    // of either ignored), or its last name when it does not lie under `path_to_cut`; the whole
    // path, less a leading "/", when there is nothing to cut. Absent when nothing is left or a
    // "." or ".." component would be.
    static std::optional<QString> relative_part(const QString& path, const std::optional<QString>& path_to_cut);

    // "0 B", "512 B", "1.5 KB", "3.2 MB", "1.1 GB" (powers of 1024).
    static QString format_size(qint64 bytes);

private:
    struct Entry {
        QString source;
        QString target;
        bool is_dir = false;
        qint64 size = 0;
        QDateTime modified;
    };
    // A refusal or failure: the message names the path, the details give the cause.
    struct Failure {
        QString message;
        std::optional<QString> details;
    };

    static Failure link_in_the_way(const QString& path);
    std::optional<Failure> _plan();
    std::optional<Failure> _plan_source(const TransferLocation& location, const QString& path);
    std::optional<Failure> _plan_entry(const QFileInfo& item, const QString& target);
    std::optional<Failure> _plan_folder(const QString& folder, const QString& target, const QString& requested);
    std::optional<Failure> _execute(const ProgressCallback& progress);
    std::optional<Failure> _copy_file(const Entry& entry, FileTransferProgress& state, const ProgressCallback& progress);
    // The step's failure, or the exception it threw as one.
    static std::optional<Failure> _guarded(const std::function<std::optional<Failure>()>& step);
    void _fail(const Failure& failure);
    bool _stopped() const { return _stop && _stop->load(); }
    const TransferLocation* _location_for(const korvanecore::ConnConf& conf, const korvanecore::CloudNode* node) const;

    korvanecore::FileTransferDef _def;
    Locations _locations;
    std::vector<Entry> _entries;
    QStringList _files_to_replace;
    FileTransferOutcome _outcome;
    bool _planned = false;
    bool _stop_seen = false;
    const std::atomic<bool>* _stop = nullptr;
};
