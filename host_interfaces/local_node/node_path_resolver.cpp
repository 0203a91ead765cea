/*
 * Turns a request's path into a local path under the node's folder, or into an error text.
 * resolve() checks that the folder exists, then refuses control characters and ".." components
 * before any file system lookup. It maps the path onto the folder: absolute paths naming the
 * folder (plain or canonical) or NODE_HOME, and relative paths. Last, it follows the links of the
 * longest existing part and requires the result to lie under the folder's canonical path. The path
 * returned is the candidate as built, with its links not followed.
 */
#include "host_interfaces/local_node/node_path_resolver.h"

#include "host_interfaces/korvanecore/toolbox.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace local_node {

using korvanecore::FilePathUtil;

namespace {

// Builds the error half of a NodePathResult; the path half stays empty.
NodePathResult refused(const QString& text)
{
    return {std::nullopt, text};
}

}  // namespace

// Made absolute and cleaned once, without following links; resolve() compares against both this
// form and the canonical one.
NodePathResolver::NodePathResolver(const QString& root_dir)
    : _root(QDir::cleanPath(QFileInfo(root_dir).absoluteFilePath()))
{
}

// Compares whole components: with root "/a/b", "/a/b" and "/a/b/c" are inside but "/a/bc" is not.
// An empty root, as from a canonical path that could not be found, contains nothing.
bool NodePathResolver::_inside(const QString& path, const QString& root) const
{
    if (root.isEmpty())
        return false;
    if (path == root)
        return true;
    return path.startsWith(root.endsWith('/') ? root : root + '/');
}

NodePathResult NodePathResolver::resolve(const std::optional<QString>& path) const
{
    const QFileInfo root_info(_root);
    if (!root_info.isDir())
        return refused(QStringLiteral("The local test node's folder %1 does not exist").arg(_root));
    const QString canonical_root = root_info.canonicalFilePath();

    const QString text = path.value_or(QString());
    if (text.isEmpty())
        return {_root, std::nullopt};

    // Checked first: Qt looks no name with a NUL up (so no link is seen) while the system
    // calls stop at it, and ".." + NUL is not "..".
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20; }))
        return refused(QStringLiteral("Refused %1: control characters are not allowed in a path on the local test node")
                           .arg(FilePathUtil::printable(text)));

    // Both slash kinds split the path, so "a\..\b" counts as holding ".." too.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    if (text.split(separators).contains(QStringLiteral("..")))
        return refused(QStringLiteral("Refused %1: \"..\" is not allowed in a path on the local test node").arg(text));

    QString candidate;
    if (QDir::isAbsolutePath(text)) {
        const QString cleaned = QDir::cleanPath(text);
        // A path under NODE_HOME keeps its tail: NODE_HOME + "/data/x.csv" becomes _root +
        // "/data/x.csv".
        if (_inside(cleaned, _root) || _inside(cleaned, canonical_root))
            candidate = cleaned;
        else if (_inside(cleaned, NODE_HOME))
            candidate = _root + cleaned.mid(NODE_HOME.size());
        else
            return refused(
                QStringLiteral("Refused %1: it is outside the local test node's folder %2").arg(text, _root));
    } else {
        candidate = QDir::cleanPath(_root + '/' + text);
    }

    // The part of the path that exists must stay inside the folder once links are followed;
    // the rest holds no ".." and no link yet.
    QString existing = candidate;
    // Drops one trailing component per round until something exists: for _root +
    // "/new/deeper/file" with only _root present, it stops at _root. A broken link counts as
    // existing through isSymLink, so it reaches the canonical check and is refused there instead
    // of being skipped. A path with no slash left past the first character ends at "/".
    for (;;) {
        const QFileInfo info(existing);
        if (info.exists() || info.isSymLink())
            break;
        const int slash = existing.lastIndexOf('/');
        if (slash <= 0) {
            existing = QStringLiteral("/");
            break;
        }
        existing.truncate(slash);
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return refused(QStringLiteral("Refused %1: it goes through a broken link").arg(text));
    if (!_inside(canonical, canonical_root))
        return refused(
            QStringLiteral("Refused %1: it leads outside the local test node's folder %2").arg(text, _root));
    return {candidate, std::nullopt};
}

}  // namespace local_node
