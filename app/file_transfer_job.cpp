#include "app/file_transfer_job.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include <dirent.h>

using korvanecore::CloudNode;
using korvanecore::ConnConf;
using korvanecore::FileTransferDef;
using korvanecore::NodeFileConnConf;
using korvanecore::S3ConnConf;

namespace {

constexpr qint64 CHUNK_SIZE = 1 << 20;

// Whether `path` is `folder` itself or lies below it (both canonical).
bool inside(const QString& path, const QString& folder)
{
    if (path == folder || folder == "/")
        return true;
    return path.startsWith(folder + '/');
}

// The canonical form of a path that may not exist yet: its deepest existing ancestor made
// canonical, followed by the rest.
QString planned_canonical(const QString& path)
{
    QString existing = QDir::cleanPath(path);
    QStringList rest;
    while (!QFileInfo::exists(existing) && existing != "/" && !existing.isEmpty()) {
        const int slash = existing.lastIndexOf('/');
        rest.prepend(existing.mid(slash + 1));
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = existing;
    for (const QString& part : rest)
        canonical += (canonical.endsWith('/') ? "" : "/") + part;
    return canonical;
}

// Why no location serves a source ("from") or target ("to").
QString unserved(const ConnConf& conf, const CloudNode* node, const QString& side)
{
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
    return QStringLiteral("Transfers %1 %2 are not supported").arg(side, conf.class_name());
}

// Whether an existing target counts as the same file (skip_unmodified_files): same size and
// modification time, to the second.
bool unmodified(qint64 size, const QDateTime& modified, const QFileInfo& existing)
{
    return existing.isFile() && existing.size() == size &&
           existing.lastModified().toSecsSinceEpoch() == modified.toSecsSinceEpoch();
}

}  // namespace

FileTransferJob::Failure FileTransferJob::link_in_the_way(const QString& path)
{
    return Failure{QStringLiteral("Cannot copy into %1: it is a link").arg(path),
                   "A transfer never writes through a link; the link and what it points to are left as they are"};
}

FileTransferJob::FileTransferJob(FileTransferDef def, Locations locations)
    : _def(std::move(def)), _locations(std::move(locations))
{
}

std::optional<QString> FileTransferJob::relative_part(const QString& path, const std::optional<QString>& path_to_cut)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    QString cut = path_to_cut.value_or(QString());
    while (cut.size() > 1 && cut.endsWith('/'))
        cut.chop(1);

    QString rest;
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

const TransferLocation* FileTransferJob::_location_for(const ConnConf& conf, const CloudNode* node) const
{
    for (const auto& location : _locations)
        if (location && location->serves(conf, node))
            return location.get();
    return nullptr;
}

FileTransferOutcome FileTransferJob::run(const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    if (!plan(stop))
        return _outcome;
    return execute(progress, stop);
}

bool FileTransferJob::plan(const std::atomic<bool>* stop)
{
    _stop = stop;
    _stop_seen = false;
    _entries.clear();
    _files_to_replace.clear();
    _outcome = {};
    _outcome.target_dir_path = _def.target_dir_path;
    if (const auto failure = _guarded([this] { return _plan(); })) {
        _fail(*failure);
        return false;
    }
    if (_stopped()) {
        stop_before_copying();
        return false;
    }
    for (const Entry& entry : _entries)
        if (!entry.is_dir)
            ++_outcome.files_total;
    _planned = true;
    return true;
}

FileTransferOutcome FileTransferJob::stop_before_copying()
{
    _planned = false;
    _outcome.stopped = true;
    _outcome.success = false;
    _outcome.message = "nothing was copied to " +
                       (_outcome.target_dir.isEmpty() ? _outcome.target_dir_path : _outcome.target_dir);
    return _outcome;
}

FileTransferOutcome FileTransferJob::cancel()
{
    _planned = false;
    _outcome.cancelled = true;
    _outcome.success = false;
    _outcome.message = QStringLiteral("nothing was copied to %1 (%2 %3 there would have been replaced)")
                           .arg(_outcome.target_dir)
                           .arg(_files_to_replace.size())
                           .arg(_files_to_replace.size() == 1 ? "file" : "files");
    return _outcome;
}

FileTransferOutcome FileTransferJob::execute(const ProgressCallback& progress, const std::atomic<bool>* stop)
{
    if (!_planned)
        return _outcome;
    _planned = false;
    _stop = stop;
    const auto failure = _guarded([this, &progress] { return _execute(progress); });
    FileTransferOutcome& outcome = _outcome;
    const QString copied = QStringLiteral("%1 %2 (%3)")
                               .arg(outcome.files_copied)
                               .arg(outcome.files_copied == 1 ? "file" : "files",
                                    format_size(outcome.bytes_copied));
    if (_stop_seen) {
        outcome.stopped = true;
        outcome.message = QStringLiteral("%1 of %2 %3 (%4) copied to %5 before the transfer was stopped")
                              .arg(outcome.files_copied)
                              .arg(outcome.files_total)
                              .arg(outcome.files_total == 1 ? "file" : "files", format_size(outcome.bytes_copied),
                                   outcome.target_dir);
        outcome.details = std::nullopt;
        return outcome;
    }
    if (failure) {
        _fail(*failure);
        return outcome;
    }
    outcome.success = true;
    outcome.message = copied + " copied to " + outcome.target_dir;
    if (outcome.files_skipped > 0)
        outcome.message += QStringLiteral(", %1 unchanged left alone").arg(outcome.files_skipped);
    if (outcome.entries_skipped > 0)
        outcome.message += QStringLiteral(", %1 links or special files left out").arg(outcome.entries_skipped);
    return outcome;
}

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
    _outcome.success = false;
    _outcome.message = failure.message;
    _outcome.details = failure.details;
}

std::optional<QString> FileTransferJob::list_folder(const QString& folder, QStringList& names)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return QString::fromStdString(std::error_code(errno, std::generic_category()).message());
    int error = 0;
    for (;;) {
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
        return QString::fromStdString(std::error_code(error, std::generic_category()).message());
    return std::nullopt;
}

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
    const auto [target_dir, target_error] = target->locate(target_conf, _def.target_node, _def.target_dir_path);
    if (target_error)
        return Failure{QStringLiteral("Cannot copy into %1").arg(_def.target_dir_path), target_error};
    _outcome.target_dir = *target_dir;
    if (const QFileInfo info(*target_dir); info.exists() && !info.isDir())
        return Failure{QStringLiteral("Cannot copy into %1").arg(_def.target_dir_path), "It is a file, not a folder"};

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

std::optional<FileTransferJob::Failure> FileTransferJob::_plan_source(const TransferLocation& location,
                                                                      const QString& path)
{
    const QString refused = QStringLiteral("Cannot copy %1").arg(path);
    const auto [source, error] = location.locate(*_def.source_conn_conf, _def.source_node, path);
    if (error)
        return Failure{refused, error};
    const QFileInfo info(*source);
    if (!info.exists())
        return Failure{refused, QStringLiteral("%1 does not exist").arg(*source)};
    if (!info.isDir() && !info.isFile())
        return Failure{refused, QStringLiteral("%1 is neither a file nor a folder").arg(*source)};
    const auto relative = relative_part(path, _def.source_path_to_cut);
    if (!relative)
        return Failure{refused, QStringLiteral("Its place under the target folder cannot be worked out from the "
                                               "path to cut \"%1\"")
                                    .arg(_def.source_path_to_cut.value_or(QString()))};
    const QString target = _outcome.target_dir + '/' + *relative;

    // Every folder between the target folder and the new entry is written into: none may be a link.
    QString between = _outcome.target_dir;
    for (const QString& part : relative->split('/')) {
        between += '/' + part;
        if (QFileInfo(between).isSymLink())
            return link_in_the_way(between);
    }

    const QString source_canonical = info.canonicalFilePath();
    const QString target_canonical = planned_canonical(target);
    if (target_canonical == source_canonical)
        return Failure{QStringLiteral("Cannot copy %1 onto itself").arg(path), "The target is the source: " + target};
    if (info.isDir() && inside(target_canonical, source_canonical))
        return Failure{QStringLiteral("Cannot copy the folder %1 into itself").arg(path),
                       "The target " + target + " lies inside it"};

    if (auto failure = _plan_entry(info, target))
        return failure;
    if (!info.isDir())
        return std::nullopt;
    return _plan_folder(*source, target, path);
}

std::optional<FileTransferJob::Failure> FileTransferJob::_plan_entry(const QFileInfo& item, const QString& target)
{
    Entry entry{.source = item.absoluteFilePath(),
                .target = target,
                .is_dir = item.isDir(),
                .size = item.isDir() ? 0 : item.size(),
                .modified = item.lastModified()};
    const QFileInfo existing(entry.target);
    if (existing.isSymLink())
        return link_in_the_way(entry.target);
    if (!entry.is_dir && existing.isDir())
        return Failure{QStringLiteral("Cannot replace the folder %1 with a file").arg(entry.target), std::nullopt};
    if (entry.is_dir && existing.exists() && !existing.isDir())
        return Failure{QStringLiteral("Cannot replace the file %1 with a folder").arg(entry.target), std::nullopt};
    if (!entry.is_dir && existing.exists() &&
        !(_def.skip_unmodified_files && unmodified(entry.size, entry.modified, existing)))
        _files_to_replace << entry.target;
    _entries.push_back(std::move(entry));
    return std::nullopt;
}

std::optional<FileTransferJob::Failure> FileTransferJob::_plan_folder(const QString& folder, const QString& target,
                                                                      const QString& requested)
{
    // Everything below the folder, hidden entries included; links are not followed.
    QStringList names;
    if (const auto error = list_folder(folder, names))
        return Failure{QStringLiteral("Cannot copy %1: the folder %2 cannot be read").arg(requested, folder), error};
    names.sort();
    for (const QString& name : names) {
        if (_stopped())
            return std::nullopt;
        const QFileInfo item(folder + '/' + name);
        if (item.isSymLink() || (!item.isDir() && !item.isFile())) {
            ++_outcome.entries_skipped;
            continue;
        }
        const QString item_target = target + '/' + name;
        if (auto failure = _plan_entry(item, item_target))
            return failure;
        if (item.isDir())
            if (auto failure = _plan_folder(item.absoluteFilePath(), item_target, requested))
                return failure;
    }
    return std::nullopt;
}

std::optional<FileTransferJob::Failure> FileTransferJob::_execute(const ProgressCallback& progress)
{
    FileTransferOutcome& outcome = _outcome;
    // Folders first (a parent sorts before its children), then the files.
    std::stable_sort(_entries.begin(), _entries.end(), [](const Entry& a, const Entry& b) {
        if (a.is_dir != b.is_dir)
            return a.is_dir;
        return a.target < b.target;
    });
    FileTransferProgress state;
    for (const Entry& entry : _entries) {
        if (!entry.is_dir) {
            ++state.files_total;
            state.bytes_total += entry.size;
        }
    }
    if (progress)
        progress(state);

    if (!QDir().mkpath(outcome.target_dir))
        return Failure{QStringLiteral("Could not create the folder %1").arg(outcome.target_dir), std::nullopt};
    for (const Entry& entry : _entries) {
        if (_stopped()) {
            _stop_seen = true;
            return std::nullopt;
        }
        // Planned without links; one that appeared since is not written through either.
        if (QFileInfo(entry.target).isSymLink())
            return link_in_the_way(entry.target);
        if (entry.is_dir) {
            if (!QFileInfo(entry.target).isDir() && !QDir().mkpath(entry.target))
                return Failure{QStringLiteral("Could not create the folder %1").arg(entry.target), std::nullopt};
            continue;
        }
        state.current_path = entry.target;
        const QFileInfo existing(entry.target);
        if (_def.skip_unmodified_files && unmodified(entry.size, entry.modified, existing)) {
            ++outcome.files_skipped;
            state.bytes_done += entry.size;
        } else if (auto failure = _copy_file(entry, state, progress)) {
            return failure;
        } else if (_stop_seen) {
            return std::nullopt;
        } else {
            ++outcome.files_copied;
        }
        ++state.files_done;
        if (progress)
            progress(state);
    }
    return std::nullopt;
}

std::optional<FileTransferJob::Failure> FileTransferJob::_copy_file(const Entry& entry, FileTransferProgress& state,
                                                                    const ProgressCallback& progress)
{
    QFile in(entry.source);
    if (!in.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Could not read %1").arg(entry.source), in.errorString()};
    // The folders between the target folder and a file copied from deeper down are not entries.
    if (const QString parent = QFileInfo(entry.target).path(); !QFileInfo(parent).isDir() && !QDir().mkpath(parent))
        return Failure{QStringLiteral("Could not create the folder %1").arg(parent), std::nullopt};
    // Written under a temporary name beside the target, renamed over it by commit().
    QSaveFile out(entry.target);
    if (!out.open(QIODevice::WriteOnly))
        return Failure{QStringLiteral("Could not write %1").arg(entry.target), out.errorString()};
    QByteArray buffer(CHUNK_SIZE, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        const qint64 read = in.read(buffer.data(), CHUNK_SIZE);
        if (read < 0) {
            out.cancelWriting();
            return Failure{QStringLiteral("Could not read %1").arg(entry.source), in.errorString()};
        }
        if (read == 0)
            break;
        if (_stopped()) {
            // The file being written is discarded: the transfer ends at the file before it.
            out.cancelWriting();
            _outcome.bytes_copied -= written;
            _stop_seen = true;
            return std::nullopt;
        }
        if (out.write(buffer.constData(), read) != read) {
            const QString cause = out.errorString();
            out.cancelWriting();
            return Failure{QStringLiteral("Could not write %1").arg(entry.target), cause};
        }
        written += read;
        state.bytes_done += read;
        _outcome.bytes_copied += read;
        if (progress)
            progress(state);
    }
    if (!out.commit())
        return Failure{QStringLiteral("Could not write %1").arg(entry.target), out.errorString()};

    QFile::setPermissions(entry.target, in.permissions());
    QFile copy(entry.target);
    if (copy.open(QIODevice::ReadOnly))
        copy.setFileTime(entry.modified, QFileDevice::FileModificationTime);
    return std::nullopt;
}
