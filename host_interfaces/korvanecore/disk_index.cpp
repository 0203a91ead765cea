#include "host_interfaces/korvanecore/disk_index.h"

#include "frame/parallel_for.h"
#include "host_interfaces/korvanecore/local_time_text.h"
#include "host_interfaces/korvanecore/toolbox.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#endif

namespace korvanecore {

namespace {

constexpr const char* TIME_FORMAT = "yyyy-MM-dd HH:mm:ss";

QString join(const QString& folder, const QString& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

struct Entry {
    QString name;
    bool is_folder = false;
    qint64 size = 0;
    QString last_modified;
};

// The folder is named as it is: what would act on the text is written out.
[[noreturn]] void cannot_list(const QString& folder, const QString& reason)
{
    throw DiskIndexError(
        QStringLiteral("Cannot list %1: %2").arg(FilePathUtil::printable(folder), reason).toStdString());
}

#ifdef Q_OS_UNIX

QString reason_of(int error)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("the folder does not exist");
    case ENOTDIR:
        return QStringLiteral("it is not a folder");
    case EACCES:
        return QStringLiteral("no permission to read the folder");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

// One pass of readdir, then one stat per entry: the cheapest way to get kind, size and time of
// 100,000 entries. The stats of a large folder are spread over a few threads: they are
// independent look-ups, and the kernel answers them side by side. A link's kind is its
// target's; its size and time are its target's, or with LinkFigures::OWN its own (one more
// look-up, for links only).
std::vector<Entry> read_folder(const QString& folder, LocalFileMetaTree::LinkFigures link_figures)
{
    const QByteArray encoded = QFile::encodeName(folder);
    DIR* raw = ::opendir(encoded.constData());
    if (!raw)
        cannot_list(folder, reason_of(errno));
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(raw, ::closedir);
    const int fd = ::dirfd(raw);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(raw);
        if (!item) {
            if (errno != 0)
                cannot_list(folder, reason_of(errno));
            break;
        }
        if (item->d_name[0] == '.')  // hidden entries, "." and ".."
            continue;
        names.emplace_back(item->d_name);
    }

    const bool own_figures = link_figures == LocalFileMetaTree::LinkFigures::OWN;
    std::vector<Entry> slots(names.size());
    std::vector<char> listed(names.size(), 0);
    const auto stat_range = [&](size_t begin, size_t end) {
        LocalTimeText time_text;
        for (size_t i = begin; i < end; ++i) {
            struct stat info {};
            struct stat own {};
            if (own_figures) {
                if (::fstatat(fd, names[i].c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;  // gone since readdir
                info = own;
            }
            if ((!own_figures || S_ISLNK(own.st_mode)) && ::fstatat(fd, names[i].c_str(), &info, 0) != 0)
                continue;  // a dangling link, or gone since readdir
            const bool is_folder = S_ISDIR(info.st_mode);
            if (!is_folder && !S_ISREG(info.st_mode))
                continue;  // sockets, pipes, devices
            const struct stat& figures = own_figures ? own : info;
            slots[i] = {.name = QFile::decodeName(names[i].c_str()),
                        .is_folder = is_folder,
                        .size = static_cast<qint64>(figures.st_size),
                        .last_modified = time_text(figures.st_mtime)};
            listed[i] = 1;
        }
    };
    constexpr size_t PER_THREAD = 512;
    const size_t threads =
        std::clamp<size_t>(names.size() / PER_THREAD, 1, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
    const size_t step = (names.size() + threads - 1) / threads;
    parallel_for(static_cast<int>(threads), threads, [&](size_t t) {
        stat_range(std::min(names.size(), t * step), std::min(names.size(), (t + 1) * step));
    });

    std::vector<Entry> entries;
    entries.reserve(names.size());
    for (size_t i = 0; i < slots.size(); ++i)
        if (listed[i])
            entries.push_back(std::move(slots[i]));
    return entries;
}

#else

// Links are described by their targets here.
std::vector<Entry> read_folder(const QString& folder, LocalFileMetaTree::LinkFigures /*link_figures*/)
{
    const QFileInfo folder_info(folder);
    if (!folder_info.exists())
        cannot_list(folder, QStringLiteral("the folder does not exist"));
    if (!folder_info.isDir())
        cannot_list(folder, QStringLiteral("it is not a folder"));
    if (!folder_info.isReadable())
        cannot_list(folder, QStringLiteral("no permission to read the folder"));
    std::vector<Entry> entries;
    // Without QDir::Hidden and QDir::System, hidden entries and dangling links are left out.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries.push_back({.name = info.fileName(),
                           .is_folder = info.isDir(),
                           .size = info.size(),
                           .last_modified = info.lastModified().toString(TIME_FORMAT)});
    }
    return entries;
}

#endif

}  // namespace

LocalFileMetaTree::LocalFileMetaTree(int max_level, LinkFigures link_figures)
    : _max_level(std::max(1, max_level)), _link_figures(link_figures)
{
}

std::vector<ObjectStorageMeta> LocalFileMetaTree::get_tree(const std::optional<QString>& prefix) const
{
    const QString home = OSHelper::user_home();
    QString folder = prefix && !prefix->isEmpty() ? *prefix : home;
    if (FilePathUtil::holds_nul(folder))
        cannot_list(folder, QStringLiteral("the path holds a NUL character"));
    if (QDir::isRelativePath(folder))
        folder = QDir(home).absoluteFilePath(folder);
    return _list(QDir::cleanPath(folder), 1);
}

std::vector<ObjectStorageMeta> LocalFileMetaTree::_list(const QString& folder, int level) const
{
    if (before_read)
        before_read(folder);
    std::vector<Entry> entries = read_folder(folder, _link_figures);
    std::vector<ObjectStorageMeta> list;
    list.reserve(entries.size());
    for (Entry& entry : entries) {
        ObjectStorageMeta meta;
        meta.key = join(folder, entry.name);
        meta.name = std::move(entry.name);
        meta.prefix = folder;
        meta.is_folder = entry.is_folder;
        if (!meta.is_folder)
            meta.size = entry.size;
        meta.last_modified = std::move(entry.last_modified);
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
