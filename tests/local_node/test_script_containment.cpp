// Scripts that try to get away from their time limit and from the node's stop, each its own way:
// a session of its own with an empty environment, `exec -c`, a double fork that sets up a
// session and runs a program with an empty environment, and a chain that forks and ends every
// 2 ms. Whichever way scripts are contained (namespaces, or the tracker where the kernel
// refuses them), nothing of theirs is left after the limit or after stop_all(), and no process
// but a script's is ever killed.

#include "host_interfaces/local_node/node_path_resolver.h"
#include "host_interfaces/local_node/node_script_service.h"
#include "host_interfaces/local_node/process_table.h"
#include "host_interfaces/local_node/script_namespace.h"
#include "tests/local_node/node_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/script_processes.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <future>

using namespace korvanecore;
using Containment = local_node::NodeScriptService::Containment;

namespace {

// `%1` is the argument that every process the script leaves has (see unique_sleep_seconds()).
const struct {
    const char* name;
    const char* file;
    const char* body;
} ESCAPERS[] = {
    {"setsid -f env -i", "empty.sh", "setsid -f env -i sleep %1\necho left\n"},
    {"exec -c", "clean.sh", "setsid -f bash -c 'exec -c sleep %1'\necho left\n"},
    {"double fork with an empty environment", "double.py",
     "import os, shutil\n"
     "sleep = shutil.which('sleep')\n"
     "if os.fork() == 0:\n"
     "    os.setsid()\n"
     "    if os.fork() == 0:\n"
     "        os.execve(sleep, ['sleep', '%1'], {})\n"
     "    os._exit(0)\n"
     "os.wait()\n"
     "print('left')\n"},
    // Each generation adds a byte to "beat" next to the script; it ends on its own after a
    // minute, or once its folder is gone.
    {"forking chain", "chain.sh",
     "setsid -f python3 -c '\n"
     "import os, time\n"
     "end = time.time() + 60\n"
     "while time.time() < end:\n"
     "    with open(\"beat\", \"a\") as beat:\n"
     "        beat.write(\"b\")\n"
     "    time.sleep(0.002)\n"
     "    if os.fork() != 0:\n"
     "        os._exit(0)\n"
     "' %1\n"
     "echo left\n"},
};
constexpr size_t CHAIN = 3;

std::string containment_name(const ::testing::TestParamInfo<Containment>& info)
{
    return info.param == Containment::TRACKER ? "Tracker" : "Namespaces";
}

class ScriptContainmentTest : public NodeFixture, public ::testing::WithParamInterface<Containment> {
protected:
    void SetUp() override
    {
        NodeFixture::SetUp();
        if (GetParam() == Containment::NAMESPACE_WHERE_ALLOWED) {
            ASSERT_TRUE(local_node::ScriptNamespace::allowed()) << "this kernel refuses the namespaces scripts run in";
        }
    }

    void TearDown() override
    {
        for (const QByteArray& argument : arguments)
            kill_processes_with_argument(argument);
        NodeFixture::TearDown();
    }

    RunScriptResponse answer(local_node::NodeScriptService& service, const QString& path)
    {
        const local_node::NodePathResolver resolver(root);
        const local_node::NodeRequestContext context{.node = *node, .resolver = resolver, .random_seed = [] { return 1ull; }};
        RunScriptResponse reply;
        service.answer(RunScriptRequest{.script_path = path, .wait_for_end = true}, reply, context);
        return reply;
    }

    // Runs escaper `index` in the folder "scripts/<folder>", `argument` for its `%1`: it is
    // answered at once and leaves a process.
    void run_escaper(local_node::NodeScriptService& service, size_t index, const QByteArray& argument, int folder)
    {
        const auto& escaper = ESCAPERS[index];
        SCOPED_TRACE(escaper.name);
        const QString path = QStringLiteral("scripts/%1/").arg(folder) + escaper.file;
        const QString script = "/home/ubuntu/" + path;
        write(root + "/" + path, QByteArray(escaper.body).replace("%1", argument));
        const RunScriptResponse reply = answer(service, script);
        EXPECT_EQ(reply.op_result.msg, "The script " + script + " ended with exit status 0");
        EXPECT_EQ(reply.output, "left\n");
        const auto left = [&] { return index == CHAIN ? runs(index) : !processes_with_argument(argument).empty(); };
        EXPECT_TRUE(QTest::qWaitFor(left, 3000)) << "the script left nothing running";
    }

    // Whether what escaper `index` left runs. A chain's process is hard to catch in the process
    // table (each lives for a few ms under a new pid): its heartbeat tells.
    bool runs(size_t index) const
    {
        if (index != CHAIN)
            return !processes_with_argument(arguments[index]).empty();
        const qint64 beats = chain_beats();
        return QTest::qWaitFor([&] { return chain_beats() != beats; }, 200);
    }

    // Runs every escaper on `service`; when each started, on `clock`.
    std::vector<qint64> run_escapers(local_node::NodeScriptService& service, const QElapsedTimer& clock)
    {
        std::vector<qint64> started;
        for (size_t i = 0; i < std::size(ESCAPERS); ++i)
            arguments.push_back(unique_sleep_seconds());
        for (size_t i = 0; i < std::size(ESCAPERS); ++i) {
            started.push_back(clock.elapsed());
            run_escaper(service, i, arguments[i], static_cast<int>(i));
        }
        return started;
    }

    qint64 chain_beats() const { return QFileInfo(root + QStringLiteral("/scripts/%1/beat").arg(CHAIN)).size(); }

    // Waits until nothing of any escaper runs and the chain's heartbeat has stopped, or until
    // `until` on `clock`, looking every few ms from now. Prints when each was last seen, from its
    // `due` time (on `clock`), under `figure`. What is left, by name.
    QStringList wait_until_gone(const QElapsedTimer& clock, const std::vector<qint64>& due, qint64 until,
                                const char* figure)
    {
        std::vector<qint64> last_seen(std::size(ESCAPERS), -1);
        qint64 beats = chain_beats();
        QStringList left;
        for (;;) {
            left.clear();
            for (size_t i = 0; i < std::size(ESCAPERS); ++i) {
                if (!processes_with_argument(arguments[i]).empty()) {
                    last_seen[i] = clock.elapsed();
                    left << ESCAPERS[i].name;
                }
            }
            if (chain_beats() != beats) {
                beats = chain_beats();
                last_seen[CHAIN] = clock.elapsed();
            }
            // The heartbeat has stopped once it has not moved for 100 ms, 50 generations.
            const bool beating = clock.elapsed() - std::max(last_seen[CHAIN], due[CHAIN]) <= 100;
            if (beating)
                left << "the chain's heartbeat";
            if (left.isEmpty() || clock.elapsed() >= until)
                break;
            QTest::qWait(2);
        }
        for (size_t i = 0; i < std::size(ESCAPERS); ++i) {
            const std::string seen =
                last_seen[i] < 0 ? "not seen" : "last seen at " + std::to_string(last_seen[i] - due[i]) + " ms";
            std::printf("%s [%s] %s: %s\n", figure, containment_name({GetParam(), 0}).c_str(), ESCAPERS[i].name,
                        seen.c_str());
        }
        return left;
    }

    std::vector<QByteArray> arguments;  // of each escaper's leftovers
};

}  // namespace

TEST_P(ScriptContainmentTest, NothingAScriptLeftOutlivesItsTimeLimit)
{
    constexpr int LIMIT_MS = 4000;
    local_node::NodeScriptService service(LIMIT_MS, GetParam());
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> due = run_escapers(service, clock);
    ASSERT_LT(clock.elapsed(), LIMIT_MS - 1000) << "the limit came before every escaper had run";
    QTest::qWait(static_cast<int>(LIMIT_MS - 1000 - clock.elapsed()));
    for (size_t i = 0; i < std::size(ESCAPERS); ++i)
        EXPECT_TRUE(runs(i)) << ESCAPERS[i].name << " ended before the limit";

    for (qint64& time : due)
        time += LIMIT_MS;
    QTest::qWait(static_cast<int>(due.front() - clock.elapsed()));
    const QStringList left = wait_until_gone(clock, due, due.back() + 3000, "from the limit");
    EXPECT_TRUE(left.isEmpty()) << "left after the time limit: " << left.join(", ").toStdString();
}

TEST_P(ScriptContainmentTest, NothingAScriptLeftOutlivesStopAll)
{
    local_node::NodeScriptService service(local_node::NodeScriptService::DEFAULT_TIME_LIMIT_MS, GetParam());
    QElapsedTimer clock;
    clock.start();
    run_escapers(service, clock);
    for (size_t i = 0; i < std::size(ESCAPERS); ++i)
        EXPECT_TRUE(runs(i)) << ESCAPERS[i].name << " ended on its own";

    const std::vector<qint64> due(std::size(ESCAPERS), clock.elapsed());
    service.stop_all();
    const QStringList left = wait_until_gone(clock, due, due.front() + 2000, "from stop_all");
    EXPECT_TRUE(left.isEmpty()) << "left after stop_all: " << left.join(", ").toStdString();
}

TEST_P(ScriptContainmentTest, OnlyTheScriptWhoseLimitCameLosesItsProcesses)
{
    constexpr int LIMIT_MS = 2000;
    local_node::NodeScriptService service(LIMIT_MS, GetParam());
    // Not a script's: a process of this one, and one in a session of its own handed to this
    // process (the subreaper of its descendants, once a tracker is) when its parent ended.
    const QByteArray unrelated = unique_sleep_seconds();
    arguments.push_back(unrelated);
    QProcess child;
    child.start("sleep", {QString::fromLatin1(unrelated)});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_EQ(QProcess::execute("setsid", {"-f", "sleep", QString::fromLatin1(unrelated)}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return processes_with_argument(unrelated).size() == 2; }, 2000));

    const QByteArray first = unique_sleep_seconds();
    const QByteArray second = unique_sleep_seconds();
    arguments.push_back(first);
    arguments.push_back(second);
    QElapsedTimer clock;
    clock.start();
    run_escaper(service, 0, first, 1);
    QTest::qWait(LIMIT_MS / 2);
    run_escaper(service, 0, second, 2);
    const qint64 second_started = clock.elapsed();

    ASSERT_FALSE(processes_with_argument(first).empty()) << "the first script left nothing running";
    EXPECT_TRUE(QTest::qWaitFor([&] { return processes_with_argument(first).empty(); }, LIMIT_MS + 1000))
        << "the first script's process outlived its limit";
    ASSERT_LT(clock.elapsed(), second_started + LIMIT_MS) << "the second script's limit came too";
    EXPECT_FALSE(processes_with_argument(second).empty()) << "the second script's process was killed before its limit";
    EXPECT_TRUE(QTest::qWaitFor([&] { return processes_with_argument(second).empty(); }, LIMIT_MS + 1000))
        << "the second script's process outlived its limit";

    service.stop_all();
    QTest::qWait(300);
    EXPECT_EQ(processes_with_argument(unrelated).size(), 2u) << "a process that is no script's was killed";
    EXPECT_EQ(child.state(), QProcess::Running);
}

TEST_P(ScriptContainmentTest, WhatAScriptLeftIsReapedWhenItEnds)
{
    // Short-lived, in a session of its own and without the script's environment: seen by no one
    // before it ends.
    const QByteArray seconds = "0." + unique_sleep_seconds().split('.').back();
    arguments.push_back(seconds);
    write(root + "/scripts/short.sh", "setsid -f env -i sleep " + seconds + "\necho left\n");
    local_node::NodeScriptService service(local_node::NodeScriptService::DEFAULT_TIME_LIMIT_MS, GetParam());
    const auto zombie_children = [] {
        std::vector<qint64> zombies;
        const local_node::ProcessTable table = local_node::ProcessTable::read();
        for (const auto& [pid, entry] : table.entries())
            if (entry.ppid == ::getpid() && entry.zombie)
                zombies.push_back(pid);
        return zombies;
    };
    // Those ended before (another test's) are not this script's.
    const std::vector<qint64> before = zombie_children();
    const auto new_zombies = [&] {
        std::vector<qint64> zombies = zombie_children();
        std::erase_if(zombies, [&](qint64 pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
        return zombies;
    };
    const RunScriptResponse reply = answer(service, "/home/ubuntu/scripts/short.sh");
    EXPECT_TRUE(reply.op_result.success) << reply.op_result.msg.value_or("").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return processes_with_argument(seconds).empty(); }, 3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return new_zombies().empty(); }, 1000))
        << "ended processes left unreaped: " << new_zombies().size();
}

INSTANTIATE_TEST_SUITE_P(BothWays, ScriptContainmentTest,
                         ::testing::Values(Containment::NAMESPACE_WHERE_ALLOWED, Containment::TRACKER), containment_name);

TEST(ScriptNamespaceTest, TheDebugLogSaysWhichWayScriptsRun)
{
    using Namespaces = local_node::ScriptNamespace::Namespaces;
    const Namespaces namespaces = local_node::ScriptNamespace::available();
    const struct {
        Containment containment;
        QString said;
    } cases[] = {
        {Containment::TRACKER, "Scripts run followed by the process tracker, as asked"},
        {Containment::NAMESPACE_WHERE_ALLOWED,
         namespaces == Namespaces::PID
             ? "Scripts run in PID namespaces of their own, with every capability and group of this user: the kernel "
               "ends every process a script started"
         : namespaces == Namespaces::USER_AND_PID
             ? "Scripts run in user and PID namespaces of their own: the kernel ends every process a script started; "
               "a script sees its user's other groups and other owners as nobody"
             : "Scripts run followed by the process tracker: the kernel refuses unprivileged user namespaces"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        LogCapture log;
        local_node::NodeScriptService service(1000, c.containment);
        EXPECT_EQ(log.texts(korvanecore::LogLevel::DEBUG), QStringList{c.said});
    }
}

TEST(ScriptNamespaceTest, WhatAScriptLeftEndsWhenThisProcessLetsGoOfTheHolder)
{
    if (!local_node::ScriptNamespace::allowed())
        GTEST_SKIP() << "this kernel refuses the namespaces scripts run in";
    // As when the application ends: the holder's lifeline closes, nothing else happens.
    const QByteArray seconds = unique_sleep_seconds();
    auto started = local_node::ScriptNamespace::start(
        {.program = "/bin/sh", .arguments = {"-c", "setsid -f env -i sleep " + seconds + "; echo left"}, .working_dir = {},
         .extra_environment = {}});
    ASSERT_TRUE(std::holds_alternative<local_node::ScriptNamespace::Started>(started));
    auto& [script, holder] = std::get<local_node::ScriptNamespace::Started>(started);
    QByteArray output;
    const auto keep = [&output](const char* data, size_t size) { output.append(data, static_cast<int>(size)); };
    while (!script->wait_for_output_or_end(200, keep)) {
    }
    const local_node::ScriptProcess::Exit exit = script->finish(keep);
    EXPECT_FALSE(exit.signalled);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(output, "left\n");
    const bool left_running = QTest::qWaitFor([&] { return !processes_with_argument(seconds).empty(); }, 2000);

    ::close(holder.lifeline_fd);
    const bool ended = QTest::qWaitFor([&] { return processes_with_argument(seconds).empty(); }, 1000);
    ::syscall(SYS_pidfd_send_signal, holder.pidfd, SIGKILL, nullptr, 0);  // what a failure leaves
    ::waitpid(static_cast<pid_t>(holder.id.pid), nullptr, 0);
    ::close(holder.pidfd);
    kill_processes_with_argument(seconds);
    EXPECT_TRUE(left_running) << "the script left nothing running";
    EXPECT_TRUE(ended) << "what the script left outlived its holder";
}

TEST(ScriptTrackerTest, WhatIsHandedToThisProcessIsReapedWhenItEnds)
{
    // The tracker's way, with a script that kills its holder: the script and what it left are
    // handed to this process, the subreaper of its descendants, and nothing else reaps them.
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = base.path();
    const QByteArray seconds = "1." + unique_sleep_seconds().split('.').back();
    QFile script(root + "/killer.sh");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("echo $$ > script-pid\nsetsid -f sleep " + seconds + "\nkill -KILL $PPID\n");
    script.close();
    const korvanecore::LocalTestCloudNode node(root);
    const local_node::NodePathResolver resolver(root);
    const local_node::NodeRequestContext context{.node = node, .resolver = resolver, .random_seed = [] { return 1ull; }};
    local_node::NodeScriptService service(local_node::NodeScriptService::DEFAULT_TIME_LIMIT_MS, Containment::TRACKER);
    RunScriptResponse reply;
    service.answer(RunScriptRequest{.script_path = "/home/ubuntu/killer.sh", .wait_for_end = true}, reply, context);

    ASSERT_TRUE(QTest::qWaitFor([&] { return processes_with_argument(seconds).size() == 1; }, 2000));
    const qint64 left = processes_with_argument(seconds).front();
    QFile pid_file(root + "/script-pid");
    ASSERT_TRUE(pid_file.open(QIODevice::ReadOnly));
    const qint64 script_pid = pid_file.readAll().trimmed().toLongLong();
    const auto entry = local_node::ProcessTable::read_entry(left);
    const bool handed = entry && entry->ppid == ::getpid();
    const auto reaped = [](qint64 pid) { return !local_node::ProcessTable::read_entry(pid); };
    const bool both_reaped = QTest::qWaitFor([&] { return reaped(left) && reaped(script_pid); }, 4000);
    kill_processes_with_argument(seconds);
    EXPECT_TRUE(handed) << "what the script left was not handed to this process";
    EXPECT_TRUE(both_reaped) << "left unreaped: " << (reaped(script_pid) ? "" : "the script ")
                             << (reaped(left) ? "" : "what it left");
}
