// What a script keeps of the user that runs it. The same check script runs from a shell, as from
// a terminal, and on the local test node, each in a process started as that user with groups of
// its own: as root a script keeps every capability and group (a raw socket, `id -G`, chgrp); as
// another user, in the namespaces, it keeps its user and group but sees its other groups and the
// files of other owners as the overflow ids and cannot chgrp to those groups; with the tracker
// that the settings can ask for, it sees what the terminal sees.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Ids that no account of this machine has.
constexpr uid_t USER = 54321;
constexpr gid_t GROUP = 54321;
constexpr const char* OTHER_GROUPS = "54322,54323";
constexpr uid_t STRANGER = 54399;  // owns a file next to the script

const QByteArray CHECK =
    "echo \"user $(id -u)\"\n"
    "echo \"groups $(id -G)\"\n"
    "if /usr/bin/python3 -c 'import socket; socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)' "
    "2>/dev/null\n"
    "then echo 'raw socket opened'; else echo 'raw socket refused'; fi\n"
    "echo \"chgrp 54322: $(chgrp 54322 mine 2>&1 && echo done)\"\n"
    "echo \"stranger's file $(stat -c %u:%g strangers)\"\n";

struct Ran {
    int code = -1;
    QString out;
    QString err;
};

QString overflow(const char* which)
{
    QFile file(QStringLiteral("/proc/sys/kernel/overflow%1").arg(which));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QStringLiteral("65534");
}

class ScriptUserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "starting a process as another user and with other groups needs root; this runs as uid "
                         << ::geteuid();
        ASSERT_TRUE(base.isValid());
        // Every user may reach the folders below.
        ASSERT_TRUE(QFile::setPermissions(base.path(), QFile::permissions(base.path()) | QFile::ReadOther |
                                                            QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    }

    // A node folder with the check script, a file "mine" of `owner`'s and one of a stranger's,
    // and a settings file; the node folder.
    QString node_folder(const QString& name, uid_t owner, gid_t group, const QByteArray& settings)
    {
        const QString folder = base.path() + "/" + name;
        EXPECT_TRUE(QDir().mkpath(folder + "/node"));
        write(folder + "/node/check.sh", CHECK, owner, group);
        write(folder + "/node/mine", "", owner, group);
        write(folder + "/node/strangers", "", STRANGER, STRANGER);
        write(folder + "/settings.ini", settings, owner, group);
        EXPECT_EQ(::chown(QFile::encodeName(folder + "/node").constData(), owner, group), 0);
        return folder + "/node";
    }

    static void write(const QString& path, const QByteArray& content, uid_t owner, gid_t group)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
        file.close();
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, group), 0) << path.toStdString();
    }

    // The probe where another user can run it: the build folder may be out of that user's reach
    // (a private clone), so the probe and the libraries of the build that it loads are copied to
    // a folder every user reaches; `library_path` is that folder.
    QString reachable_probe(QString& library_path)
    {
        const QFileInfo probe(QStringLiteral(SCRIPT_USER_PROBE));
        const QString build = QFileInfo(probe.absolutePath()).absolutePath() + "/";
        library_path = base.path() + "/probe";
        EXPECT_TRUE(QDir().mkpath(library_path));
        QProcess ldd;
        ldd.start("ldd", {probe.absoluteFilePath()});
        EXPECT_TRUE(ldd.waitForFinished(30'000));
        // "libname.so => /path/libname.so (0x...)"
        for (const QString& line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split('\n')) {
            const QStringList parts = line.simplified().split(' ');
            if (parts.size() >= 3 && parts[1] == "=>" && parts[2].startsWith(build)) {
                EXPECT_TRUE(QFile::copy(parts[2], library_path + "/" + QFileInfo(parts[2]).fileName()))
                    << parts[2].toStdString();
            }
        }
        const QString copy = library_path + "/" + probe.fileName();
        EXPECT_TRUE(QFile::copy(probe.absoluteFilePath(), copy));
        return copy;
    }

    // Runs `command` through setpriv with `credentials`, in `folder`, with a plain environment
    // (and `library_path`, when given, as LD_LIBRARY_PATH).
    Ran run(const QStringList& credentials, const QStringList& command, const QString& folder,
            const QString& library_path = QString())
    {
        QProcess process;
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin");
        environment.insert("HOME", base.path());
        environment.insert("LC_ALL", "C");
        if (!library_path.isEmpty())
            environment.insert("LD_LIBRARY_PATH", library_path);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(folder);
        process.start("setpriv", credentials + QStringList{"--"} + command);
        if (!process.waitForFinished(30'000))
            process.kill();
        process.waitForFinished();
        return {.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                .out = QString::fromLocal8Bit(process.readAllStandardOutput()),
                .err = QString::fromLocal8Bit(process.readAllStandardError())};
    }

    QTemporaryDir base;
};

}  // namespace

TEST_F(ScriptUserTest, AScriptSeesItsUserAsEachWayOfRunningItSays)
{
    const QStringList as_root = {QStringLiteral("--groups=%1").arg(OTHER_GROUPS)};
    const QStringList as_user = {QStringLiteral("--reuid=%1").arg(USER), QStringLiteral("--regid=%1").arg(GROUP),
                                 QStringLiteral("--groups=%1").arg(OTHER_GROUPS), "--inh-caps=-all"};
    const QByteArray tracker = "[local_test_node]\nscript_containment = tracker\n";
    // Where the kernel refuses the user namespaces to the user, the node follows scripts with the
    // tracker there too (and says so).
    const bool user_namespaces = run(as_user, {"unshare", "--user", "true"}, base.path()).code == 0;
    const QString namespace_view = QStringLiteral("user %1\ngroups %2 %3\nraw socket refused\n"
                                                  "chgrp 54322: chgrp: changing group of 'mine': Invalid argument\n"
                                                  "stranger's file %4:%3\n")
                                       .arg(USER)
                                       .arg(GROUP)
                                       .arg(overflow("gid"), overflow("uid"));
    const QString terminal_user_view = QStringLiteral("user %1\ngroups %2 54322 54323\nraw socket refused\n"
                                                      "chgrp 54322: done\nstranger's file %3:%3\n")
                                           .arg(USER)
                                           .arg(GROUP)
                                           .arg(STRANGER);
    const QString terminal_root_view =
        QStringLiteral("user 0\ngroups 0 54322 54323\nraw socket opened\nchgrp 54322: done\nstranger's file %1:%1\n")
            .arg(STRANGER);

    const struct {
        const char* name;
        QStringList credentials;
        uid_t owner;
        QByteArray settings;
        QString terminal;  // what the terminal shows
        QString node;      // what the node's answer shows
        QString way;       // the debug line that says how scripts run
    } cases[] = {
        {"root", as_root, 0, "", terminal_root_view, terminal_root_view,
         "Scripts run in PID namespaces of their own, with every capability and group of this user"},
        {"root, tracker", as_root, 0, tracker, terminal_root_view, terminal_root_view,
         "Scripts run followed by the process tracker, as asked"},
        {"user", as_user, USER, "", terminal_user_view, user_namespaces ? namespace_view : terminal_user_view,
         user_namespaces ? "Scripts run in user and PID namespaces of their own"
                         : "Scripts run followed by the process tracker: the kernel refuses"},
        {"user, tracker", as_user, USER, tracker, terminal_user_view, terminal_user_view,
         "Scripts run followed by the process tracker, as asked"},
    };
    QString library_path;
    const QString probe = reachable_probe(library_path);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const gid_t group = c.owner == 0 ? 0 : GROUP;
        const QString node = node_folder(QString::number(i), c.owner, group, c.settings);

        const Ran terminal = run(c.credentials, {"/bin/sh", "check.sh"}, node);
        ASSERT_EQ(terminal.code, 0) << terminal.err.toStdString();
        if (c.owner == 0 && terminal.out.contains("raw socket refused"))
            GTEST_SKIP() << "root is refused raw sockets on this machine: a script's could not be told from it";
        EXPECT_EQ(terminal.out.toStdString(), c.terminal.toStdString());

        // Back to the file's group, for the node's run.
        ASSERT_EQ(::chown(QFile::encodeName(node + "/mine").constData(), c.owner, group), 0);
        const Ran answered =
            run(c.credentials, {probe, node, "/home/ubuntu/check.sh", QFileInfo(node).absolutePath() + "/settings.ini"},
                node, library_path);
        EXPECT_EQ(answered.code, 0) << answered.err.toStdString();
        EXPECT_EQ(answered.out.toStdString(), c.node.toStdString());
        EXPECT_TRUE(answered.err.contains(c.way)) << answered.err.toStdString();
    }
}
