#pragma once
// What the application answers when asked to open a node file in the node's notebook server:
// no node it runs on has one, so it says so and names the file, never the address with its
// unfilled port.

#include <QString>

struct NotebookNotice {
    // The file of a notebook address ("...{port}/doc/tree/<path>", the path percent-encoded),
    // relative to the node folder `node_root` when it lies there. The Explore tab took the node
    // user's home ("/home/ubuntu/", which stands for the node folder) or the local user's
    // `user_home` off the front of the path; either way the file is found again. Otherwise the
    // path as the address gives it.
    static QString file_of(const QString& local_url, const QString& node_root, const QString& user_home);

    // The box's text: `node` ("The local test node") runs no notebook server, so `file` cannot
    // be opened in a notebook (the file written out with FilePathUtil::printable).
    static QString text(const QString& node, const QString& file);
};
