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

#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace korvanecore;

namespace {

class DiskIndexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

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
    for (const std::optional<QString>& root : {std::optional<QString>(), std::optional<QString>("")}) {
        const auto entries = by_name(LocalFileMetaTree().get_tree(root));
        ASSERT_EQ(entries.size(), 2u);

        const ObjectStorageMeta& folder = entries.at("korvane");
        EXPECT_TRUE(folder.is_folder);
        EXPECT_EQ(folder.key, home + "/korvane");
        EXPECT_EQ(folder.prefix, home);
        EXPECT_EQ(folder.children_loaded, StorageMetaChildrenLoadStatus::NOT_LOADED);
        EXPECT_TRUE(folder.children.empty());
        EXPECT_FALSE(folder.size.isValid());

        const ObjectStorageMeta& file = entries.at("a.csv");
        EXPECT_FALSE(file.is_folder);
        EXPECT_EQ(file.key, home + "/a.csv");
        EXPECT_EQ(file.size.toLongLong(), 4);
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
        const auto entries = LocalFileMetaTree().get_tree(key + "/");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, level);
        EXPECT_EQ(entries[0].prefix, key);
        key = entries[0].key;
        EXPECT_FALSE(key.endsWith('/'));
    }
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
    EXPECT_TRUE(entries.count("to_korvane") && entries.at("to_korvane").is_folder);
    ASSERT_TRUE(entries.count("to_a.csv"));
    EXPECT_FALSE(entries.at("to_a.csv").is_folder);
    EXPECT_EQ(entries.at("to_a.csv").size.toLongLong(), 4);
    EXPECT_EQ(entries.count("dangling"), 0u);
    EXPECT_EQ(entries.count("pipe"), 0u);
}

// A large folder is read on several threads: every entry still comes once, with its own
// size and kind, in the file system's order, and what is left out stays out.
TEST_F(DiskIndexTest, ALargeFolderListsEveryEntryOnceWithItsOwnFigures)
{
    const QString big = home + "/big";
    QDir().mkpath(big);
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
    ASSERT_EQ(list.size(), static_cast<size_t>(files + 30));
    QStringList order;
    for (const ObjectStorageMeta& meta : list) {
        order.append(meta.name);
        if (meta.is_folder) {
            EXPECT_TRUE(meta.name.startsWith('d')) << meta.name.toStdString();
            EXPECT_TRUE(meta.size.isNull());
        } else {
            EXPECT_EQ(meta.size.toLongLong(), meta.name.mid(1).section('.', 0, 0).toInt() % 97)
                << meta.name.toStdString();
        }
        EXPECT_EQ(meta.key, big + "/" + meta.name);
    }
    QStringList readdir_order = QDir(big).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    EXPECT_EQ(order, readdir_order);
}

TEST_F(DiskIndexTest, DeeperLevelsComeLoadedUpToMaxLevel)
{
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
    };
    for (const Case& c : cases) {
        const std::string named = FilePathUtil::printable(c.path).toStdString();
        SCOPED_TRACE(named);
        try {
            LocalFileMetaTree().get_tree(c.path);
            ADD_FAILURE() << "no error";
        } catch (const DiskIndexError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
        }
    }
}

// Folders that exist, or seem to, but cannot be read: the reason comes from the system.
TEST_F(DiskIndexTest, FoldersThatCannotBeReadThrowWithTheReason)
{
    const QString locked = home + "/locked";
    QDir().mkpath(locked);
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
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
