/*
 * Plans a copy between two locations and provides the job's entry points around it. `plan()`
 * clears the previous run's state and, under `_guarded`, checks the definition, finds a location
 * serving the target, anchors the target folder and records the identity of each existing folder
 * on the way and above it. It then anchors each source path, records the folders it passes and
 * lists folders depth first into `_entries`, refusing links in the way and any copy of a thing
 * onto or into itself. A successful plan sets `_planned`, which `execute()` requires and clears.
 * `cancel()` and `stop_before_copying()` end a plan without copying; `run()` chains `plan()` and
 * `execute()`.
 */
#include "app/file_transfer_job.h"

#include "app/unique_fd.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <exception>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

using korvanecore::CloudNode;
using korvanecore::ConnConf;
using korvanecore::FileTransferDef;
using korvanecore::LocalFileConnConf;
using korvanecore::NodeFileConnConf;
using korvanecore::S3ConnConf;

namespace {

// Why no location serves a source ("from") or target ("to").
QString unserved(const ConnConf& conf, const CloudNode* node, const QString& side)
{
    // The configuration's dynamic type picks the message; S3 and node-file sources or targets
    // without a cloud node are told that the node is missing rather than that it is not on this
    // machine.
    if (dynamic_cast<const S3ConnConf*>(&conf)) {
        if (!node)
            return QStringLiteral("The transfer names no cloud node for the S3 keys it copies %1").arg(side);
        return QStringLiteral("Transfers %1 S3 on the cloud node %2 are not supported: only the local test node's "
                              "buckets are on this machine")
            .arg(side, node->name);
    }
    if (dynamic_cast<const NodeFileConnConf*>(&conf)) {
        if (!node)
            return QStringLiteral("The transfer names no cloud node for the node files it copies %1").arg(side);
        return QStringLiteral("Transfers %1 the cloud node %2 are not supported: only the local test node's files "
                              "are on this machine")
            .arg(side, node->name);
    }
    // Any other configuration is named by its `class_name()`.
    return QStringLiteral("Transfers %1 %2 are not supported").arg(side, conf.class_name());
}

// Whether an existing target counts as the same file (skip_unmodified_files): same size and
// modification time, to the second.
bool unmodified(qint64 size, const QDateTime& modified, const struct stat& existing)
{
    // Only whole seconds are compared: a source modified at 10.400 s and a target at 10.900 s
    // count as the same file. A folder, link or special file never matches because S_ISREG is
    // required.
    return S_ISREG(existing.st_mode) && existing.st_size == size && existing.st_mtim.tv_sec == modified.toSecsSinceEpoch();
}

QDateTime modified_of(const struct stat& status)
{
    // The nanoseconds are truncated to milliseconds: tv_sec 100 with tv_nsec 2,999,999 gives
    // 100002 ms.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(status.st_mtim.tv_sec) * 1000 +
                                          status.st_mtim.tv_nsec / 1000000);
}

}  // namespace

// One slash goes between the two only when both are non-empty: ("", "a") gives "a", ("a", "")
// gives "a", and ("a", "b") gives "a/b".
QString FileTransferJob::_joined(const QString& folder, const QString& name)
{
    if (folder.isEmpty() || name.isEmpty())
        return folder + name;
    return folder + '/' + name;
}

// With no slash, lastIndexOf gives -1, so the folder is empty and mid(0) is the whole string: "f"
// splits into ("", "f"), "x/y/z" into ("x/y", "z"), and "x/" into ("x", "").
std::pair<QString, QString> FileTransferJob::_split_last(const QString& relative)
{
    const int slash = relative.lastIndexOf('/');
    return {slash < 0 ? QString() : relative.left(slash), relative.mid(slash + 1)};
}

FileTransferJob::Failure FileTransferJob::link_in_the_way(const QString& path)
{
    return Failure{QStringLiteral("Cannot copy into %1: it is a link").arg(path),
                   "A transfer never writes through a link; the link and what it points to are left as they are"};
}

FileTransferJob::FileTransferJob(FileTransferDef def, Locations locations, FileWriteBatch::Flush flush)
    : _def(std::move(def)), _locations(std::move(locations)), _flush(flush)
{
}

// Works out where a source path lands below the target folder. Path "/data/in/a/b.txt" with cut
// "/data/in/" trims the cut to "/data/in" and leaves "a/b.txt". A path outside the cut keeps only
// its last part, so the same path with cut "/other" gives "b.txt". Nothing left, or a "." or ".."
// part, gives nullopt, so the result cannot climb above the target folder.
std::optional<QString> FileTransferJob::relative_part(const QString& path, const std::optional<QString>& path_to_cut)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    QString cut = path_to_cut.value_or(QString());
    while (cut.size() > 1 && cut.endsWith('/'))
        cut.chop(1);

    QString rest;
    // After trimming, the cut can end with '/' only when it is exactly "/", which then serves as
    // the prefix as it is. An empty cut keeps the whole path, and "/a/b" still becomes "a/b"
    // because the split drops the empty first part.
    if (cut.isEmpty())
        rest = trimmed;
    else if (const QString prefix = cut.endsWith('/') ? cut : cut + '/'; trimmed.startsWith(prefix))
        rest = trimmed.mid(prefix.size());
    else
        rest = trimmed.mid(trimmed.lastIndexOf('/') + 1);

    const QStringList parts = rest.split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(".") || parts.contains(".."))
        return std::nullopt;
    return parts.join('/');
}

// Sizes below 1024 are whole bytes. Otherwise the value is divided by 1024 until it is below 1024
// or reaches TB, then shown with one decimal: 1536 gives "1.5 KB" and 2^50 gives "1024.0 TB". The
// loop runs at least once, so unit is never -1 when indexing.
QString FileTransferJob::format_size(qint64 bytes)
{
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    if (bytes < 1024)
        return QString::number(bytes) + " B";
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 1) + ' ' + units[unit];
}

// The first location in the given order that serves this configuration and node wins; null entries
// are passed over.
const TransferLocation* FileTransferJob::_location_for(const ConnConf& conf, const CloudNode* node) const
{
    for (const auto& location : _locations)
        if (location && location->serves(conf, node))
            return location.get();
    return nullptr;
}

// If planning fails or is stopped, the outcome as plan() left it is returned and nothing is
// executed.
FileTransferOutcome FileTransferJob::run(const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    if (!plan(stop))
        return _outcome;
    return execute(progress, stop);
}

// Everything from an earlier plan is cleared first, so a job can be planned again. Exceptions from
// `_plan()` become a Failure through `_guarded`.
bool FileTransferJob::plan(const std::atomic<bool>* stop)
{
    _stop = stop;
    _stop_seen = false;
    _entries.clear();
    _tops.clear();
    _roots.clear();
    _source_folders.clear();
    _target = {};
    _target_relative.clear();
    _target_folders.clear();
    _target_above.clear();
    _empty_folders.clear();
    _files_to_replace.clear();
    _outcome = {};
    _outcome.target_dir_path = _def.target_dir_path;
    const auto failure = _guarded([this] { return _plan(); });
    // The copy reaches everything again from the roots; the plan's folders close.
    _target_chain.reset();
    _source_chains.clear();
    if (failure) {
        _fail(*failure);
        return false;
    }
    // `_plan()` returns no failure when it notices a stop, so only this check tells a stopped plan
    // from a complete one. A failure is checked first and wins over a stop.
    if (_stopped()) {
        stop_before_copying();
        return false;
    }
    for (const Entry& entry : _entries)
        if (!entry.is_dir)
            ++_outcome.files_total;
    // `execute()` runs only while this is set and clears it, as do `cancel()` and
    // `stop_before_copying()`, so one plan is copied at most once.
    _planned = true;
    return true;
}

FileTransferOutcome FileTransferJob::stop_before_copying()
{
    _planned = false;
    _outcome.stopped = true;
    _outcome.success = false;
    // If anchoring never got as far as setting target_dir, the target path as written in the
    // definition is named instead.
    _outcome.message = "nothing was copied to " +
                       (_outcome.target_dir.isEmpty() ? _outcome.target_dir_path : _outcome.target_dir);
    return _outcome;
}

FileTransferOutcome FileTransferJob::cancel()
{
    _planned = false;
    _outcome.cancelled = true;
    _outcome.success = false;
    // With three planned replacements this reads "(3 files there would have been replaced)";
    // `_files_to_replace` excludes targets left alone as unmodified.
    _outcome.message = QStringLiteral("nothing was copied to %1 (%2 %3 there would have been replaced)")
                           .arg(_outcome.target_dir)
                           .arg(_files_to_replace.size())
                           .arg(_files_to_replace.size() == 1 ? "file" : "files");
    return _outcome;
}

// No exception leaves a step. A std::exception's what() becomes the details, and anything else
// gives the generic message with no details.
std::optional<FileTransferJob::Failure> FileTransferJob::_guarded(
    const std::function<std::optional<Failure>()>& step)
{
    try {
        return step();
    } catch (const std::exception& e) {
        return Failure{"The transfer failed", QString::fromUtf8(e.what())};
    } catch (...) {
        return Failure{"The transfer failed", std::nullopt};
    }
}

void FileTransferJob::_fail(const Failure& failure)
{
    // Only success, message and details are set; the stopped and cancelled flags are left as they
    // are.
    _outcome.success = false;
    _outcome.message = failure.message;
    _outcome.details = failure.details;
}

std::optional<QString> FileTransferJob::_list_folder(int fd, QStringList& names)
{
    // The stream gets a descriptor of its own; `fd` stays open.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        // errno is saved before close() can change it.
        const int code = errno;
        if (own >= 0)
            ::close(own);
        return TransferFailure::system_error(code);
    }
    int error = 0;
    for (;;) {
        // readdir returns null both at the end and on error; only a non-zero errno set during the
        // call tells an error apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    ::closedir(dir);
    if (error)
        return TransferFailure::system_error(error);
    return std::nullopt;
}

// The target is planned before any source, so `_target_above` and the target chain are complete
// when each source is checked for copying into itself. A stop between source paths ends with no
// failure and leaves the entries planned so far.
std::optional<FileTransferJob::Failure> FileTransferJob::_plan()
{
    if (!_def.source_conn_conf)
        return Failure{"The transfer has no source configuration", std::nullopt};
    if (!_def.target_conn_conf)
        return Failure{"The transfer has no target configuration", std::nullopt};
    if (_def.source_path_list.isEmpty())
        return Failure{"The transfer names nothing to copy", std::nullopt};

    const ConnConf& target_conf = *_def.target_conn_conf;
    const TransferLocation* target = _location_for(target_conf, _def.target_node.get());
    if (!target)
        return Failure{unserved(target_conf, _def.target_node.get(), "to"), std::nullopt};
    // The location answers either with an error text or with an anchored path: a root descriptor,
    // its path and the parts below it.
    const Anchored target_dir = target->anchor(target_conf, _def.target_node, _def.target_dir_path);
    if (const auto* error = std::get_if<QString>(&target_dir))
        return Failure{QStringLiteral("Cannot copy into %1").arg(_def.target_dir_path), *error};
    if (auto failure = _plan_target(std::get<AnchoredPath>(target_dir)))
        return failure;

    const ConnConf& source_conf = *_def.source_conn_conf;
    const TransferLocation* source = _location_for(source_conf, _def.source_node.get());
    if (!source)
        return Failure{unserved(source_conf, _def.source_node.get(), "from"), std::nullopt};
    for (const QString& path : _def.source_path_list) {
        if (_stopped())
            return std::nullopt;
        if (auto failure = _plan_source(*source, path))
            return failure;
    }
    return std::nullopt;
}

// Starting at the anchored root, each part is reached in turn. Each existing folder's identity is
// stored under its relative path and appended to `_target_above`. The first missing part ends the
// walk, because the copy makes the rest: for parts a/b/c with only "a" present, "a" is recorded
// and "a/b" stops the loop.
std::optional<FileTransferJob::Failure> FileTransferJob::_plan_target(const AnchoredPath& target)
{
    _outcome.target_dir = target.path();
    const QString refused = QStringLiteral("Cannot copy into %1").arg(_def.target_dir_path);
    _target = {.folder = target.root, .path = target.root_path, .follows_links = target.follows_links};
    _target_relative = target.parts.join('/');
    _target_chain = std::make_unique<FolderChain>(target.root_path, target.root, target.follows_links);
    // This runs before the loop, so `_target_above` holds the root and its ancestors first, then
    // the folders below the root down to the target.
    _note_folders_above(target.root->get());
    // The folders on the way that exist now are the ones the copy goes through; it makes the rest.
    QString step;
    for (qsizetype i = 0; i < target.parts.size(); ++i) {
        step = _joined(step, target.parts[i]);
        const auto reached = _target_chain->reach(step, false);
        if (const auto* error = std::get_if<FolderChain::Error>(&reached)) {
            if (error->kind == FolderChain::Error::Kind::LINK)
                return link_in_the_way(error->path);
            // A file in the last part is the target itself; a file in an earlier part is named by
            // its path.
            if (error->kind == FolderChain::Error::Kind::NOT_FOLDER)
                return Failure{refused, i + 1 == target.parts.size()
                                            ? QStringLiteral("It is a file, not a folder")
                                            : QStringLiteral("%1 is a file, not a folder").arg(error->path)};
            if (error->code == ENOENT)
                break;
            return Failure{refused, error->path + ": " + FolderChain::reason(*error)};
        }
        struct stat info {};
        if (::fstat(std::get<FolderChain::Folder>(reached)->get(), &info) != 0)
            return Failure{refused, _target_chain->path_of(step) + ": " + TransferFailure::system_error(errno)};
        _target_folders.insert(step, FileIdentity::of(info));
        _target_above.push_back(FileIdentity::of(info));
    }
    return std::nullopt;
}

// Climbs through ".." using O_PATH descriptors and records each folder's identity. It stops on
// failure, after 4096 levels, or when ".." is the folder just recorded, which happens only at the
// top. Any source folder found in `_target_above` contains the target.
void FileTransferJob::_note_folders_above(int folder)
{
    struct stat info {};
    if (::fstat(folder, &info) != 0)
        return;
    _target_above.push_back(FileIdentity::of(info));
    UniqueFd up;
    for (int level = 0; level < 4096; ++level) {
        // The first step opens ".." of `folder`, and later steps open it of the last parent.
        // Moving the parent into `up` keeps only the newest descriptor open.
        UniqueFd parent(::openat(up ? up.get() : folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent || ::fstat(parent.get(), &info) != 0 || FileIdentity::of(info) == _target_above.back())
            return;  // the top of the file system
        _target_above.push_back(FileIdentity::of(info));
        up = std::move(parent);
    }
}

// Source paths with the same root_path share one Root and FolderChain by index. Every folder
// between the root and the last part is reached, and its identity is stored under `_source_key`,
// which lets the copy check that it reaches the same folders. The last part is examined into
// `status`; an empty parts list examines the root itself.
std::optional<FileTransferJob::Failure> FileTransferJob::_plan_top(const AnchoredPath& anchored, const QString& refused,
                                                                   Top& top, struct stat& status)
{
    const QString source = anchored.path();
    // Source paths below one root share it: it is opened once for them all.
    top.root = -1;
    // The search does not break. Roots are added only when none matches, so at most one index can
    // match.
    for (size_t i = 0; i < _roots.size(); ++i)
        if (_roots[i].path == anchored.root_path)
            top.root = static_cast<int>(i);
    if (top.root < 0) {
        _roots.push_back({.folder = anchored.root, .path = anchored.root_path, .follows_links = anchored.follows_links});
        _source_chains.push_back(
            std::make_unique<FolderChain>(anchored.root_path, anchored.root, anchored.follows_links));
        top.root = static_cast<int>(_roots.size()) - 1;
    }
    const Root& root = _roots[top.root];
    top.relative = anchored.parts.join('/');
    if (anchored.parts.isEmpty()) {
        if (::fstat(root.folder->get(), &status) != 0)
            return Failure{refused, source + ": " + TransferFailure::system_error(errno)};
        return std::nullopt;
    }
    FolderChain& chain = *_source_chains[top.root];
    QString step;
    int parent = root.folder->get();
    // The loop stops before the last part: for parts x/y/f it reaches "x" and "x/y", leaving
    // `parent` at "x/y". For a single part, `parent` stays the root.
    for (qsizetype i = 0; i + 1 < anchored.parts.size(); ++i) {
        step = _joined(step, anchored.parts[i]);
        const auto reached = chain.reach(step, false);
        if (const auto* error = std::get_if<FolderChain::Error>(&reached)) {
            if (error->kind == FolderChain::Error::Kind::SYSTEM && error->code == ENOENT)
                return Failure{refused, QStringLiteral("%1 does not exist").arg(source)};
            return Failure{refused, error->path + ": " + FolderChain::reason(*error)};
        }
        parent = std::get<FolderChain::Folder>(reached)->get();
        struct stat info {};
        if (::fstat(parent, &info) != 0)
            return Failure{refused, chain.path_of(step) + ": " + TransferFailure::system_error(errno)};
        _source_folders.insert(_source_key(top.root, step), FileIdentity::of(info));
    }
    // On the local disk the path itself may be the user's link; below a store's root no link is.
    const int follow = root.follows_links && anchored.parts.size() == 1 ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(parent, QFile::encodeName(anchored.parts.last()).constData(), &status, follow) != 0) {
        if (errno == ENOENT)
            return Failure{refused, QStringLiteral("%1 does not exist").arg(source)};
        return Failure{refused, source + ": " + TransferFailure::system_error(errno)};
    }
    // Without following, fstatat reports a link as the link itself, so it is refused here instead
    // of being examined through.
    if (S_ISLNK(status.st_mode))
        return Failure{refused, QStringLiteral("%1 is a link: a transfer never reads through a link").arg(source)};
    return std::nullopt;
}

// Refuses anything that is neither a regular file nor a folder, a target the relative part cannot
// place, a link in the way, and a copy onto or into itself. Only then does it add the entry, and
// for a folder reopen and list it.
std::optional<FileTransferJob::Failure> FileTransferJob::_plan_source(const TransferLocation& location,
                                                                      const QString& path)
{
    const QString refused = QStringLiteral("Cannot copy %1").arg(path);
    const Anchored anchored = _anchor_source(location, path);
    if (const auto* error = std::get_if<QString>(&anchored))
        return Failure{refused, *error};
    const AnchoredPath& source = std::get<AnchoredPath>(anchored);
    Top top;
    struct stat status {};
    if (auto failure = _plan_top(source, refused, top, status))
        return failure;
    const bool is_dir = S_ISDIR(status.st_mode);
    if (!is_dir && !S_ISREG(status.st_mode))
        return Failure{refused, QStringLiteral("%1 is neither a file nor a folder").arg(source.path())};
    const auto relative = relative_part(path, _def.source_path_to_cut);
    if (!relative)
        return Failure{refused, QStringLiteral("Its place under the target folder cannot be worked out from the "
                                               "path to cut \"%1\"")
                                    .arg(_def.source_path_to_cut.value_or(QString()))};
    // With target_dir "/t", source "/data/in/a" and cut "/data/in", the target is "/t/a", and its
    // relative path is "a" joined below the target's own parts.
    const QString target = _outcome.target_dir + '/' + *relative;
    const QString target_relative = _joined(_target_relative, *relative);
    const FileIdentity identity = FileIdentity::of(status);

    // Every folder between the target folder and the new entry is written into: none may be a
    // link, and none the source folder itself.
    const QStringList between = relative->split('/');
    QString step = _target_relative;
    // Only folders between the target folder and the entry are visited (i + 1 < size). A missing
    // one ends the walk, since nothing deeper can exist.
    for (qsizetype i = 0; i + 1 < between.size(); ++i) {
        step = _joined(step, between[i]);
        const auto reached = _target_chain->reach(step, false);
        if (const auto* error = std::get_if<FolderChain::Error>(&reached)) {
            if (error->kind == FolderChain::Error::Kind::LINK)
                return link_in_the_way(error->path);
            break;  // missing, or refused when the copy makes it
        }
        struct stat info {};
        // If the source folder is one of these, it would be copied into its own copy.
        if (is_dir && ::fstat(std::get<FolderChain::Folder>(reached)->get(), &info) == 0 &&
            FileIdentity::of(info) == identity)
            return Failure{QStringLiteral("Cannot copy the folder %1 into itself").arg(path),
                           "The target " + target + " lies inside it"};
    }
    bool exists = false;
    struct stat there {};
    if (auto failure = _examine_target(target_relative, target, exists, there))
        return failure;
    // An existing target with the source's identity is the source itself, reached by another path.
    if (exists && FileIdentity::of(there) == identity)
        return Failure{QStringLiteral("Cannot copy %1 onto itself").arg(path), "The target is the source: " + target};
    // If the source folder is the target folder or one of its ancestors, the target lies inside
    // it.
    if (is_dir && std::find(_target_above.cbegin(), _target_above.cend(), identity) != _target_above.cend())
        return Failure{QStringLiteral("Cannot copy the folder %1 into itself").arg(path),
                       "The target " + target + " lies inside it"};

    // The top is stored only after every check, so the entry's index size() - 1 points at it.
    _tops.push_back(top);
    // The top folder's own identity is recorded so the copy can check it when reaching the files
    // below it.
    if (is_dir)
        _source_folders.insert(_source_key(top.root, top.relative), identity);
    const Entry entry{.source = source.path(),
                      .target = target,
                      .top = static_cast<int>(_tops.size()) - 1,
                      .target_relative = target_relative,
                      .is_dir = is_dir,
                      .size = is_dir ? 0 : static_cast<qint64>(status.st_size),
                      .modified = modified_of(status),
                      .identity = identity};
    if (auto failure = _plan_entry(entry))
        return failure;
    if (!is_dir)
        return std::nullopt;
    // The folder is opened again to be listed: "." on the root when the top is the root itself,
    // otherwise its name inside the parent folder reached through the chain.
    const QString unreadable = QStringLiteral("Cannot copy %1: the folder %2 cannot be read").arg(path, entry.source);
    const auto [parent_relative, name] = _split_last(top.relative);
    int parent = _roots[top.root].folder->get();
    if (!top.relative.isEmpty() && !parent_relative.isEmpty()) {
        const auto reached = _source_chains[top.root]->reach(parent_relative, false);
        if (const auto* error = std::get_if<FolderChain::Error>(&reached))
            return Failure{unreadable, FolderChain::reason(*error)};
        parent = std::get<FolderChain::Folder>(reached)->get();
    }
    // Following a link is allowed under the same rule as in `_plan_top`: only at a root that
    // follows links, and only for the name directly below it.
    const int follow = _roots[top.root].follows_links && parent_relative.isEmpty() ? 0 : O_NOFOLLOW;
    UniqueFd folder(::openat(parent, top.relative.isEmpty() ? "." : QFile::encodeName(name).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow));
    if (!folder)
        return Failure{unreadable, TransferFailure::system_error(errno)};
    // The opened folder must be the one examined in `_plan_top`; one replaced between the two
    // calls is refused rather than listed.
    if (::fstat(folder.get(), &status) != 0 || !(FileIdentity::of(status) == identity))
        return Failure{unreadable, "It changed while the transfer was being planned"};
    return _plan_folder(folder.get(), entry, path);
}

// When the definition has a temporary folder and the source is local, a path inside it (after
// cleanPath) is anchored at a duplicate of that folder's descriptor, with the rest as parts: root
// "/r" and path "/r/a/b" give parts a and b. "/r" itself fails the "/r/" test and goes to the
// location.
Anchored FileTransferJob::_anchor_source(const TransferLocation& location, const QString& path) const
{
    const korvanecore::TransferFolder* own = _def.temporary_folder.get();
    if (own && dynamic_cast<const LocalFileConnConf*>(_def.source_conn_conf.get())) {
        const QString root = QDir::cleanPath(own->path());
        const QString located = QDir::cleanPath(path);
        if (located.startsWith(root + '/')) {
            // The duplicate belongs to the anchored root; the temporary folder's own descriptor
            // stays open.
            UniqueFd folder(::fcntl(own->descriptor(), F_DUPFD_CLOEXEC, 0));
            if (!folder)
                return QStringLiteral("%1: %2").arg(root, TransferFailure::system_error(errno));
            return AnchoredPath{.root = std::make_shared<const UniqueFd>(std::move(folder)),
                                .root_path = root,
                                .parts = located.mid(root.size() + 1).split('/', Qt::SkipEmptyParts)};
        }
    }
    return location.anchor(*_def.source_conn_conf, _def.source_node, path);
}

// Reports whether something stands at the relative path, without following a link there. A missing
// parent folder means nothing is there yet, and a link on the way is refused.
std::optional<FileTransferJob::Failure> FileTransferJob::_examine_target(const QString& relative, const QString& path,
                                                                         bool& exists, struct stat& status)
{
    exists = false;
    const auto [folder, name] = _split_last(relative);
    const auto reached = _target_chain->reach(folder, false);
    if (const auto* error = std::get_if<FolderChain::Error>(&reached)) {
        if (error->kind == FolderChain::Error::Kind::SYSTEM && error->code == ENOENT)
            return std::nullopt;  // made by the copy
        if (error->kind == FolderChain::Error::Kind::LINK)
            return link_in_the_way(error->path);
        return Failure{QStringLiteral("Cannot copy into %1").arg(error->path), FolderChain::reason(*error)};
    }
    if (::fstatat(std::get<FolderChain::Folder>(reached)->get(), QFile::encodeName(name).constData(), &status,
                  AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
        return std::nullopt;
    }
    if (errno == ENOENT)
        return std::nullopt;
    return Failure{QStringLiteral("Cannot copy into %1").arg(path), TransferFailure::system_error(errno)};
}

// Refuses a link at the target and a file where a folder is, or the reverse. An existing file is
// recorded for replacement together with its version, which the copy can check, unless it is left
// alone as unmodified.
std::optional<FileTransferJob::Failure> FileTransferJob::_plan_entry(Entry entry)
{
    bool exists = false;
    struct stat existing {};
    if (auto failure = _examine_target(entry.target_relative, entry.target, exists, existing))
        return failure;
    if (exists && S_ISLNK(existing.st_mode))
        return link_in_the_way(entry.target);
    if (!entry.is_dir && exists && S_ISDIR(existing.st_mode))
        return Failure{QStringLiteral("Cannot replace the folder %1 with a file").arg(entry.target), std::nullopt};
    if (entry.is_dir && exists && !S_ISDIR(existing.st_mode))
        return Failure{QStringLiteral("Cannot replace the file %1 with a folder").arg(entry.target), std::nullopt};
    // With skip_unmodified_files, an unchanged target is neither counted nor given `replaces`; the
    // copy's own `_unmodified` test then skips it.
    if (!entry.is_dir && exists && !(_def.skip_unmodified_files && unmodified(entry.size, entry.modified, existing))) {
        _files_to_replace << entry.target;
        entry.replaces = FileVersion::of(existing);
    }
    _entries.push_back(std::move(entry));
    return std::nullopt;
}

// Depth first: each folder's entry precedes its contents, so the copy makes a folder before
// writing into it. Links and special files are counted in entries_skipped rather than planned.
std::optional<FileTransferJob::Failure> FileTransferJob::_plan_folder(int fd, const Entry& folder,
                                                                      const QString& requested)
{
    // Everything below the folder, hidden entries included, each examined in the folder's
    // descriptor without following links.
    QStringList names;
    if (const auto error = _list_folder(fd, names))
        return Failure{QStringLiteral("Cannot copy %1: the folder %2 cannot be read").arg(requested, folder.source),
                       error};
    // Sorting gives the entries, and so the copy, a fixed order within each folder.
    names.sort();
    bool holds_any = false;
    for (const QString& name : names) {
        // A stop returns no failure, leaving the entries planned so far; plan() then reports the
        // stop.
        if (_stopped())
            return std::nullopt;
        const QByteArray encoded = QFile::encodeName(name);
        struct stat status {};
        if (::fstatat(fd, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int code = errno;
            // Listed but not searchable: none of its entries can be examined.
            if (code == EACCES)
                return Failure{
                    QStringLiteral("Cannot copy %1: the folder %2 cannot be entered").arg(requested, folder.source),
                    TransferFailure::system_error(code)};
            return Failure{
                QStringLiteral("Cannot copy %1: %2 cannot be examined").arg(requested, folder.source + '/' + name),
                TransferFailure::system_error(code)};
        }
        const bool is_dir = S_ISDIR(status.st_mode);
        if (!is_dir && !S_ISREG(status.st_mode)) {
            // Such an entry does not count as content for holds_any, so a folder holding only
            // links is recorded as empty.
            ++_outcome.entries_skipped;  // a link or a special file
            continue;
        }
        holds_any = true;
        const Entry item{.source = folder.source + '/' + name,
                         .target = folder.target + '/' + name,
                         .top = folder.top,
                         .source_relative = _joined(folder.source_relative, name),
                         .target_relative = _joined(folder.target_relative, name),
                         .is_dir = is_dir,
                         .size = is_dir ? 0 : static_cast<qint64>(status.st_size),
                         .modified = modified_of(status),
                         .identity = FileIdentity::of(status)};
        if (auto failure = _plan_entry(item))
            return failure;
        if (!is_dir)
            continue;
        const QString unreadable =
            QStringLiteral("Cannot copy %1: the folder %2 cannot be read").arg(requested, item.source);
        // O_NOFOLLOW and the identity check refuse a folder replaced by a link or by another
        // folder after it was examined.
        UniqueFd child(::openat(fd, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child)
            return Failure{unreadable, TransferFailure::system_error(errno)};
        if (::fstat(child.get(), &status) != 0 || !(FileIdentity::of(status) == item.identity))
            return Failure{unreadable, "It changed while the transfer was being planned"};
        const Top& top = _tops[item.top];
        // The key joins the top's path with the path below it, so it covers the whole path under
        // the source root.
        _source_folders.insert(_source_key(top.root, _joined(top.relative, item.source_relative)), item.identity);
        if (auto failure = _plan_folder(child.get(), item, requested))
            return failure;
    }
    // Folders with no regular file or subfolder are noted so that a copy ending early can remove
    // the ones it made.
    if (!holds_any)
        _empty_folders << folder.target_relative;
    return std::nullopt;
}
