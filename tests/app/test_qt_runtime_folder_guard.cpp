// Qt's runtime folder at start: a TMPDIR that names no folder (or the root) never leads Qt to make
// it at the root; the user's TMPDIR is back once the guard goes. The system's temporary folder is
// one of the test's (a scoped override); the guard is checked before Qt is asked to make anything.

#include "app/qt_runtime_folder_guard.h"
#include "tests/support/scoped_overrides.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

TEST(QtRuntimeFolderGuardTest, ATmpDirNamingNoFolderLeadsQtToTheSystemsTemporaryFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString system = QFileInfo(scratch.path()).canonicalFilePath();
    const ScopedSystemTempFolder system_folder(system);
    const ScopedEnvironmentVariable runtime_dir("XDG_RUNTIME_DIR", std::nullopt);

    struct Case {
        const char* what;
        std::optional<QByteArray> tmpdir;
        bool replaced;
    };
    const QByteArray named = QFile::encodeName(scratch.path() + "/named");
    ASSERT_TRUE(QDir().mkdir(scratch.path() + "/named"));
    const Case cases[] = {
        {"a missing folder", QByteArray("/nonexistent-scout-tmpdir"), true},
        {"the root", QByteArray("/"), true},
        {"a folder", named, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnvironmentVariable tmpdir("TMPDIR", c.tmpdir);
        {
            const QtRuntimeFolderGuard guard;
            const QString qt_temp = QDir::tempPath();
            // Checked before Qt is asked: without the guard its path is the root's.
            ASSERT_FALSE(qt_temp.isEmpty() || QDir(qt_temp).isRoot()) << qt_temp.toStdString();
            EXPECT_EQ(qt_temp, c.replaced ? system : QFileInfo(QString::fromLocal8Bit(named)).canonicalFilePath());
            const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
            EXPECT_TRUE(runtime.startsWith(qt_temp + "/runtime-")) << runtime.toStdString();
            QDir(runtime).removeRecursively();
        }
        EXPECT_EQ(qgetenv("TMPDIR"), *c.tmpdir);
    }
}

TEST(QtRuntimeFolderGuardTest, AnUnsetTmpDirOrASetRuntimeFolderIsLeftAsItIs)
{
    const ScopedEnvironmentVariable tmpdir("TMPDIR", std::nullopt);
    {
        const ScopedEnvironmentVariable runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
        const QtRuntimeFolderGuard guard;
        EXPECT_FALSE(qEnvironmentVariableIsSet("TMPDIR"));
    }
    const ScopedEnvironmentVariable missing("TMPDIR", QByteArray("/nonexistent-scout-tmpdir"));
    const ScopedEnvironmentVariable runtime_dir("XDG_RUNTIME_DIR", QByteArray("/run/user/scout-test"));
    const QtRuntimeFolderGuard guard;  // Qt makes nothing where XDG_RUNTIME_DIR is set
    EXPECT_EQ(qgetenv("TMPDIR"), QByteArray("/nonexistent-scout-tmpdir"));
}
