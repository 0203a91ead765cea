// Quick upload's folders in the temporary folder: a sweep removes those no running application
// holds (left by a run that was killed), and never one that is in use.

#include "fast_send/quick_upload_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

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
    std::vector<std::shared_ptr<const QTemporaryDir>> in_use;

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
             in_use.push_back(QuickUploadFolders::make(folder));
             write(in_use.back()->filePath("sales.csv"));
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
    EXPECT_TRUE(QFileInfo::exists(in_use[0]->filePath("sales.csv")));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("kept/sales.csv")));

    // Once the upload has ended its folder is gone, and a second sweep finds nothing more to do.
    const QString upload_folder = in_use[0]->path();
    in_use.clear();
    EXPECT_FALSE(QFileInfo::exists(upload_folder));
    EXPECT_EQ(QuickUploadFolders::sweep(folder), 0);
}
