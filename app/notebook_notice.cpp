/*
 * Recovers a node file from a notebook address and words the notice that no notebook server runs.
 * relative_to does the prefix test that file_of applies twice.
 */
#include "app/notebook_notice.h"

#include "host_interfaces/korvanecore/toolbox.h"

#include <QDir>
#include <QUrl>

#include <optional>

namespace {

const QString TREE_PATH = QStringLiteral("/doc/tree/");

// `path` relative to `folder` when it lies inside it; absent otherwise.
std::optional<QString> relative_to(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || !path.startsWith('/'))
        return std::nullopt;
    const QString clean_folder = QDir::cleanPath(folder);
    const QString clean_path = QDir::cleanPath(path);
    // The folder plus '/' is required, so the folder itself, or a sibling such as "/data2" for
    // "/data", gives no relative path.
    if (!clean_path.startsWith(clean_folder + '/'))
        return std::nullopt;
    return clean_path.mid(clean_folder.size() + 1);
}

}  // namespace

QString NotebookNotice::file_of(const QString& local_url, const QString& node_root, const QString& user_home)
{
    const qsizetype at = local_url.indexOf(TREE_PATH);
    const QString encoded = at < 0 ? local_url : local_url.mid(at + TREE_PATH.size());
    const QString path = QUrl::fromPercentEncoding(encoded.toUtf8());
    if (!path.startsWith('/'))
        return path;  // already relative to the node folder
    if (const auto relative = relative_to(node_root, path))
        return *relative;
    // A path with the local user's home taken off is tried again with that home put back: home
    // "/home/me" and path "/proj/a.ipynb" give "/home/me/proj/a.ipynb", then relative to the node
    // folder.
    if (const auto relative = relative_to(node_root, QDir::cleanPath(user_home) + path))
        return *relative;
    return path;
}

QString NotebookNotice::text(const QString& node, const QString& file)
{
    return QStringLiteral("%1 runs no notebook server: %2 cannot be opened in a notebook.")
        .arg(node, korvanecore::FilePathUtil::printable(file));
}
