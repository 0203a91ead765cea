// Where quick upload writes when the temporary path is not a folder: only in a folder the user
// named (TMPDIR) or in the system's own temporary folder, and otherwise nowhere, with a sentence
// naming the folders it looked for. The system's folder is one of the test's (a scoped override),
// never the real one, and nothing is asked of the real root.

#include "fast_send/cloud_node_quick_upload.h"
#include "fast_send/quick_upload_folders.h"
#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/transfer_hub.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_prompts.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_app_state.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace korvanecore;

namespace {

constexpr uid_t OTHER_USER = 65534;

// Every entry under `root` (folders too), as paths relative to it.
QStringList entries_under(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

void make_folder(const QString& path, mode_t mode)
{
    ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0700), 0) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

void make_file(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

class QuickUploadTempFolderTest : public ::testing::Test {
protected:
    QuickUploadTempFolderTest()
    {
        wsm.tab_name = "Sales";
        wsm.ws->df = std::make_shared<DataFrame>(QStringList{"region"}, std::vector<std::vector<QVariant>>{{"north"}});
        _sub = app->signals.connect_to_on_file_transfer_request(
            [this](std::shared_ptr<FileTransferDef> def) { requests.push_back(def); });
        app.set_node();
    }

    void upload() { CloudNodeQuickUpload(&app.state, std::make_shared<LocalFileConnConf>(), wsm, prompts).ask_for_cloud_node(); }

    // Made before TMPDIR is changed: QTemporaryDir itself goes by it.
    QTemporaryDir scratch;
    ScopedPrompts boxes;
    TestAppState app;
    MsgBox prompts{nullptr};
    WorksheetManager wsm;
    std::vector<std::shared_ptr<FileTransferDef>> requests;

private:
    Subscription _sub;
};

}  // namespace

// A TMPDIR that names no folder to work in (Qt's temporary path is then empty, or the root):
// the upload goes into korvane/ in the system's temporary folder, and nothing is made anywhere
// else. A TMPDIR that names a folder is used as it is.
TEST_F(QuickUploadTempFolderTest, ATemporaryPathThatIsNoFolderFallsBackToTheSystemsOwn)
{
    if (::geteuid() != 0) {
        std::cout << "skipped without root: a sticky folder of root's stands for the system's" << std::endl;
        return;
    }
    ASSERT_TRUE(scratch.isValid());
    const QString system = scratch.filePath("tmp");
    make_folder(system, 01777);
    make_file(scratch.filePath("a-file"));
    make_folder(scratch.filePath("named"), 0700);
    const struct {
        const char* name;
        QByteArray tmpdir;
        QString base;     // the folder korvane/ is in
        bool falls_back;  // said in the debug log
    } cases[] = {
        {"a missing folder", QFile::encodeName(scratch.filePath("missing")), system, true},
        {"a file", QFile::encodeName(scratch.filePath("a-file")), system, true},
        {"the root", "/", system, true},
        {"a folder the user named", QFile::encodeName(scratch.filePath("named")), scratch.filePath("named"), false},
    };
    ScopedSystemTempFolder system_folder(system);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = entries_under(scratch.path());
        requests.clear();
        LogCapture log;
        {
            ScopedEnvironmentVariable tmpdir("TMPDIR", c.tmpdir);
            upload();
        }

        ASSERT_EQ(requests.size(), 1u);
        const QString csv = requests[0]->source_path_list.value(0);
        const QString korvane = QFileInfo(QFileInfo(csv).path()).path();
        EXPECT_EQ(korvane, c.base + "/korvane") << csv.toStdString();
        EXPECT_TRUE(QFileInfo(csv).isFile());
        // Whatever was made is in korvane/ of that folder.
        QStringList made = entries_under(scratch.path());
        for (const QString& entry : before)
            made.removeOne(entry);
        const QString prefix = QDir(scratch.path()).relativeFilePath(korvane);
        for (const QString& entry : made)
            EXPECT_TRUE(entry == prefix || entry.startsWith(prefix + "/")) << entry.toStdString();
        EXPECT_EQ(log.contains(LogLevel::DEBUG, "The temporary folder " + QFile::decodeName(c.tmpdir)), c.falls_back)
            << log.texts(LogLevel::DEBUG).join("\n").toStdString();
        if (c.falls_back) {
            EXPECT_TRUE(log.contains(LogLevel::DEBUG, ": the system's temporary folder " + system + " is used"));
        }

        requests.clear();
        QuickUploadFolders::remove_if_empty(korvane);
        EXPECT_EQ(entries_under(scratch.path()), before);
    }
}

// When the temporary path is no folder and the system's temporary folder is not a real sticky
// folder of root's either, quick upload is refused with a sentence naming both, and nothing is
// made, there or anywhere else.
TEST_F(QuickUploadTempFolderTest, WithoutASoundFolderQuickUploadIsRefusedNamingTheFolders)
{
    ASSERT_TRUE(scratch.isValid());
    const QString system = scratch.filePath("tmp");
    const QString missing = scratch.filePath("missing");
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void()> make;
        QString reason;
    } cases[] = {
        {"missing", [] {}, "does not exist"},
        {"a link to a sticky folder of root's",
         [&] {
             make_folder(scratch.filePath("real"), 01777);
             ASSERT_TRUE(QFile::link(scratch.filePath("real"), system));
         },
         "is a link"},
        {"a file", [&] { make_file(system); }, "is not a folder"},
        {"a folder that is not sticky", [&] { make_folder(system, 0777); }, "is not sticky (mode 0777)"},
        {"a sticky folder of another user's",
         [&] {
             make_folder(system, 01777);
             if (root) {
                 ASSERT_EQ(::chown(QFile::encodeName(system).constData(), OTHER_USER, OTHER_USER), 0);
             }
         },
         QStringLiteral("belongs to user %1, not to root").arg(root ? OTHER_USER : ::geteuid())},
    };
    ScopedSystemTempFolder system_folder(system);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const QStringList before = entries_under(scratch.path());
        {
            ScopedEnvironmentVariable tmpdir("TMPDIR", QFile::encodeName(missing));
            try {
                upload();
                ADD_FAILURE() << "not refused";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()).toStdString(),
                          ("No temporary folder to write in: TMPDIR names " + missing +
                           ", which does not exist, and the system's temporary folder " + system + " " + c.reason + ".")
                              .toStdString());
            }
        }
        EXPECT_TRUE(requests.empty());
        EXPECT_EQ(entries_under(scratch.path()), before);
        if (::unlink(QFile::encodeName(system).constData()) != 0) {
            QDir(system).removeRecursively();
        }
        QDir(scratch.filePath("real")).removeRecursively();
    }
}
