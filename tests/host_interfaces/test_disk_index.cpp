// LocalFileMetaTree: one folder level of the local disk as storage metadata.

#include "host_interfaces/korvanecore/disk_index.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "tests/support/scoped_overrides.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace korvanecore;

namespace {

// SetUp builds a small home: a visible CSV, a hidden dotfile, a hidden folder, and a three-level
// korvane/samples/data path ending in sales.csv. Tests that depend on the home folder point
// ScopedHome at it.
class DiskIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // cleanPath drops any trailing slash and redundant parts, so home + "/name" compares equal
        // to the keys the tree reports.
        home = QDir::cleanPath(dir.path());
        QDir(home).mkpath("korvane/samples/data");
        QDir(home).mkpath(".cache/deep");
        write("a.csv", "x\n1\n");
        write(".bashrc", "# hidden\n");
        write("korvane/samples/data/sales.csv", "id\n1\n2\n");
    }

    void write(const QString& relative, const QByteArray& content)
    {
        QFile file(QDir(home).filePath(relative));
        // ASSERT in a void helper only returns from the helper; the calling test keeps running.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The listing is keyed by entry name, so a size taken on the map counts distinct names. Tests
    // that must catch duplicates check the vector's size instead.
    static std::map<QString, ObjectStorageMeta> by_name(const std::vector<ObjectStorageMeta>& list)
    {
        std::map<QString, ObjectStorageMeta> out;
        for (const auto& meta : list)
            out[meta.name] = meta;
        return out;
    }

    QTemporaryDir dir;
    QString home;
};

TEST_F(DiskIndexTest, RootListsTheHomeFolderWithoutHiddenEntries)
{
    ScopedHome scoped_home(home);
    // An absent root and an empty one must both list the home folder.
    for (const std::optional<QString>& root : {std::optional<QString>(), std::optional<QString>("")}) {
        const auto entries = by_name(LocalFileMetaTree().get_tree(root));
        // Only korvane and a.csv remain, because .bashrc and .cache are hidden and left out.
        ASSERT_EQ(entries.size(), 2u);

        const ObjectStorageMeta& folder = entries.at("korvane");
        EXPECT_TRUE(folder.is_folder);
        EXPECT_EQ(folder.key, home + "/korvane");
        // prefix is the folder that was listed, with no trailing slash.
        EXPECT_EQ(folder.prefix, home);
        // At the default depth a folder's children are not read, and a folder carries no size.
        EXPECT_EQ(folder.children_loaded, StorageMetaChildrenLoadStatus::NOT_LOADED);
        EXPECT_TRUE(folder.children.empty());
        EXPECT_FALSE(folder.size.isValid());

        const ObjectStorageMeta& file = entries.at("a.csv");
        EXPECT_FALSE(file.is_folder);
        EXPECT_EQ(file.key, home + "/a.csv");
        // "x\n1\n" is 4 bytes.
        EXPECT_EQ(file.size.toLongLong(), 4);
        // last_modified is text with second precision in the file's local time, so it is compared
        // as formatted text.
        EXPECT_EQ(file.last_modified.toString(),
                  QFileInfo(file.key).lastModified().toString("yyyy-MM-dd HH:mm:ss"));
    }
}

TEST_F(DiskIndexTest, ThePrefixIsTheListedFolderAndKeysHaveNoTrailingSlash)
{
    ScopedHome scoped_home(home);
    // The default sample folder walk: each key lists the next level.
    QString key = home + "/korvane";
    for (const char* level : {"samples", "data"}) {
        // The key is passed with a trailing slash, yet the next prefix must equal the key without
        // it.
        const auto entries = LocalFileMetaTree().get_tree(key + "/");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, level);
        EXPECT_EQ(entries[0].prefix, key);
        key = entries[0].key;
        EXPECT_FALSE(key.endsWith('/'));
    }
    // The deepest level is listed without a trailing slash; both forms are accepted.
    const auto data = LocalFileMetaTree().get_tree(key);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].key, home + "/korvane/samples/data/sales.csv");

    // A relative prefix is taken from the home folder.
    EXPECT_EQ(LocalFileMetaTree().get_tree("korvane/samples")[0].key, home + "/korvane/samples/data");
}

TEST_F(DiskIndexTest, LinksAreFollowedAndDanglingLinksAndPipesLeftOut)
{
    QFile::link(home + "/korvane", home + "/to_korvane");
    QFile::link(home + "/a.csv", home + "/to_a.csv");
    QFile::link(home + "/gone", home + "/dangling");
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + "/pipe").constData(), 0600), 0);
    const auto entries = by_name(LocalFileMetaTree().get_tree(home));
    // A link is classed by its target. The folder link is a folder, and the file link reports the
    // file's 4 bytes.
    EXPECT_TRUE(entries.count("to_korvane") && entries.at("to_korvane").is_folder);
    ASSERT_TRUE(entries.count("to_a.csv"));
    EXPECT_FALSE(entries.at("to_a.csv").is_folder);
    EXPECT_EQ(entries.at("to_a.csv").size.toLongLong(), 4);
    // The dangling link and the named pipe are both omitted.
    EXPECT_EQ(entries.count("dangling"), 0u);
    EXPECT_EQ(entries.count("pipe"), 0u);
}

// A node's tree shows a link as what it is on the node (its own size and time); the local tree
// as the user's file manager does (its target's). A link's kind is its target's either way.
TEST_F(DiskIndexTest, ALinksSizeAndTimeAreItsTargetsOrItsOwn)
{
    const QString outside = home + "/outside.csv";
    write("outside.csv", QByteArray(12345, 'x'));
    const QString listed = home + "/listed";
    QDir().mkpath(listed);
    ASSERT_TRUE(QFile::link(outside, listed + "/file_link.csv"));
    ASSERT_TRUE(QFile::link(home + "/korvane", listed + "/folder_link"));
    ASSERT_TRUE(QFile::link(home + "/gone", listed + "/dangling"));
    // AT_SYMLINK_NOFOLLOW sets the access and modification times of the link itself. This lets a
    // link's own time differ from its target's.
    const auto set_time = [](const QString& path, time_t seconds) {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const time_t target_time = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)).toSecsSinceEpoch();
    const time_t link_time = QDateTime(QDate(2022, 7, 8), QTime(9, 10, 11)).toSecsSinceEpoch();
    set_time(outside, target_time);
    set_time(listed + "/file_link.csv", link_time);
    set_time(listed + "/folder_link", link_time);
    struct stat own {};
    // lstat reports the link's own size, the length of its target path. The assertion ensures it
    // differs from 12345, so the two cases can be told apart.
    ASSERT_EQ(::lstat(QFile::encodeName(listed + "/file_link.csv").constData(), &own), 0);
    ASSERT_NE(own.st_size, 12345);

    struct Case {
        const char* name;
        LocalFileMetaTree::LinkFigures figures;
        qint64 size;
        const char* time;
    };
    const Case cases[] = {
        {"the target's", LocalFileMetaTree::LinkFigures::TARGET, 12345, "2001-02-03 04:05:06"},
        {"its own", LocalFileMetaTree::LinkFigures::OWN, qint64(own.st_size), "2022-07-08 09:10:11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first constructor argument is the number of levels read, as the three-level test
        // below shows. Only the listed folder is read here.
        const auto entries = by_name(LocalFileMetaTree(1, c.figures).get_tree(listed));
        ASSERT_EQ(entries.size(), 2u);  // the dangling link is left out
        const ObjectStorageMeta& file = entries.at("file_link.csv");
        EXPECT_FALSE(file.is_folder);
        EXPECT_EQ(file.size.toLongLong(), c.size);
        EXPECT_EQ(file.last_modified.toString(), c.time);
        const ObjectStorageMeta& folder = entries.at("folder_link");
        EXPECT_TRUE(folder.is_folder);
        // A folder link has no size in either mode.
        EXPECT_TRUE(folder.size.isNull());
    }
    // An entry that is no link shows the same either way.
    const auto plain = by_name(LocalFileMetaTree(1, LocalFileMetaTree::LinkFigures::OWN).get_tree(home));
    // outside.csv is a plain file, so OWN mode shows the same figures as TARGET.
    EXPECT_EQ(plain.at("outside.csv").size.toLongLong(), 12345);
    EXPECT_EQ(plain.at("outside.csv").last_modified.toString(), "2001-02-03 04:05:06");
}

// A large folder is read on several threads: every entry still comes once, with its own
// size and kind, in the file system's order, and what is left out stays out.
TEST_F(DiskIndexTest, ALargeFolderListsEveryEntryOnceWithItsOwnFigures)
{
    const QString big = home + "/big";
    QDir().mkpath(big);
    // File i holds i % 97 bytes; for example, f100.csv holds 3. Sizes thus differ between
    // neighbours, and a mixed-up entry would show.
    const int files = 20000;
    for (int i = 0; i < files; ++i) {
        QFile file(QStringLiteral("%1/f%2.csv").arg(big).arg(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(i % 97, 'x'));
    }
    for (int i = 0; i < 30; ++i)
        QDir().mkpath(QStringLiteral("%1/d%2").arg(big).arg(i));
    QFile::link(big + "/gone", big + "/dangling");
    write("big/.hidden", "h");
    const auto list = LocalFileMetaTree().get_tree(big);
    // Exactly files + 30 entries: the dangling link and .hidden are dropped, and every other entry
    // comes once.
    ASSERT_EQ(list.size(), static_cast<size_t>(files + 30));
    QStringList order;
    for (const ObjectStorageMeta& meta : list) {
        order.append(meta.name);
        if (meta.is_folder) {
            EXPECT_TRUE(meta.name.startsWith('d')) << meta.name.toStdString();
            EXPECT_TRUE(meta.size.isNull());
        } else {
            // The expected size comes from the name: "f123.csv" becomes "123.csv", then "123",
            // then 123 % 97 = 26 bytes.
            EXPECT_EQ(meta.size.toLongLong(), meta.name.mid(1).section('.', 0, 0).toInt() % 97)
                << meta.name.toStdString();
        }
        EXPECT_EQ(meta.key, big + "/" + meta.name);
    }
    // With QDir::Unsorted the directory's own read order is kept. Without the Hidden or System
    // flags, QDir also leaves out .hidden and the dangling link, so both lists hold the same
    // entries.
    QStringList readdir_order = QDir(big).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    EXPECT_EQ(order, readdir_order);
}

TEST_F(DiskIndexTest, DeeperLevelsComeLoadedUpToMaxLevel)
{
    // Three levels from home: home's entries, korvane's, then samples'.
    const auto entries = by_name(LocalFileMetaTree(3).get_tree(home));
    const ObjectStorageMeta& korvane = entries.at("korvane");
    ASSERT_EQ(korvane.children_loaded, StorageMetaChildrenLoadStatus::LOADED);
    ASSERT_EQ(korvane.children.size(), 1u);
    const ObjectStorageMeta& samples = korvane.children[0];
    ASSERT_EQ(samples.children_loaded, StorageMetaChildrenLoadStatus::LOADED);
    ASSERT_EQ(samples.children.size(), 1u);
    // The third level is the last one read: its folders are not loaded.
    EXPECT_EQ(samples.children[0].name, "data");
    EXPECT_EQ(samples.children[0].children_loaded, StorageMetaChildrenLoadStatus::NOT_LOADED);
    EXPECT_TRUE(samples.children[0].children.empty());
}

TEST_F(DiskIndexTest, FoldersThatCannotBeListedThrowNamingThem)
{
    struct Case {
        QString path;
        const char* expected;
    };
    const Case cases[] = {
        {home + "/vanished", "does not exist"},
        {home + "/a.csv", "not a folder"},
        // The system would list the folder before the NUL.
        {home + "/korvane" + QChar(0) + "/elsewhere", "holds a NUL"},
        {home + QChar(0), "holds a NUL"},
        // Named as it is: nothing in the message splits its line or reorders it.
        {home + "/van\nished" + QChar(0x202e) + "lvl", "does not exist"},
    };
    for (const Case& c : cases) {
        // The message must carry the path in its printable form and must itself come out unchanged
        // from printable. Line breaks and direction marks in the path can therefore never appear
        // raw.
        const std::string named = FilePathUtil::printable(c.path).toStdString();
        SCOPED_TRACE(named);
        try {
            LocalFileMetaTree().get_tree(c.path);
            ADD_FAILURE() << "no error";
        } catch (const DiskIndexError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
            EXPECT_EQ(FilePathUtil::printable(QString::fromUtf8(e.what())), QString::fromUtf8(e.what())) << e.what();
        }
    }
}

// Folders that exist, or seem to, but cannot be read: the reason comes from the system.
TEST_F(DiskIndexTest, FoldersThatCannotBeReadThrowWithTheReason)
{
    const QString locked = home + "/locked";
    QDir().mkpath(locked);
    // With write permission only, the folder can be neither listed nor entered by a user who is
    // not root.
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    const QString loop = home + "/loop";
    ASSERT_TRUE(QFile::link(loop, loop));  // a link to itself: never a folder, for root neither
    struct Case {
        QString path;
        const char* expected;
        bool needs_permissions;  // root reads every folder
    };
    const Case cases[] = {
        {locked, "no permission", true},
        {loop, "Too many levels of symbolic links", false},
        {home + "/a.csv/below", "not a folder", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        if (c.needs_permissions && ::geteuid() == 0)
            continue;
        try {
            LocalFileMetaTree().get_tree(c.path);
            ADD_FAILURE() << "no error";
        } catch (const DiskIndexError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path.toStdString()), std::string::npos) << e.what();
        }
    }
    // Permissions are restored so the temporary tree can be removed.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
