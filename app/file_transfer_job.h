#pragma once
// One file transfer carried out on this machine: every source path is copied into the target
// folder, keeping its part after the request's path to cut.

#include "app/transfer_location.h"
#include "host_interfaces/korvanecore/transfer_hub.h"

#include <QDateTime>
#include <QString>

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
    QString message;                 // one line: what was copied, or what failed, naming the path
    std::optional<QString> details;  // the cause of a failure
    int files_copied = 0;
    int files_skipped = 0;    // unmodified files left alone (skip_unmodified_files)
    int entries_skipped = 0;  // links and special files inside copied folders, left out
    qint64 bytes_copied = 0;
    QString target_dir;  // the target folder on this machine, once located
};

// Never loses data: each file is written to a temporary name in its target folder and renamed
// over the target only once complete; a file is never copied onto itself nor a folder into
// itself; every refusal (a path no location serves or that leaves its store, a missing source,
// a file in the way of a folder) is found before anything is written; a failure while copying
// stops the transfer and leaves what was copied so far. Copied files keep the source's
// permissions and modification time, so that skip_unmodified_files (same size and
// modification time, to the second) knows them again.
//
// Thread contract: run() blocks and may be called on any thread; the progress callback is
// called on that thread. The locations are shared, read-only.
class FileTransferJob {
public:
    using Locations = std::vector<std::shared_ptr<const TransferLocation>>;
    using ProgressCallback = std::function<void(const FileTransferProgress&)>;

    FileTransferJob(korvanecore::FileTransferDef def, Locations locations);

    // `stop`, when given and set (from any thread), ends the transfer at the next chunk; the
    // file being written is discarded.
    FileTransferOutcome run(const ProgressCallback& progress = {}, const std::atomic<bool>* stop = nullptr);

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

    std::optional<Failure> _plan(FileTransferOutcome& outcome);
    std::optional<Failure> _plan_source(const TransferLocation& location, const QString& path,
                                        FileTransferOutcome& outcome);
    std::optional<Failure> _execute(FileTransferOutcome& outcome, const ProgressCallback& progress);
    std::optional<Failure> _copy_file(const Entry& entry, FileTransferProgress& state, FileTransferOutcome& outcome,
                                      const ProgressCallback& progress);
    bool _stopped() const { return _stop && _stop->load(); }
    const TransferLocation* _location_for(const korvanecore::ConnConf& conf, const korvanecore::CloudNode* node) const;

    korvanecore::FileTransferDef _def;
    Locations _locations;
    std::vector<Entry> _entries;
    const std::atomic<bool>* _stop = nullptr;
};
