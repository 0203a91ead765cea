// Confinement of request paths to the local test node's folder.

#include "host_interfaces/local_node/node_path_resolver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using local_node::NodePathResolver;

namespace {

// Builds a throwaway tree in a temporary folder and checks NodePathResolver against it. The tree
// holds the node's folder with a nested data folder, a sibling whose name starts like the node's
// folder, and an outside folder. It also holds three symbolic links inside the node's folder: one
// leading outside, one leading inside and one pointing at a name never created. Each test builds a
// resolver on a folder and reads the pair resolve returns, an optional local path and an optional
// error. Accepted paths come back as local paths under the folder; escapes come back with an error
// naming the reason.
class NodePathResolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // cleanPath drops a trailing slash and doubled separators, so every expected path below is
        // built from one spelling of the folder.
        base = QDir::cleanPath(dir.path());
        root = base + "/node";
        QDir().mkpath(root + "/data/inner");
        QDir().mkpath(base + "/node2");  // a sibling whose name starts like the node's folder
        QDir().mkpath(base + "/outside");
        // The links cover what a purely textual check would miss: link_out is a name inside the
        // folder whose target is outside, link_in's target stays inside, and dangling points at a
        // path that is never made.
        QFile::link(base + "/outside", root + "/link_out");
        QFile::link(root + "/data/inner", root + "/link_in");
        QFile::link(base + "/nowhere", root + "/dangling");
    }

    QTemporaryDir dir;
    QString base;
    QString root;
};

TEST_F(NodePathResolverTest, PathsInsideTheFolderResolveToLocalPaths)
{
    // Built with a trailing slash while root() is compared with the path without one, so the
    // stored root is expected to lose it.
    const NodePathResolver resolver(root + "/");
    EXPECT_EQ(resolver.root(), root);
    struct Case {
        std::optional<QString> path;
        QString expected;
    };
    // An absent or empty path gives the folder itself. The fixed home prefix maps onto the folder,
    // alone or with a trailing slash, and anything below it keeps its tail even when none of it
    // exists. Doubled slashes and single dots are normalised away, link_in is accepted for its
    // inside target, and two dots inside a file name are not a parent step.
    const Case cases[] = {
        {std::nullopt, root},
        {"", root},
        {root, root},
        {root + "/data/x.csv", root + "/data/x.csv"},
        {root + "//data/./new/", root + "/data/new"},
        {"/home/ubuntu", root},
        {"/home/ubuntu/", root},
        {"/home/ubuntu/data/x.csv", root + "/data/x.csv"},
        {"/home/ubuntu/uploads/new/deeper", root + "/uploads/new/deeper"},
        {"data/x.csv", root + "/data/x.csv"},
        {"link_in/y.csv", root + "/link_in/y.csv"},
        {"my..file.csv", root + "/my..file.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.value_or("<absent>").toStdString());
        const auto [path, error] = resolver.resolve(c.path);
        // error is dereferenced only in the message, which gtest builds only when the check fails,
        // that is when error holds a value.
        EXPECT_FALSE(error) << error->toStdString();
        EXPECT_EQ(path.value_or("<none>"), c.expected);
    }
}

TEST_F(NodePathResolverTest, PathsThatEscapeAreRefused)
{
    // Built without a trailing slash, unlike the test above, so both spellings of the root are
    // exercised.
    const NodePathResolver resolver(root);
    struct Case {
        QString path;
        const char* expected;
    };
    // Each case gives a piece of the expected error. Any ".." step is refused, also with backslash
    // separators. Absolute paths elsewhere, the sibling node2 whose text starts with the folder's
    // path, and a name only starting like the home prefix are outside. link_out is refused with or
    // without a tail. Control characters win over ".." and links, as the NUL cases show.
    const Case cases[] = {
        {"..", "\"..\""},
        {"../outside/secret.csv", "\"..\""},
        {"data/../../outside", "\"..\""},
        {root + "/data/../../outside", "\"..\""},
        {"/home/ubuntu/../../etc/passwd", "\"..\""},
        {"data\\..\\..\\outside", "\"..\""},
        {"/etc/passwd", "outside"},
        {base + "/outside/secret.csv", "outside"},
        {base + "/node2/file.csv", "outside"},
        {"/home/ubuntuX/data", "outside"},
        {"/home", "outside"},
        {"link_out", "leads outside"},
        {"link_out/secret.csv", "leads outside"},
        {"/home/ubuntu/link_out/new/folder", "leads outside"},
        {"dangling/sub", "broken link"},
        // Names with a NUL or another control character: the system calls would stop at
        // the NUL, where Qt's checks see a name that does not exist.
        {QString("..") + QChar(0), "control characters"},
        {QString("/home/ubuntu/..") + QChar(0), "control characters"},
        {QString("link_out") + QChar(0), "control characters"},
        {QString("link_out") + QChar(0) + "/secret.csv", "control characters"},
        {root + "/data" + QChar(0) + "/x", "control characters"},
        {"data/new\tfolder", "control characters"},
        {"data/line\nbreak.csv", "control characters"},
        {QString("data/") + QChar(0x1f), "control characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto [path, error] = resolver.resolve(c.path);
        // As above, path is dereferenced only when the check fails, that is when it holds a value.
        EXPECT_FALSE(path) << path->toStdString();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->contains(c.expected)) << error->toStdString();
    }
}

TEST_F(NodePathResolverTest, AMissingNodeFolderRefusesEverything)
{
    // The folder is never created, so even a plain relative path is refused instead of resolved.
    const NodePathResolver resolver(base + "/missing");
    const auto [path, error] = resolver.resolve(QString("data"));
    EXPECT_FALSE(path);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains("does not exist")) << error->toStdString();
}

}  // namespace
