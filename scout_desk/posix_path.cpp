/*
 * Splits "/"-separated node paths and object keys the POSIX way on every platform.
 */
#include "scout_desk/posix_path.h"

QString posix_dirname(const QString& path)
{
    const int last = path.lastIndexOf('/');
    if (last < 0)
        return {};
    QString head = path.left(last + 1);
    // A head made only of slashes, as "//" from "//b", keeps them all.
    if (head.count('/') != head.size()) {
        while (head.endsWith('/'))
            head.chop(1);
    }
    return head;
}

QString containing_folder(const QString& key)
{
    return posix_dirname(key.endsWith('/') ? key.chopped(1) : key);
}
