#pragma once
// One file transfer carried out on this machine: every source path is copied into the target
// folder, keeping its part after the request's path to cut.

#include "app/file_write_batch.h"
#include "app/folder_chain.h"
#include "app/transfer_failure.h"
#include "app/transfer_location.h"
#include "host_interfaces/korvanecore/transfer_hub.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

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
    // A transfer that failed once its copy had begun: what it copied before ("1 of 3 files (6 B)
    // copied to /data before the transfer failed").
    std::optional<QString> copied_before_failure;
    // Files not copied because another file took their name during the transfer, because the
    // file the user agreed to replace changed since, or because their source is no longer the
    // file that was planned (local paths of the files left as they are in the target folder).
    QStringList files_not_copied;
    QStringList files_changed;  // those of files_not_copied that changed since the question
    // Those of files_not_copied whose source is another file than the one planned (the target
    // path each would have had).
    QStringList sources_changed;
    // Those of files_not_copied whose source is no longer a regular file (a FIFO, a device, a
    // link or a folder in its place): it was not opened.
    QStringList sources_not_regular;
    int files_copied = 0;
    int files_total = 0;      // files planned
    int files_skipped = 0;    // unmodified files left alone (skip_unmodified_files)
    int entries_skipped = 0;  // links and special files inside copied folders, left out
    qint64 bytes_copied = 0;
    QString target_dir;       // the target folder on this machine, once located
    QString target_dir_path;  // the target folder as the request names it
};

// Never loses data: each file is written to a temporary name in its target folder and renamed
// to its name only once its data is on disk; a file is never copied onto itself nor a folder
// into itself; nothing is written through a link inside the target folder; every refusal
// that can be known beforehand (a path no location serves or that leaves its store, a missing
// source, a source entry that cannot be listed or examined, a file in the way of a folder, a
// link in the way) is found by plan(), before anything is written. Copied files keep the
// source's permissions and modification time, so that skip_unmodified_files (same size and
// modification time, to the second) knows them again.
//
// Confined, whatever changes meanwhile: each side's store is anchored once, at the first look
// (the node's folder, a bucket, the user's local folder, held open), and the plan and the copy
// reach every target and source from there, one folder descriptor at a time, without following
// links; no path is opened from a string. The folders on the way that existed must still be the
// ones planned. A file is created with O_EXCL in its folder's descriptor and renamed there; a
// name the plan found free is never replaced (another file that took it meanwhile is left as
// it is and named in the outcome), and a file is replaced only if it is still the version the
// plan found (the user agreed to replace that one, FileVersion): a file saved there since is
// left as it is and named. Each source folder on the way must be the one planned (device, inode,
// kind): a step that turned into a link, or was replaced, ends the transfer naming it. Each
// source file is found without being opened for reading (O_PATH), compared with the plan (a
// regular file of the planned identity) and only then opened for reading through that
// descriptor: anything else in its place (another file, a FIFO, a device, a link) is never
// opened, and is named in the outcome as not copied. A request that brings a folder of its own
// (quick upload's) has its sources in it reached through that folder's descriptor, never by its
// path. Paths of any length are planned and copied alike. A transfer that fails
// or is stopped keeps the files it copied, says how many, and removes the folders it made that
// stayed empty.
//
// Thread contract: plan(), execute() and run() block and may be called on any thread, one
// at a time; the progress callback is called on that thread. The locations are shared,
// read-only. `stop` may be set from any thread.
class FileTransferJob {
public:
    using Locations = std::vector<std::shared_ptr<const TransferLocation>>;
    using ProgressCallback = std::function<void(const FileTransferProgress&)>;

    // `flush`: how the copy flushes a file system before it places a batch of files.
    FileTransferJob(korvanecore::FileTransferDef def, Locations locations, FileWriteBatch::Flush flush = ::syncfs);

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

    // Where `path` goes under the target folder: its part after `path_to_cut` (a trailing "/"
    // of either ignored), or its last name when it does not lie under `path_to_cut`; the whole
    // path, less a leading "/", when there is nothing to cut. Absent when nothing is left or a
    // "." or ".." component would be.
    static std::optional<QString> relative_part(const QString& path, const std::optional<QString>& path_to_cut);

    // "0 B", "512 B", "1.5 KB", "3.2 MB", "1.1 GB" (powers of 1024).
    static QString format_size(qint64 bytes);

private:
    using Failure = TransferFailure;
    class Copy;

    // Where a store begins, held open since the first look.
    struct Root {
        FolderChain::Folder folder;
        QString path;
        bool follows_links = false;  // its first step below may be the user's own link
    };
    // A source path: below which root, and where.
    struct Top {
        int root = 0;
        QString relative;  // below the root ("" for the root itself)
    };
    struct Entry {
        QString source;  // local paths, for messages
        QString target;
        int top = 0;              // the source path it comes from (_tops)
        QString source_relative;  // below that source path ("" for the path itself)
        QString target_relative;  // below the target root
        bool is_dir = false;
        qint64 size = 0;
        QDateTime modified;
        FileIdentity identity;                 // of the source
        std::optional<FileVersion> replaces;  // the file of its name there, to be replaced
    };

    static Failure link_in_the_way(const QString& path);
    // `folder`/`name`, either of which may be empty.
    static QString _joined(const QString& folder, const QString& name);
    // The folder part and the name of a relative path.
    static std::pair<QString, QString> _split_last(const QString& relative);
    std::optional<Failure> _plan();
    std::optional<Failure> _plan_target(const AnchoredPath& target);
    std::optional<Failure> _plan_source(const TransferLocation& location, const QString& path);
    // The source path's folder: its root (shared with the paths below the same root) and the
    // folders from there, recorded as planned; the status of the source path itself.
    std::optional<Failure> _plan_top(const AnchoredPath& anchored, const QString& refused, Top& top,
                                     struct stat& status);
    // Whether the entry `relative` below the target root exists (`status` then says what it is).
    std::optional<Failure> _examine_target(const QString& relative, const QString& path, bool& exists,
                                           struct stat& status);
    std::optional<Failure> _plan_entry(Entry entry);
    std::optional<Failure> _plan_folder(int fd, const Entry& folder, const QString& requested);
    // The names in the open folder `fd` ("." and ".." left out), or why it cannot be listed.
    static std::optional<QString> _list_folder(int fd, QStringList& names);
    // The key of a source folder below a root, in _source_folders.
    static QString _source_key(int root, const QString& relative) { return QString::number(root) + ':' + relative; }
    // `folder` and every folder above it, into _target_above.
    void _note_folders_above(int folder);
    // The outcome's message once the copy has ended (after a failure when there is one).
    void _report_copy(const std::optional<Failure>& failure);
    // "; not copied, as another file took the name ...: a.csv", "; not copied, as the file
    // there changed since the question: b.csv" and the like for the sources not copied, for
    // the files not copied; empty otherwise.
    QString _not_copied_clause() const;
    // The source path anchored: below the request's own folder through its descriptor, else by
    // the location.
    Anchored _anchor_source(const TransferLocation& location, const QString& path) const;
    // The step's failure, or the exception it threw as one.
    static std::optional<Failure> _guarded(const std::function<std::optional<Failure>()>& step);
    void _fail(const Failure& failure);
    bool _stopped() const { return _stop && _stop->load(); }
    const TransferLocation* _location_for(const korvanecore::ConnConf& conf, const korvanecore::CloudNode* node) const;

    korvanecore::FileTransferDef _def;
    Locations _locations;
    FileWriteBatch::Flush _flush;
    Root _target;                    // the target's root
    QString _target_relative;        // the target folder below it
    QHash<QString, FileIdentity> _target_folders;  // below the root, those on the way that existed
    std::vector<FileIdentity> _target_above;        // the target folder and every folder above it
    std::unique_ptr<FolderChain> _target_chain;     // the plan's look at the target
    std::vector<Root> _roots;        // of the sources
    std::vector<std::unique_ptr<FolderChain>> _source_chains;  // the plan's look at each root
    QHash<QString, FileIdentity> _source_folders;  // each source folder as planned (_source_key)
    std::vector<Top> _tops;          // each source path, as planned
    std::vector<Entry> _entries;     // in the order of the plan: a folder before what it holds
    QSet<QString> _empty_folders;    // target_relative of the folders copied with nothing in them
    QStringList _files_to_replace;
    FileTransferOutcome _outcome;
    bool _planned = false;
    bool _stop_seen = false;
    const std::atomic<bool>* _stop = nullptr;
};
