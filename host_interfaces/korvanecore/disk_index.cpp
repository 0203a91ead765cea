#include "host_interfaces/korvanecore/disk_index.h"

#include "host_interfaces/korvanecore/toolbox.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace korvanecore {

namespace {

QString join(const QString& folder, const QString& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

}  // namespace

LocalFileMetaTree::LocalFileMetaTree(int max_level) : _max_level(std::max(1, max_level)) {}

std::vector<ObjectStorageMeta> LocalFileMetaTree::get_tree(const std::optional<QString>& prefix) const
{
    const QString home = OSHelper::user_home();
    QString folder = prefix && !prefix->isEmpty() ? *prefix : home;
    if (QDir::isRelativePath(folder))
        folder = QDir(home).absoluteFilePath(folder);
    return _list(QDir::cleanPath(folder), 1);
}

std::vector<ObjectStorageMeta> LocalFileMetaTree::_list(const QString& folder, int level) const
{
    const QFileInfo folder_info(folder);
    if (!folder_info.exists())
        throw DiskIndexError(QStringLiteral("Cannot list %1: the folder does not exist").arg(folder).toStdString());
    if (!folder_info.isDir())
        throw DiskIndexError(QStringLiteral("Cannot list %1: it is not a folder").arg(folder).toStdString());
    if (!folder_info.isReadable() || !folder_info.isExecutable())
        throw DiskIndexError(
            QStringLiteral("Cannot list %1: no permission to read the folder").arg(folder).toStdString());

    // Without QDir::Hidden and QDir::System, hidden entries and dangling links are left out.
    const QDir dir(folder);
    const QFileInfoList infos = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    if (infos.isEmpty() && !QFileInfo(folder).isDir())
        throw DiskIndexError(QStringLiteral("Cannot list %1: the folder vanished").arg(folder).toStdString());

    std::vector<ObjectStorageMeta> list;
    list.reserve(static_cast<size_t>(infos.size()));
    for (const QFileInfo& info : infos) {
        ObjectStorageMeta meta;
        meta.name = info.fileName();
        meta.key = join(folder, meta.name);
        meta.prefix = folder;
        meta.is_folder = info.isDir();
        if (!meta.is_folder)
            meta.size = info.size();
        meta.last_modified = info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (meta.is_folder && level < _max_level) {
            // A deeper level that cannot be read stays NOT_LOADED; its own listing reports why.
            try {
                meta.children = _list(meta.key, level + 1);
                meta.children_loaded = StorageMetaChildrenLoadStatus::LOADED;
            } catch (const DiskIndexError&) {
                meta.children.clear();
            }
        }
        list.push_back(std::move(meta));
    }
    return list;
}

}  // namespace korvanecore
