// Quick upload's folders in the user's temporary folder: a sweep removes those no running
// application holds (left by a run that was killed), and never one that is in use.

#include "fast_send/quick_upload_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void write(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("amount\n1\n");
}

}  // namespace

TEST(QuickUploadFoldersTest, ASweepRemovesOnlyTheFoldersNoRunningApplicationHolds)
{
    QTemporaryDir temp;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(temp.isValid() && elsewhere.isValid());
    const QString folder = temp.path();
    std::vector<std::shared_ptr<const korvanecore::TransferFolder>> in_use;

    const struct {
        const char* name;
        std::function<QString()> make;  // makes the entry, returns its path
        bool removed;
    } cases[] = {
        {"a folder an earlier run left, with its files",
         [&] {
             write(folder + "/quick_upload-Ab12Cd/sales.csv");
             write(folder + "/quick_upload-Ab12Cd/inner/part.csv");
             return folder + "/quick_upload-Ab12Cd";
         },
         true},
        {"an empty folder an earlier run left", [&] {
             QDir().mkpath(folder + "/quick_upload-Ef34Gh");
             return folder + "/quick_upload-Ef34Gh";
         },
         true},
        {"a folder of an upload in progress", [&] {
             QString error;
             in_use.push_back(QuickUploadFolders::make(folder, error));
             EXPECT_TRUE(in_use.back()) << error.toStdString();
             write(in_use.back()->path() + "/sales.csv");
             return in_use.back()->path();
         },
         false},
        {"a link of the name to a folder elsewhere", [&] {
             write(elsewhere.filePath("kept/sales.csv"));
             QFile::link(elsewhere.filePath("kept"), folder + "/quick_upload-Link00");
             return folder + "/quick_upload-Link00";
         },
         false},
        {"a file of the name", [&] {
             write(folder + "/quick_upload-File00");
             return folder + "/quick_upload-File00";
         },
         false},
        {"a folder of another name", [&] {
             write(folder + "/other-Ab12Cd/sales.csv");
             return folder + "/other-Ab12Cd";
         },
         false},
    };
    std::vector<QString> paths;
    for (const auto& c : cases)
        paths.push_back(c.make());

    const int removed = QuickUploadFolders::sweep(folder);

    int expected_removed = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QFileInfo info(paths[i]);
        EXPECT_EQ(info.exists() || info.isSymLink(), !cases[i].removed);
        expected_removed += cases[i].removed ? 1 : 0;
    }
    EXPECT_EQ(removed, expected_removed);
    EXPECT_TRUE(QFileInfo::exists(in_use[0]->path() + "/sales.csv"));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("kept/sales.csv")));

    // Once the upload has ended its folder is gone, and a second sweep finds nothing more to do.
    const QString upload_folder = in_use[0]->path();
    in_use.clear();
    EXPECT_FALSE(QFileInfo::exists(upload_folder));
    EXPECT_EQ(QuickUploadFolders::sweep(folder), 0);
    // A later sweep in the same run lists the folder anew: what was left since goes too.
    write(folder + "/quick_upload-Ij56Kl/sales.csv");
    EXPECT_EQ(QuickUploadFolders::sweep(folder), 1);
    EXPECT_FALSE(QFileInfo::exists(folder + "/quick_upload-Ij56Kl"));
}

// Where korvane/ is not the user's own, each run writes into a private folder beside it: a sweep
// also empties and removes those that earlier runs left and no running application holds, and
// never touches korvane/ itself nor a folder that is not the user's private one.
TEST(QuickUploadFoldersTest, ASweepAlsoRemovesThePrivateFoldersEarlierRunsLeftBeside)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString korvane = base.filePath("korvane");
    ASSERT_TRUE(QDir().mkpath(korvane));
    ASSERT_EQ(::chmod(QFile::encodeName(korvane).constData(), 0777), 0);  // anyone may write into it
    // Made there by someone: not the user's to sweep.
    write(korvane + "/quick_upload-Zz99Yy/sales.csv");
    const auto private_folder = [&](const QString& name, mode_t mode) {
        const QString path = base.filePath(name);
        write(path + "/quick_upload-Ab12Cd/sales.csv");
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    };
    const QString left = private_folder("korvane-Ab12Cd", 0700);
    const QString in_use = private_folder("korvane-Ef34Gh", 0700);
    const QString shared = private_folder("korvane-Ij56Kl", 0755);
    const QString other_name = private_folder("korvane-old", 0700);
    // Another running application holds its folder.
    const int holder = ::open(QFile::encodeName(in_use).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);

    EXPECT_EQ(QuickUploadFolders::sweep(korvane), 1);

    EXPECT_FALSE(QFileInfo::exists(left));
    for (const QString& kept : {korvane + "/quick_upload-Zz99Yy", in_use + "/quick_upload-Ab12Cd",
                                shared + "/quick_upload-Ab12Cd", other_name + "/quick_upload-Ab12Cd"})
        EXPECT_TRUE(QFileInfo::exists(kept + "/sales.csv")) << kept.toStdString();
    // This run's own private folder, made by the sweep, stays while the run goes on; at quit it goes.
    const QStringList own = QDir(base.path()).entryList({"korvane-??????"}, QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(own.size(), 3) << own.join(", ").toStdString();
    QuickUploadFolders::remove_if_empty(korvane);
    EXPECT_EQ(QDir(base.path()).entryList({"korvane-??????"}, QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"korvane-Ef34Gh", "korvane-Ij56Kl"}));
    ::close(holder);
}
