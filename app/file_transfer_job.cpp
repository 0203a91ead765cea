#include "app/file_transfer_job.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <exception>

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

}  // namespace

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
    _stop = stop;
    FileTransferOutcome outcome;
    std::optional<Failure> failure;
    try {
        failure = _plan(outcome);
        if (!failure)
            failure = _execute(outcome, progress);
    } catch (const std::exception& e) {
        failure = Failure{"The transfer failed", QString::fromUtf8(e.what())};
    } catch (...) {
        failure = Failure{"The transfer failed", std::nullopt};
    }
    outcome.success = !failure;
    if (failure) {
        outcome.message = failure->message;
        outcome.details = failure->details;
        return outcome;
    }
    outcome.message = QStringLiteral("%1 %2 (%3) copied to %4")
                          .arg(outcome.files_copied)
                          .arg(outcome.files_copied == 1 ? "file" : "files", format_size(outcome.bytes_copied),
                               outcome.target_dir);
    if (outcome.files_skipped > 0)
        outcome.message += QStringLiteral(", %1 unchanged left alone").arg(outcome.files_skipped);
    if (outcome.entries_skipped > 0)
        outcome.message += QStringLiteral(", %1 links or special files left out").arg(outcome.entries_skipped);
    return outcome;
}

std::optional<FileTransferJob::Failure> FileTransferJob::_plan(FileTransferOutcome& outcome)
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
    outcome.target_dir = *target_dir;
    if (const QFileInfo info(*target_dir); info.exists() && !info.isDir())
        return Failure{QStringLiteral("Cannot copy into %1").arg(_def.target_dir_path), "It is a file, not a folder"};

    const ConnConf& source_conf = *_def.source_conn_conf;
    const TransferLocation* source = _location_for(source_conf, _def.source_node.get());
    if (!source)
        return Failure{unserved(source_conf, _def.source_node.get(), "from"), std::nullopt};
    for (const QString& path : _def.source_path_list)
        if (auto failure = _plan_source(*source, path, outcome))
            return failure;
    return std::nullopt;
}

std::optional<FileTransferJob::Failure> FileTransferJob::_plan_source(const TransferLocation& location,
                                                                      const QString& path,
                                                                      FileTransferOutcome& outcome)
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
    const QString target = outcome.target_dir + '/' + *relative;

    const QString source_canonical = info.canonicalFilePath();
    const QString target_canonical = planned_canonical(target);
    if (target_canonical == source_canonical)
        return Failure{QStringLiteral("Cannot copy %1 onto itself").arg(path), "The target is the source: " + target};
    if (info.isDir() && inside(target_canonical, source_canonical))
        return Failure{QStringLiteral("Cannot copy the folder %1 into itself").arg(path),
                       "The target " + target + " lies inside it"};

    const auto in_the_way = [](const Entry& entry) -> std::optional<Failure> {
        const QFileInfo existing(entry.target);
        if (!entry.is_dir && existing.isDir())
            return Failure{QStringLiteral("Cannot replace the folder %1 with a file").arg(entry.target), std::nullopt};
        if (entry.is_dir && existing.exists() && !existing.isDir())
            return Failure{QStringLiteral("Cannot replace the file %1 with a folder").arg(entry.target), std::nullopt};
        return std::nullopt;
    };
    const auto add = [&](const QFileInfo& item, const QString& item_target) -> std::optional<Failure> {
        Entry entry{.source = item.absoluteFilePath(),
                    .target = item_target,
                    .is_dir = item.isDir(),
                    .size = item.isDir() ? 0 : item.size(),
                    .modified = item.lastModified()};
        if (auto failure = in_the_way(entry))
            return failure;
        _entries.push_back(std::move(entry));
        return std::nullopt;
    };

    if (auto failure = add(info, target))
        return failure;
    if (!info.isDir())
        return std::nullopt;
    // A folder: everything below it, hidden entries included; links are not followed.
    const QDir root(*source);
    QDirIterator it(*source, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo item = it.fileInfo();
        if (item.isSymLink() || (!item.isDir() && !item.isFile())) {
            ++outcome.entries_skipped;
            continue;
        }
        if (auto failure = add(item, target + '/' + root.relativeFilePath(item.absoluteFilePath())))
            return failure;
    }
    return std::nullopt;
}

std::optional<FileTransferJob::Failure> FileTransferJob::_execute(FileTransferOutcome& outcome,
                                                                  const ProgressCallback& progress)
{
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
        if (_stopped())
            return Failure{"The transfer was stopped", std::nullopt};
        if (entry.is_dir) {
            if (!QFileInfo(entry.target).isDir() && !QDir().mkpath(entry.target))
                return Failure{QStringLiteral("Could not create the folder %1").arg(entry.target), std::nullopt};
            continue;
        }
        state.current_path = entry.target;
        const QFileInfo existing(entry.target);
        if (_def.skip_unmodified_files && existing.isFile() && existing.size() == entry.size &&
            existing.lastModified().toSecsSinceEpoch() == entry.modified.toSecsSinceEpoch()) {
            ++outcome.files_skipped;
            state.bytes_done += entry.size;
        } else if (auto failure = _copy_file(entry, state, outcome, progress)) {
            return failure;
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
                                                                    FileTransferOutcome& outcome,
                                                                    const ProgressCallback& progress)
{
    QFile in(entry.source);
    if (!in.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Could not read %1").arg(entry.source), in.errorString()};
    // Written under a temporary name beside the target, renamed over it by commit().
    QSaveFile out(entry.target);
    if (!out.open(QIODevice::WriteOnly))
        return Failure{QStringLiteral("Could not write %1").arg(entry.target), out.errorString()};
    QByteArray buffer(CHUNK_SIZE, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(buffer.data(), CHUNK_SIZE);
        if (read < 0) {
            out.cancelWriting();
            return Failure{QStringLiteral("Could not read %1").arg(entry.source), in.errorString()};
        }
        if (read == 0)
            break;
        if (_stopped()) {
            out.cancelWriting();
            return Failure{"The transfer was stopped", "While writing " + entry.target};
        }
        if (out.write(buffer.constData(), read) != read) {
            const QString cause = out.errorString();
            out.cancelWriting();
            return Failure{QStringLiteral("Could not write %1").arg(entry.target), cause};
        }
        state.bytes_done += read;
        outcome.bytes_copied += read;
        if (progress)
            progress(state);
    }
    if (!out.commit())
        return Failure{QStringLiteral("Could not write %1").arg(entry.target), out.errorString()};

    QFile::setPermissions(entry.target, in.permissions());
    QFile written(entry.target);
    if (written.open(QIODevice::ReadOnly))
        written.setFileTime(entry.modified, QFileDevice::FileModificationTime);
    return std::nullopt;
}
