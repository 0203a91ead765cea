// FileTransferJob's copy: execute() on folder descriptors, from the plan to the outcome.

#include "app/file_transfer_job.h"
#include "app/file_write_batch.h"
#include "app/part_file_sweep.h"
#include "frame/regular_file.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 CHUNK_SIZE = 1 << 20;
// A large file's data is handed to the disk while it is written, so that flushing it before its
// rename waits for little.
constexpr qint64 WRITE_BEHIND = 8 << 20;
// How a source file found with O_PATH is opened for reading.
constexpr int OPEN_FOUND = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// The outcome names this many files not copied at most.
constexpr int NOT_COPIED_NAMES_SHOWN = 5;

// Errors of copy_file_range that say only that it cannot copy between these two files.
bool range_copy_unsupported(int code)
{
    return code == EXDEV || code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == EBADF || code == EPERM;
}

// Errors that come from the side written to.
bool write_error(int code)
{
    return code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS;
}

// A temporary file that is removed unless it was handed on.
class TemporaryFile {
public:
    TemporaryFile(int folder, QByteArray name) : _folder(folder), _name(std::move(name)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (!_name.isEmpty())
            ::unlinkat(_folder, _name.constData(), 0);
    }
    QByteArray release() { return std::exchange(_name, QByteArray()); }

private:
    int _folder;
    QByteArray _name;
};

}  // namespace

// One run of execute(): the open folders on both sides, the files waiting to be placed and the
// progress so far.
class FileTransferJob::Copy {
public:
    Copy(FileTransferJob& job, const ProgressCallback& progress)
        : _job(job),
          _progress(progress),
          _target(job._target.path, job._target.folder, job._target.follows_links),
          _sources(job._roots.size())
    {
        for (const Entry& entry : job._entries) {
            if (!entry.is_dir) {
                ++_state.files_total;
                _state.bytes_total += entry.size;
            }
        }
    }

    // Copies the entries in the order of the plan; ends at the first failure or at a stop.
    std::optional<Failure> run()
    {
        _report_progress();
        for (const Entry& entry : _job._entries) {
            if (_job._stopped()) {
                _job._stop_seen = true;
                return std::nullopt;
            }
            if (auto failure = entry.is_dir ? _folder(entry) : _file(entry))
                return failure;
            if (_job._stop_seen)
                return std::nullopt;
        }
        return std::nullopt;
    }

    // Places the files written completely; after an early end, removes the folders that were
    // made and stayed empty.
    std::optional<Failure> finish(bool ended_early)
    {
        auto failure = _place();
        if (ended_early || failure)
            _target.remove_empty_made(_job._empty_folders);
        return failure;
    }

private:
    // The identity a target folder was planned with, when it existed.
    std::optional<FileIdentity> _target_planned(const QString& relative) const
    {
        const auto found = _job._target_folders.constFind(relative);
        return found == _job._target_folders.cend() ? std::nullopt : std::optional<FileIdentity>(*found);
    }

    static Failure _target_refusal(const FolderChain::Error& error)
    {
        if (error.kind == FolderChain::Error::Kind::LINK)
            return link_in_the_way(error.path);
        return {QStringLiteral("Cannot copy into %1").arg(error.path), FolderChain::reason(error)};
    }

    static Failure _source_refusal(FolderChain::Error::Kind kind, const QString& path, int code)
    {
        switch (kind) {
        case FolderChain::Error::Kind::LINK:
            return {QStringLiteral("Could not read %1: it is a link").arg(path),
                    "It was none when the transfer was planned; a transfer never reads through a link"};
        case FolderChain::Error::Kind::REPLACED:
            return {QStringLiteral("Could not read %1: it was replaced since the transfer was planned").arg(path),
                    "Nothing was read from it"};
        case FolderChain::Error::Kind::NOT_FOLDER:
            return {QStringLiteral("Could not read %1").arg(path), "It is not a folder"};
        case FolderChain::Error::Kind::SYSTEM:
            break;
        }
        return {QStringLiteral("Could not read %1").arg(path), TransferFailure::system_error(code)};
    }

    void _report_progress()
    {
        if (_progress)
            _progress(_state);
    }

    std::optional<Failure> _folder(const Entry& entry)
    {
        const auto reached = _target.reach(entry.target_relative, true, _planned_target);
        if (const auto* error = std::get_if<FolderChain::Error>(&reached))
            return _target_refusal(*error);
        return std::nullopt;
    }

    std::optional<Failure> _file(const Entry& entry)
    {
        _state.current_path = entry.target;
        const auto [folder_relative, name] = _split_last(entry.target_relative);
        const auto reached = _target.reach(folder_relative, true, _planned_target);
        if (const auto* error = std::get_if<FolderChain::Error>(&reached))
            return _target_refusal(*error);
        const FolderChain::Folder folder = std::get<FolderChain::Folder>(reached);
        const QByteArray encoded = QFile::encodeName(name);
        // What a killed transfer left in a folder written into goes the first time this one writes there.
        if (!_swept.contains(folder_relative)) {
            _swept.insert(folder_relative);
            PartFileSweep::sweep(folder->get());
        }

        if (_job._def.skip_unmodified_files && _unmodified(folder->get(), encoded, entry)) {
            ++_job._outcome.files_skipped;
            ++_state.files_done;
            _state.bytes_done += entry.size;
            _report_progress();
            return std::nullopt;
        }

        struct stat status {};
        UniqueFd in;
        SourceFound found = SourceFound::PLANNED;
        if (auto failure = _open_source(entry, in, status, found))
            return failure;
        if (found != SourceFound::PLANNED) {
            // Not the file planned: left out and named; the transfer goes on.
            FileTransferOutcome& outcome = _job._outcome;
            outcome.files_not_copied << entry.target;
            (found == SourceFound::NOT_REGULAR ? outcome.sources_not_regular : outcome.sources_changed) << entry.target;
            ++_state.files_done;
            _state.bytes_done += entry.size;
            _report_progress();
            return std::nullopt;
        }
        auto created = FileWriteBatch::create_temporary(folder->get());
        if (!created)
            return Failure{QStringLiteral("Could not write %1").arg(entry.target), TransferFailure::system_error(errno)};
        UniqueFd out = std::move(created->first);
        TemporaryFile temporary(folder->get(), created->second);
        qint64 written = 0;
        if (auto failure = _copy_data(in.get(), out.get(), entry, written))
            return failure;
        if (_job._stop_seen)
            return std::nullopt;  // the file being written is discarded
        ::fchmod(out.get(), status.st_mode & 0777);
        const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT}, status.st_mtim};
        ::futimens(out.get(), times);

        _batch.add({.folder = folder,
                    .fd = std::move(out),
                    .temporary = temporary.release(),
                    .name = encoded,
                    .path = entry.target,
                    .size = written,
                    .replaces = entry.replaces});
        ++_state.files_done;
        _report_progress();
        return _batch.full() ? _place() : std::nullopt;
    }

    // Whether the file of that name in `folder` is the source's unchanged copy (same size and
    // modification time, to the second).
    static bool _unmodified(int folder, const QByteArray& name, const Entry& entry)
    {
        struct stat existing {};
        return ::fstatat(folder, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode) &&
               existing.st_size == entry.size && existing.st_mtim.tv_sec == entry.modified.toSecsSinceEpoch();
    }

    // What stands where a source file was planned.
    enum class SourceFound { PLANNED, CHANGED, NOT_REGULAR };

    // Finds the entry's source below its source path without following links and without opening
    // it for reading (O_PATH), compares it with the plan, and only when it is the regular file
    // that was planned opens it for reading, through that descriptor. `found` says what stands
    // there; `in` is open only for PLANNED. A failure is one that ends the transfer.
    std::optional<Failure> _open_source(const Entry& entry, UniqueFd& in, struct stat& status, SourceFound& found)
    {
        const Top& top = _job._tops[entry.top];
        const Root& root = _job._roots[top.root];
        const auto [folder_relative, name] = _split_last(_joined(top.relative, entry.source_relative));
        if (!_sources[top.root])
            _sources[top.root] = std::make_unique<FolderChain>(root.path, root.folder, root.follows_links);
        const int which = top.root;
        const auto reached = _sources[which]->reach(folder_relative, false, [this, which](const QString& relative) {
            const auto planned = _job._source_folders.constFind(_source_key(which, relative));
            return planned == _job._source_folders.cend() ? std::nullopt : std::optional<FileIdentity>(*planned);
        });
        if (const auto* error = std::get_if<FolderChain::Error>(&reached))
            return _source_refusal(error->kind, error->path, error->code);
        // On the local disk the source path itself may be the user's link; nothing below it is.
        const int follow = root.follows_links && folder_relative.isEmpty() ? 0 : O_NOFOLLOW;
        const UniqueFd there(::openat(std::get<FolderChain::Folder>(reached)->get(), QFile::encodeName(name).constData(),
                                      O_PATH | O_CLOEXEC | follow));
        if (!there)
            return _source_refusal(FolderChain::Error::Kind::SYSTEM, entry.source, errno);
        if (::fstat(there.get(), &status) != 0)
            return _source_refusal(FolderChain::Error::Kind::SYSTEM, entry.source, errno);
        if (!S_ISREG(status.st_mode)) {
            found = SourceFound::NOT_REGULAR;
            return std::nullopt;
        }
        if (!(FileIdentity::of(status) == entry.identity)) {
            found = SourceFound::CHANGED;
            return std::nullopt;
        }
        // The very file examined, opened for reading through its descriptor (never by its name):
        // its entry in this process's descriptor folder leads to it and nowhere else.
        in.reset(RegularFile::reopen(there.get(), OPEN_FOUND));
        if (!in)
            return _source_refusal(FolderChain::Error::Kind::SYSTEM, entry.source, errno);
        found = SourceFound::PLANNED;
        return std::nullopt;
    }

    // Copies the data of `in` to `out` in chunks, reporting each; a stop ends it between chunks.
    std::optional<Failure> _copy_data(int in, int out, const Entry& entry, qint64& written)
    {
        const auto failed = [&entry](int code) {
            return write_error(code) ? Failure{QStringLiteral("Could not write %1").arg(entry.target), TransferFailure::system_error(code)}
                                     : Failure{QStringLiteral("Could not read %1").arg(entry.source), TransferFailure::system_error(code)};
        };
        qint64 handed_to_disk = 0;
        bool range_copy_here = true;
        for (;;) {
            if (_job._stopped()) {
                _job._stop_seen = true;
                return std::nullopt;
            }
            ssize_t count = 0;
            if (_range_copy && range_copy_here) {
                // In the kernel, without passing the data through this process.
                count = ::copy_file_range(in, nullptr, out, nullptr, CHUNK_SIZE, 0);
                if (count < 0 && written == 0 && range_copy_unsupported(errno)) {
                    _range_copy = false;
                    continue;
                }
                if (count < 0)
                    return failed(errno);
                // Some file systems answer 0 rather than an error: the file is read instead, so
                // that its data is not taken for an empty file.
                if (count == 0 && written == 0) {
                    range_copy_here = false;
                    continue;
                }
            } else {
                if (_buffer.empty())
                    _buffer.resize(CHUNK_SIZE);
                count = ::read(in, _buffer.data(), CHUNK_SIZE);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0)
                    return Failure{QStringLiteral("Could not read %1").arg(entry.source), TransferFailure::system_error(errno)};
                for (ssize_t done = 0; done < count;) {
                    const ssize_t part = ::write(out, _buffer.data() + done, count - done);
                    if (part < 0 && errno == EINTR)
                        continue;
                    if (part < 0)
                        return Failure{QStringLiteral("Could not write %1").arg(entry.target), TransferFailure::system_error(errno)};
                    done += part;
                }
            }
            if (count == 0)
                return std::nullopt;
            written += count;
            _state.bytes_done += count;
            if (written - handed_to_disk >= WRITE_BEHIND) {
                ::sync_file_range(out, handed_to_disk, written - handed_to_disk, SYNC_FILE_RANGE_WRITE);
                handed_to_disk = written;
            }
            _report_progress();
        }
    }

    // Flushes and places the files waiting; counts what was placed and what was not.
    std::optional<Failure> _place()
    {
        if (_batch.empty())
            return std::nullopt;
        FileWriteBatch::Placed placed = _batch.place();
        FileTransferOutcome& outcome = _job._outcome;
        outcome.files_copied += placed.files;
        outcome.bytes_copied += placed.bytes;
        outcome.files_not_copied << placed.taken << placed.changed;
        outcome.files_changed << placed.changed;
        return placed.failure;
    }

    FileTransferJob& _job;
    const ProgressCallback& _progress;
    FileTransferProgress _state;
    FolderChain _target;
    const FolderChain::Expected _planned_target = [this](const QString& relative) { return _target_planned(relative); };
    std::vector<std::unique_ptr<FolderChain>> _sources;  // below each source root, once reached
    QSet<QString> _swept;  // target folders (below the anchor) cleared of old temporary files
    FileWriteBatch _batch{_job._flush};
    bool _range_copy = true;
    std::vector<char> _buffer;
};

FileTransferOutcome FileTransferJob::execute(const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    if (!_planned)
        return _outcome;
    _planned = false;
    _stop = stop;
    std::optional<Failure> failure;
    {
        Copy copy(*this, progress);
        failure = _guarded([&copy] { return copy.run(); });
        const bool ended_early = failure || _stop_seen;
        const auto late = _guarded([&copy, ended_early] { return copy.finish(ended_early); });
        if (!failure)
            failure = late;
    }
    _report_copy(failure);
    return _outcome;
}

QString FileTransferJob::_not_copied_clause() const
{
    const QDir target(_outcome.target_dir);
    // At most NOT_COPIED_NAMES_SHOWN names of `files`, relative to the target folder.
    const auto names = [&target](const QStringList& files) {
        QStringList shown;
        for (const QString& file : files.mid(0, NOT_COPIED_NAMES_SHOWN))
            shown << target.relativeFilePath(file);
        if (files.size() > NOT_COPIED_NAMES_SHOWN)
            shown << QStringLiteral("and %1 more").arg(files.size() - NOT_COPIED_NAMES_SHOWN);
        return shown.join(", ");
    };
    QStringList taken;
    for (const QString& file : _outcome.files_not_copied)
        if (!_outcome.files_changed.contains(file) && !_outcome.sources_changed.contains(file) &&
            !_outcome.sources_not_regular.contains(file))
            taken << file;
    QString clause;
    if (!taken.isEmpty())
        clause += "; not copied, as another file took the name there during the transfer: " + names(taken);
    if (!_outcome.files_changed.isEmpty())
        clause += "; not copied, as the file there changed since the question: " + names(_outcome.files_changed);
    if (!_outcome.sources_changed.isEmpty())
        clause += "; not copied, as the source file changed since the transfer was planned: " +
                  names(_outcome.sources_changed);
    if (!_outcome.sources_not_regular.isEmpty())
        clause += "; not copied, as the source is no longer a regular file: " + names(_outcome.sources_not_regular);
    return clause;
}

void FileTransferJob::_report_copy(const std::optional<Failure>& failure)
{
    FileTransferOutcome& outcome = _outcome;
    const QString copied_of = QStringLiteral("%1 of %2 %3 (%4) copied to %5")
                                  .arg(outcome.files_copied)
                                  .arg(outcome.files_total)
                                  .arg(outcome.files_total == 1 ? "file" : "files", format_size(outcome.bytes_copied),
                                       outcome.target_dir);
    if (_stop_seen) {
        outcome.stopped = true;
        outcome.message = copied_of + " before the transfer was stopped" + _not_copied_clause();
        outcome.details = std::nullopt;
        // Placing what was written before the stop can still fail: that is said too.
        if (failure)
            outcome.message += "; then: " + failure->message +
                               (failure->details ? " (" + *failure->details + ")" : QString());
        return;
    }
    if (failure) {
        _fail(*failure);
        outcome.copied_before_failure = copied_of + " before the transfer failed" + _not_copied_clause();
        return;
    }
    outcome.success = true;
    if (outcome.files_not_copied.isEmpty())
        outcome.message = QStringLiteral("%1 %2 (%3) copied to %4")
                              .arg(outcome.files_copied)
                              .arg(outcome.files_copied == 1 ? "file" : "files", format_size(outcome.bytes_copied),
                                   outcome.target_dir);
    else
        outcome.message = copied_of;
    if (outcome.files_skipped > 0)
        outcome.message += QStringLiteral(", %1 unchanged left alone").arg(outcome.files_skipped);
    if (outcome.entries_skipped > 0)
        outcome.message += QStringLiteral(", %1 links or special files left out").arg(outcome.entries_skipped);
    outcome.message += _not_copied_clause();
}
