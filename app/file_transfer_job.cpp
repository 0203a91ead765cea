#include "app/file_transfer_job.h"

#include "app/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <exception>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

using korvanecore::CloudNode;
using korvanecore::ConnConf;
using korvanecore::FileTransferDef;
using korvanecore::NodeFileConnConf;
using korvanecore::S3ConnConf;

namespace {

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

QString joined(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + '/' + name;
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
    _tops.clear();
    _target = {};
    _target_below.clear();
    _empty_folders.clear();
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

std::optional<QString> FileTransferJob::_list_folder(int fd, QStringList& names)
{
    // The stream gets a descriptor of its own; `fd` stays open.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        const int code = errno;
        if (own >= 0)
            ::close(own);
        return TransferFailure::system_error(code);
    }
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
        return TransferFailure::system_error(error);
    return std::nullopt;
}

QString FileTransferJob::_below_anchor(const QString& relative) const
{
    return relative.isEmpty() ? _target_below : joined(_target_below, relative);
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
    if (auto failure = _plan_target(*target_dir))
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

std::optional<FileTransferJob::Failure> FileTransferJob::_plan_target(const QString& target_dir)
{
    _outcome.target_dir = target_dir;
    const QString refused = QStringLiteral("Cannot copy into %1").arg(_def.target_dir_path);
    // The copy starts from the deepest part of the target folder that exists now, and makes the rest.
    QString existing = QDir::cleanPath(target_dir);
    QStringList rest;
    while (existing != "/" && !QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const int slash = existing.lastIndexOf('/');
        rest.prepend(existing.mid(slash + 1));
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    struct stat info {};
    if (::stat(QFile::encodeName(existing).constData(), &info) != 0)
        return Failure{refused, existing + ": " + TransferFailure::system_error(errno)};
    if (!S_ISDIR(info.st_mode))
        return Failure{refused, rest.isEmpty() ? QStringLiteral("It is a file, not a folder")
                                                       : QStringLiteral("%1 is a file, not a folder").arg(existing)};
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    _target = {.path = existing, .open_path = canonical.isEmpty() ? existing : canonical,
               .identity = FileIdentity::of(info)};
    _target_below = rest.join('/');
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
    const QString source_canonical = info.canonicalFilePath();
    struct stat status {};
    if (source_canonical.isEmpty() || ::stat(QFile::encodeName(source_canonical).constData(), &status) != 0)
        return Failure{refused, QStringLiteral("%1 does not exist").arg(*source)};
    const bool is_dir = S_ISDIR(status.st_mode);
    if (!is_dir && !S_ISREG(status.st_mode))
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

    const QString target_canonical = planned_canonical(target);
    if (target_canonical == source_canonical)
        return Failure{QStringLiteral("Cannot copy %1 onto itself").arg(path), "The target is the source: " + target};
    if (is_dir && inside(target_canonical, source_canonical))
        return Failure{QStringLiteral("Cannot copy the folder %1 into itself").arg(path),
                       "The target " + target + " lies inside it"};

    const FileIdentity identity = FileIdentity::of(status);
    _tops.push_back({.path = info.absoluteFilePath(), .open_path = source_canonical, .identity = identity});
    const Entry entry{.source = info.absoluteFilePath(),
                      .target = target,
                      .top = static_cast<int>(_tops.size()) - 1,
                      .target_relative = _below_anchor(*relative),
                      .is_dir = is_dir,
                      .size = is_dir ? 0 : static_cast<qint64>(status.st_size),
                      .modified = info.lastModified(),
                      .identity = identity};
    if (auto failure = _plan_entry(entry))
        return failure;
    if (!is_dir)
        return std::nullopt;
    const QString unreadable = QStringLiteral("Cannot copy %1: the folder %2 cannot be read").arg(path, entry.source);
    UniqueFd folder(
        ::open(QFile::encodeName(source_canonical).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return Failure{unreadable, TransferFailure::system_error(errno)};
    if (::fstat(folder.get(), &status) != 0 || !(FileIdentity::of(status) == identity))
        return Failure{unreadable, "It changed while the transfer was being planned"};
    return _plan_folder(folder.get(), entry, path);
}

std::optional<FileTransferJob::Failure> FileTransferJob::_plan_entry(Entry entry)
{
    const QFileInfo existing(entry.target);
    if (existing.isSymLink())
        return link_in_the_way(entry.target);
    if (!entry.is_dir && existing.isDir())
        return Failure{QStringLiteral("Cannot replace the folder %1 with a file").arg(entry.target), std::nullopt};
    if (entry.is_dir && existing.exists() && !existing.isDir())
        return Failure{QStringLiteral("Cannot replace the file %1 with a folder").arg(entry.target), std::nullopt};
    if (!entry.is_dir && existing.exists() &&
        !(_def.skip_unmodified_files && unmodified(entry.size, entry.modified, existing))) {
        _files_to_replace << entry.target;
        entry.may_replace = true;
    }
    _entries.push_back(std::move(entry));
    return std::nullopt;
}

std::optional<FileTransferJob::Failure> FileTransferJob::_plan_folder(int fd, const Entry& folder,
                                                                      const QString& requested)
{
    // Everything below the folder, hidden entries included, each examined in the folder's
    // descriptor without following links.
    QStringList names;
    if (const auto error = _list_folder(fd, names))
        return Failure{QStringLiteral("Cannot copy %1: the folder %2 cannot be read").arg(requested, folder.source),
                       error};
    names.sort();
    bool holds_any = false;
    for (const QString& name : names) {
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
            ++_outcome.entries_skipped;  // a link or a special file
            continue;
        }
        holds_any = true;
        const Entry item{.source = folder.source + '/' + name,
                         .target = folder.target + '/' + name,
                         .top = folder.top,
                         .source_relative = joined(folder.source_relative, name),
                         .target_relative = joined(folder.target_relative, name),
                         .is_dir = is_dir,
                         .size = is_dir ? 0 : static_cast<qint64>(status.st_size),
                         .modified = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(status.st_mtim.tv_sec) * 1000 +
                                                                    status.st_mtim.tv_nsec / 1000000),
                         .identity = FileIdentity::of(status)};
        if (auto failure = _plan_entry(item))
            return failure;
        if (!is_dir)
            continue;
        const QString unreadable =
            QStringLiteral("Cannot copy %1: the folder %2 cannot be read").arg(requested, item.source);
        UniqueFd child(::openat(fd, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child)
            return Failure{unreadable, TransferFailure::system_error(errno)};
        if (::fstat(child.get(), &status) != 0 || !(FileIdentity::of(status) == item.identity))
            return Failure{unreadable, "It changed while the transfer was being planned"};
        if (auto failure = _plan_folder(child.get(), item, requested))
            return failure;
    }
    if (!holds_any)
        _empty_folders << folder.target_relative;
    return std::nullopt;
}
