// The local test node's script runner: real scripts in the node's folder, their exit status and
// output; refusals run nothing; a script that runs too long, or runs when the node stops, is
// stopped with every process it started, and so is what a script that ended left running; the
// output of a script that prints without end costs no memory.

#include "frame/thread_start.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/node_path_resolver.h"
#include "host_interfaces/local_node/node_script_service.h"
#include "host_interfaces/user_settings.h"
#include "tests/local_node/node_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/script_processes.h"

#include <QElapsedTimer>
#include <QTest>

#include <cstring>
#include <future>
#include <system_error>

using namespace korvanecore;
using namespace std::chrono_literals;

namespace {

// Runs real shell and Python scripts through the local test node's script service and checks each
// reply's success flag, message, output and details. SetUp writes scripts under root/scripts and
// one under outside; root, outside, write, ask, node and manager come from the fixture. A request
// reaches a service either through the node's manager with run, or directly with answer on a
// service the test builds, which lets it choose the time limit and the containment way. Scripts
// that linger sleep for a unique number of seconds from the support helpers, so their processes
// can be awaited, checked and killed by that argument. Parameterised suites repeat the process
// tests for both containment ways.
class NodeScriptServiceTest : public NodeFixture {
protected:
    void SetUp() override
    {
        // The base setup runs first; the writes below use the root and outside folders it
        // provides.
        NodeFixture::SetUp();
        // ok.sh prints its working folder's name, so "hello from scripts" shows the script runs in
        // its own folder, and it writes to stderr so both streams are seen to land in one output.
        write(root + "/scripts/ok.sh", "echo \"hello from $(basename \"$PWD\")\"\necho to-stderr >&2\n");
        write(root + "/scripts/fail.sh", "echo about to fail\nexit 3\n");
        write(root + "/scripts/tool.command", "echo command ran\n");
        write(root + "/scripts/hello.py", "import os\nprint('python in', os.path.basename(os.getcwd()))\n");
        write(root + "/scripts/broken.py", "print('half way')\nraise SystemExit(2)\n");
        // killed.sh and terminated.py end by a signal of their own, so the reply must name the
        // signal instead of an exit status; the line after kill must never run.
        write(root + "/scripts/killed.sh", "echo about to be killed\nkill -KILL $$\necho not reached\n");
        write(root + "/scripts/terminated.py", "import os, signal\nprint('ending', flush=True)\nos.kill(os.getpid(), signal.SIGTERM)\n");
        // notes.txt, marker.sh and evil.sh each leave a file when run, so a refusal is proven by
        // that file's absence.
        write(root + "/scripts/notes.txt", "touch ran-notes\n");
        write(root + "/scripts/marker.sh", "touch \"$(dirname \"$0\")/ran-marker\"\n");
        write(outside + "/evil.sh", "touch \"$(dirname \"$0\")/ran-evil\"\n");
    }

    std::shared_ptr<RunScriptResponse> run(const QString& path, bool sudo = false)
    {
        // wait_for_end makes the request return only once the script is over, so the reply holds
        // its final status and output.
        return ask<RunScriptResponse>(RunScriptRequest{.script_path = path, .run_as_sudo = sudo, .wait_for_end = true});
    }

    // Answers one request on a service of its own, as the node does.
    RunScriptResponse answer(local_node::NodeScriptService& service, const QString& path)
    {
        // Going to the service directly, not through the manager, lets a test pick the limit and
        // containment of the service and lets an exception from answer reach the test, as the
        // refused-watcher test needs.
        const local_node::NodePathResolver resolver(root);
        const local_node::NodeRequestContext context{.node = *node, .resolver = resolver, .random_seed = [] { return 1ull; }};
        RunScriptResponse reply;
        service.answer(RunScriptRequest{.script_path = path, .wait_for_end = true}, reply, context);
        return reply;
    }
};

}  // namespace

TEST_F(NodeScriptServiceTest, ScriptsRunInTheirFolderAndAnswerWithStatusAndOutput)
{
    // The message repeats the path exactly as requested (home prefix, relative, or absolute under
    // root), and a non-zero exit status or a signal makes success false.
    const struct {
        QString path;
        bool success;
        QString msg;
        QStringList in_output;
    } cases[] = {
        {"/home/ubuntu/scripts/ok.sh", true, "The script /home/ubuntu/scripts/ok.sh ended with exit status 0",
         {"hello from scripts\n", "to-stderr\n"}},
        {"scripts/ok.sh", true, "The script scripts/ok.sh ended with exit status 0", {"hello from scripts"}},
        {root + "/scripts/fail.sh", false, "The script " + root + "/scripts/fail.sh ended with exit status 3",
         {"about to fail"}},
        {"/home/ubuntu/scripts/tool.command", true, "The script /home/ubuntu/scripts/tool.command ended with exit status 0",
         {"command ran"}},
        {"/home/ubuntu/scripts/hello.py", true, "The script /home/ubuntu/scripts/hello.py ended with exit status 0",
         {"python in scripts"}},
        {"/home/ubuntu/scripts/broken.py", false, "The script /home/ubuntu/scripts/broken.py ended with exit status 2",
         {"half way"}},
        // A script ended by a signal is told which.
        {"/home/ubuntu/scripts/killed.sh", false, "The script /home/ubuntu/scripts/killed.sh was ended by signal 9 (Killed)",
         {"about to be killed"}},
        {"/home/ubuntu/scripts/terminated.py", false,
         "The script /home/ubuntu/scripts/terminated.py was ended by signal 15 (Terminated)", {"ending"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto reply = run(c.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->op_result.success, c.success);
        EXPECT_EQ(reply->op_result.msg, c.msg);
        for (const QString& part : c.in_output) {
            // Each expected piece must appear both in output and in op_result's details.
            EXPECT_TRUE(reply->output.contains(part)) << reply->output.toStdString();
            EXPECT_TRUE(reply->op_result.details.value_or("").contains(part));
        }
    }
}

TEST_F(NodeScriptServiceTest, RefusedScriptsRunNothing)
{
    // One case per refusal: sudo, a script that does not exist, a path outside the folder, a ".."
    // step, a folder, an extension other than .sh, .command and .py, and an empty path.
    const struct {
        QString path;
        bool sudo;
        QString msg_part;
    } cases[] = {
        {"/home/ubuntu/scripts/marker.sh", true, "runs scripts only as the user, never with sudo"},
        {"/home/ubuntu/korvane/scripts/connectors/install_postgresql_driver.sh", false,
         "The script /home/ubuntu/korvane/scripts/connectors/install_postgresql_driver.sh does not exist"},
        {outside + "/evil.sh", false, "outside the local test node's folder"},
        {"/home/ubuntu/../outside/evil.sh", false, "\"..\" is not allowed"},
        {"/home/ubuntu/scripts", false, "/home/ubuntu/scripts is a folder, not a script"},
        {"/home/ubuntu/scripts/notes.txt", false, "runs .sh, .command and .py scripts; /home/ubuntu/scripts/notes.txt"},
        {"", false, "No script was given to run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto reply = run(c.path, c.sudo);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->op_result.success);
        EXPECT_TRUE(reply->op_result.msg.value_or("").contains(c.msg_part)) << reply->op_result.msg.value_or("").toStdString();
    }
    // The marker files show no refused script started, marker.sh included, which was refused for
    // sudo alone.
    EXPECT_FALSE(QFileInfo::exists(root + "/scripts/ran-marker"));
    EXPECT_FALSE(QFileInfo::exists(root + "/scripts/ran-notes"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/ran-evil"));
    // Without sudo the same script runs.
    EXPECT_TRUE(run("/home/ubuntu/scripts/marker.sh")->op_result.success);
    // Its marker appearing now also shows the absence check above could detect a run.
    EXPECT_TRUE(QFileInfo::exists(root + "/scripts/ran-marker"));
}

TEST_F(NodeScriptServiceTest, OnlyTheEndOfALongOutputIsKept)
{
    // 20000 numbered lines are far more than the kept tail, so the output must start with the
    // "[...]" marker and end with the last line.
    write(root + "/scripts/chatty.sh", "i=0; while [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done\n");
    const auto reply = run("/home/ubuntu/scripts/chatty.sh");
    ASSERT_TRUE(reply->op_result.success);
    EXPECT_TRUE(reply->output.startsWith("[...]\n"));
    EXPECT_TRUE(reply->output.endsWith("line 19999\n"));
    // The 6 extra bytes are the "[...]\n" marker in front of the kept tail.
    EXPECT_LE(reply->output.toUtf8().size(), local_node::NodeScriptService::OUTPUT_TAIL_BYTES + 6);
}

TEST_F(NodeScriptServiceTest, TheOutputTailStartsOnAWholeCharacter)
{
    // Each output is `count` characters and a suffix chosen so that the cut falls inside one.
    const struct {
        const char* name;
        QString character;
        QString suffix;
    } cases[] = {
        {"two bytes", QString::fromUtf8("\xc3\xa9"), "\n"},
        {"three bytes", QString::fromUtf8("\xe2\x82\xac"), "!\n"},
        {"four bytes", QString::fromUtf8("\xf0\x9f\x98\x80"), "\n"},
    };
    const int tail = local_node::NodeScriptService::OUTPUT_TAIL_BYTES;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = c.character.toUtf8().size();
        const int suffix = c.suffix.toUtf8().size();
        // With characters of width bytes and a suffix of suffix bytes, the tail keeps (tail -
        // suffix) / width whole characters; a remainder means a plain byte cut would split one.
        // For example, a tail of 1000 with 2-byte characters and a 1-byte suffix leaves 999 bytes,
        // so 499 characters are kept and the stray leading byte is dropped.
        ASSERT_NE((tail - suffix) % width, 0) << "the cut must fall inside a character";
        // The script writes raw bytes: 3000 copies of the character, then the suffix, whose
        // newline is escaped so it stays inside the Python string literal.
        write(root + "/scripts/wide.py", "import sys\nsys.stdout.buffer.write(('" + c.character.toUtf8() + "' * 3000 + '" +
                                             c.suffix.toUtf8().replace("\n", "\\n") + "').encode())\n");
        const auto reply = run("/home/ubuntu/scripts/wide.py");
        ASSERT_TRUE(reply->op_result.success) << reply->output.toStdString();
        // Only the marker and whole characters are expected: the partial leading character is
        // dropped, not shown as a broken byte.
        const QString expected = "[...]\n" + c.character.repeated((tail - suffix) / width) + c.suffix;
        EXPECT_EQ(reply->output.toStdString(), expected.toStdString());
        EXPECT_EQ(reply->op_result.details.value_or("").toStdString(), expected.toStdString());
    }
}

TEST_F(NodeScriptServiceTest, AScriptOverItsTimeLimitIsStoppedWithEveryProcessItStarted)
{
    // exec turns the shell into the sleep itself, and 30 seconds is far past the limit below.
    write(root + "/scripts/slow.sh", "echo started\nexec sleep 30\n");
    const QByteArray seconds = unique_sleep_seconds();
    write(root + "/scripts/lingering.sh", lingering_script(seconds));
    // The limit is in milliseconds; 300 shows in the message as 0.3 seconds.
    local_node::NodeScriptService service(300);
    QElapsedTimer clock;
    clock.start();
    RunScriptResponse reply = answer(service, "/home/ubuntu/scripts/slow.sh");

    // Ten seconds is a loose bound, still far under the 30-second sleep, so passing shows the
    // sleep was cut off.
    EXPECT_LT(clock.elapsed(), 10'000);
    EXPECT_FALSE(reply.op_result.success);
    EXPECT_EQ(reply.op_result.msg, "The script /home/ubuntu/scripts/slow.sh did not end within 0.3 seconds and was stopped");
    // Output written before the stop is kept in the reply.
    EXPECT_TRUE(reply.output.contains("started"));

    // The children of a script that outlives its limit go with it.
    local_node::NodeScriptService lingering(2000);
    // The request blocks until the 2-second limit, so it runs on another thread while the helper
    // waits for the ready file and the three processes carrying the unique sleep.
    auto answered = std::async(std::launch::async, [&] { return answer(lingering, "/home/ubuntu/scripts/lingering.sh"); });
    const std::vector<qint64> pids = wait_for_processes(root + "/scripts/ready", seconds, 3);
    reply = answered.get();
    EXPECT_EQ(reply.op_result.msg,
              "The script /home/ubuntu/scripts/lingering.sh did not end within 2 seconds and was stopped");
    EXPECT_TRUE(reply.output.contains("waiting"));
    EXPECT_EQ(pids.size(), 3u);
    // Each process must already be gone when the answer arrives, not merely later.
    for (const qint64 pid : pids)
        EXPECT_FALSE(process_running(pid)) << "process " << pid << " of the script outlived its answer";
    // Cleanup by the unique argument runs even after failed checks, so nothing lingers into later
    // tests.
    kill_processes_with_argument(seconds);
}

TEST_F(NodeScriptServiceTest, StopAllEndsARunningScriptWithItsProcessesAndRefusesLaterOnes)
{
    const QByteArray seconds = unique_sleep_seconds();
    write(root + "/scripts/lingering.sh", lingering_script(seconds));
    write(root + "/scripts/marker.sh", "touch ran-marker\n");
    // run goes through the fixture's manager, so manager.stop_all below reaches the same service;
    // the async thread keeps this thread free to call it.
    auto answered = std::async(std::launch::async, [this] { return run("/home/ubuntu/scripts/lingering.sh"); });
    const std::vector<qint64> pids = wait_for_processes(root + "/scripts/ready", seconds, 3);
    ASSERT_EQ(pids.size(), 3u);
    // ASSERT, not EXPECT: had the processes not all been running, the checks after stop_all would
    // prove nothing.
    for (const qint64 pid : pids)
        ASSERT_TRUE(process_running(pid));

    QElapsedTimer clock;
    clock.start();
    // stop_all must end the script with its processes and let the waiting request return within
    // two seconds.
    manager.stop_all();
    ASSERT_EQ(answered.wait_for(2s), std::future_status::ready) << "the request still waits for the script";
    EXPECT_LT(clock.elapsed(), 2000);
    const auto reply = answered.get();
    EXPECT_FALSE(reply->op_result.success);
    EXPECT_EQ(reply->op_result.msg,
              "The script /home/ubuntu/scripts/lingering.sh was stopped: the local test node is stopping");
    // Output produced before the stop still reaches the details.
    EXPECT_TRUE(reply->op_result.details.value_or("").contains("waiting"));
    for (const qint64 pid : pids)
        EXPECT_FALSE(process_running(pid)) << "process " << pid << " of the script outlived stop_all";
    kill_processes_with_argument(seconds);

    // The service refuses on its own, also when asked past the manager.
    local_node::NodeScriptService service;
    // stop_all with nothing running still marks this service stopped, so the next answer is
    // refused without starting the script, as the missing marker shows.
    service.stop_all();
    const RunScriptResponse refused = answer(service, "/home/ubuntu/scripts/marker.sh");
    EXPECT_EQ(refused.op_result.msg,
              "The local test node has stopped; the script /home/ubuntu/scripts/marker.sh was not run");
    EXPECT_FALSE(QFileInfo::exists(root + "/scripts/ran-marker"));
}

namespace {

// Scripts that end at once and leave a process behind, each its own way: a background job, one
// that ignores hangups, one in a session of its own, and one whose parent ended before anyone
// saw it (it comes to this process as an orphan). `%1` is the leftover's sleep.
const struct {
    // The names label traces and, by index, still_running's report, so the order here must match
    // the order run_leavers writes the scripts.
    const char* name;
    const char* body;
} LEAVERS[] = {
    {"background", "sleep %1 &\necho left\n"},
    {"nohup", "nohup sleep %1 >/dev/null 2>&1 &\necho left\n"},
    {"setsid", "setsid sleep %1 &\necho left\n"},
    {"orphan in a session of its own", "( setsid sleep %1 & )\necho left\n"},
};

// Whichever way scripts are contained.
class LeftProcessesTest : public NodeScriptServiceTest,
                          public ::testing::WithParamInterface<local_node::NodeScriptService::Containment> {
protected:
    void TearDown() override
    {
        // Each leftover is killed by its unique sleep whether or not the test passed, before the
        // fixture's own teardown.
        for (const QByteArray& seconds : sleeps)
            kill_processes_with_argument(seconds);
        NodeScriptServiceTest::TearDown();
    }

    // Runs every leaver on `service`: each is answered as soon as it ends, and its leftover runs.
    void run_leavers(local_node::NodeScriptService& service)
    {
        for (const auto& leaver : LEAVERS) {
            SCOPED_TRACE(leaver.name);
            const QByteArray seconds = unique_sleep_seconds();
            sleeps.push_back(seconds);
            // Scripts are named 1.sh, 2.sh and so on after sleeps.size(), so script n pairs with
            // sleeps[n-1] and LEAVERS[n-1].
            const QString script = QStringLiteral("/home/ubuntu/scripts/%1.sh").arg(sleeps.size());
            // The "%1" in the body becomes the unique sleep argument, by which the leftover is
            // later found.
            write(root + "/scripts/" + QString::number(sleeps.size()) + ".sh", QByteArray(leaver.body).replace("%1", seconds));
            QElapsedTimer clock;
            clock.start();
            const RunScriptResponse reply = answer(service, script);
            // The script itself ends at once, so an answer slower than 1.5 seconds means the
            // service waited for the leftover.
            EXPECT_LT(clock.elapsed(), 1500) << "the answer waited for what the script left";
            EXPECT_EQ(reply.op_result.msg, "The script " + script + " ended with exit status 0");
            EXPECT_EQ(reply.output, "left\n");
            // Waiting up to two seconds for the leftover to appear makes sure the later checks for
            // its removal test something that really ran.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !processes_with_argument(seconds).empty(); }, 2000))
                << "the script left nothing running";
        }
    }

    // The leaders that still run, by their sleeps.
    QStringList still_running() const
    {
        QStringList left;
        // Indexes line up because run_leavers pushes one sleep per leaver, in LEAVERS' order.
        for (size_t i = 0; i < sleeps.size(); ++i)
            if (!processes_with_argument(sleeps[i]).empty())
                left << LEAVERS[i].name;
        return left;
    }

    std::vector<QByteArray> sleeps;
};

}  // namespace

TEST_P(LeftProcessesTest, WhatAScriptLeftIsKilledAtItsTimeLimit)
{
    // The limit must outlast run_leavers, as checked below, so every leftover is seen alive before
    // it passes.
    constexpr int LIMIT_MS = 3000;
    local_node::NodeScriptService service(LIMIT_MS, GetParam());
    QElapsedTimer since_first;
    since_first.start();
    run_leavers(service);
    EXPECT_LT(since_first.elapsed(), LIMIT_MS) << "the leftovers' limit passed before they were looked at";
    // All four leftovers outlive their scripts' answers; from here the limit alone must remove
    // them.
    EXPECT_EQ(still_running().size(), std::size(LEAVERS));

    // Two seconds beyond the limit leave time for the kills to take effect.
    EXPECT_TRUE(QTest::qWaitFor([&] { return still_running().isEmpty(); }, LIMIT_MS + 2000))
        << "left after the time limit: " << still_running().join(", ").toStdString();
}

TEST_P(LeftProcessesTest, WhatAScriptLeftIsKilledWhenTheNodeStops)
{
    local_node::NodeScriptService service(local_node::NodeScriptService::DEFAULT_TIME_LIMIT_MS, GetParam());
    run_leavers(service);
    EXPECT_EQ(still_running().size(), std::size(LEAVERS));

    // stop_all must remove the leftovers of scripts that have already answered, within 500 ms.
    service.stop_all();
    EXPECT_TRUE(QTest::qWaitFor([&] { return still_running().isEmpty(); }, 500))
        << "left after stop_all: " << still_running().join(", ").toStdString();
}

// Every LeftProcessesTest runs under both containment ways; the generator names the instances
// Tracker and Namespaces.
INSTANTIATE_TEST_SUITE_P(BothWays, LeftProcessesTest,
                         ::testing::Values(local_node::NodeScriptService::Containment::NAMESPACE_WHERE_ALLOWED,
                                           local_node::NodeScriptService::Containment::TRACKER),
                         [](const auto& info) {
                             return info.param == local_node::NodeScriptService::Containment::TRACKER ? "Tracker"
                                                                                                      : "Namespaces";
                         });

namespace {

class RefusedWatcherTest : public NodeScriptServiceTest,
                           public ::testing::WithParamInterface<local_node::NodeScriptService::Containment> {};

}  // namespace

// A script starts only once the thread that ends it at its limit runs: when the system refuses
// that thread, the script is not run at all (nothing of it runs unwatched), the request is
// answered in a sentence, and the next request, with a thread to be had, runs as usual.
TEST_P(RefusedWatcherTest, AScriptWhoseWatcherCannotStartIsNotRun)
{
    const QByteArray seconds = unique_sleep_seconds();
    write(root + "/scripts/sleeper.sh", "exec sleep " + seconds + "\n");
    const QString script = "/home/ubuntu/scripts/sleeper.sh";
    local_node::NodeScriptService service(local_node::NodeScriptService::DEFAULT_TIME_LIMIT_MS, GetParam());
    {
        // While this object lives, starting the watcher thread fails; the direct call lets the
        // std::system_error out to the test.
        const ThreadStart::Refusal refusal(1);
        EXPECT_THROW(answer(service, script), std::system_error);
        // The manager path is checked only for the namespace parameter, where the refusal comes
        // back as a sentence instead of an exception.
        if (GetParam() != local_node::NodeScriptService::Containment::TRACKER) {
            // The node's own service, through the manager: the refusal as a sentence.
            const auto reply = run(script);
            EXPECT_FALSE(reply->op_result.success);
            EXPECT_EQ(reply->op_result.msg, "There is not enough memory to answer RunScriptRequest");
        }
    }
    // Here qWaitFor must time out: no process with the unique sleep may appear within a second.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !processes_with_argument(seconds).empty(); }, 1000))
        << "the script runs with no one to end it at its limit";
    kill_processes_with_argument(seconds);

    // After the refusal's scope ends, the same service must run scripts again, as the marker
    // proves.
    const RunScriptResponse reply = answer(service, "/home/ubuntu/scripts/marker.sh");
    EXPECT_TRUE(reply.op_result.success) << reply.op_result.msg.value_or("").toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + "/scripts/ran-marker"));
}

// Same two instances, with the same names, as for the leftover tests.
INSTANTIATE_TEST_SUITE_P(BothWays, RefusedWatcherTest,
                         ::testing::Values(local_node::NodeScriptService::Containment::NAMESPACE_WHERE_ALLOWED,
                                           local_node::NodeScriptService::Containment::TRACKER),
                         [](const auto& info) {
                             return info.param == local_node::NodeScriptService::Containment::TRACKER ? "Tracker"
                                                                                                      : "Namespaces";
                         });

TEST_F(NodeScriptServiceTest, AProcessStartedInASessionOfItsOwnIsKilledWithTheScriptAtItsLimit)
{
    const QByteArray seconds = unique_sleep_seconds();
    // setsid puts the sleep in a new session, out of the script's process group, and the script's
    // own sleep 30 keeps it past the one-second limit.
    write(root + "/scripts/escape.sh", "setsid sleep " + seconds + " &\nsleep 30\n");
    local_node::NodeScriptService service(1000);
    const RunScriptResponse reply = answer(service, "/home/ubuntu/scripts/escape.sh");
    EXPECT_EQ(reply.op_result.msg, "The script /home/ubuntu/scripts/escape.sh did not end within 1 seconds and was stopped");
    // The list is taken before the cleanup kill so the kill cannot hide a leftover, and checked
    // after it so a failure still leaves nothing running.
    const std::vector<qint64> left = processes_with_argument(seconds);
    kill_processes_with_argument(seconds);
    EXPECT_TRUE(left.empty()) << "the process in its own session outlived the script's answer";
}

TEST_F(NodeScriptServiceTest, AScriptThatPrintsWithoutEndGrowsMemoryByAFewMegabytesAtMost)
{
    // The peak resident size from here on.
    {
        QFile clear_refs("/proc/self/clear_refs");
        // Writing 5 to clear_refs resets the peak resident size the kernel reports as VmHWM, so
        // the measurement starts here.
        ASSERT_TRUE(clear_refs.open(QIODevice::WriteOnly) && clear_refs.write("5") == 1) << "cannot reset the peak";
    }
    // Returns a /proc/self/status field in kilobytes, the first word after the field name: "VmHWM:
    // 20480 kB" gives 20480. It returns -1 when no line starts with the field.
    const auto memory_kb = [](const char* field) {
        QFile status("/proc/self/status");
        EXPECT_TRUE(status.open(QIODevice::ReadOnly));
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(static_cast<int>(strlen(field))).trimmed().split(' ').front().toLongLong();
        return -1LL;
    };
    const qint64 before = memory_kb("VmHWM:");
    // yes prints without end for two seconds, far more than the tail, and the echo gives a known
    // end.
    write(root + "/scripts/yes.sh", "timeout 2 yes\necho done\n");
    local_node::NodeScriptService service;
    const RunScriptResponse reply = answer(service, "/home/ubuntu/scripts/yes.sh");
    const qint64 peak = memory_kb("VmHWM:");

    EXPECT_TRUE(reply.op_result.success) << reply.op_result.msg.value_or("").toStdString();
    EXPECT_TRUE(reply.output.startsWith("[...]\n"));
    EXPECT_TRUE(reply.output.endsWith("y\ny\ndone\n")) << reply.output.right(20).toStdString();
    // 16 * 1024 kB allows 16 MB of growth in the peak.
    EXPECT_LT(peak - before, 16 * 1024) << "memory grew by " << (peak - before) / 1024 << " MB";
}

namespace {

// Whichever way a script's processes are kept.
class StopAnswerTest : public NodeScriptServiceTest,
                       public ::testing::WithParamInterface<local_node::NodeScriptService::Containment> {};

}  // namespace

TEST_P(StopAnswerTest, AScriptEndedAtItsLimitOrOnStopIsAnsweredAsStopped)
{
    // touch ready lets the stop case wait until the script really runs before calling stop_all.
    write(root + "/scripts/slow.sh", "echo started\ntouch ready\nexec sleep 30\n");
    const QString script = "/home/ubuntu/scripts/slow.sh";
    const struct {
        const char* name;
        int limit_ms;
        bool stop;
        QString msg;
    } cases[] = {
        {"time limit", 300, false, "The script " + script + " did not end within 0.3 seconds and was stopped"},
        {"stop", local_node::NodeScriptService::DEFAULT_TIME_LIMIT_MS, true,
         "The script " + script + " was stopped: the local test node is stopping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ready file is removed so each case waits for its own run.
        QFile::remove(root + "/scripts/ready");
        local_node::NodeScriptService service(c.limit_ms, GetParam());
        // The request blocks until the script ends, so it runs on another thread; the limit case
        // only waits for it, while the stop case ends it.
        auto answered = std::async(std::launch::async, [&] { return answer(service, script); });
        if (c.stop) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(root + "/scripts/ready"); }, 5000));
            service.stop_all();
        }
        EXPECT_EQ(answered.wait_for(5s), std::future_status::ready) << "the request still waits for the script";
        const RunScriptResponse reply = answered.get();
        EXPECT_FALSE(reply.op_result.success);
        EXPECT_EQ(reply.op_result.msg.value_or("").toStdString(), c.msg.toStdString());
        // In both cases the output is only the first echo.
        EXPECT_EQ(reply.output.toStdString(), "started\n");
    }
}

// Same two instances, with the same names, as above.
INSTANTIATE_TEST_SUITE_P(BothWays, StopAnswerTest,
                         ::testing::Values(local_node::NodeScriptService::Containment::NAMESPACE_WHERE_ALLOWED,
                                           local_node::NodeScriptService::Containment::TRACKER),
                         [](const auto& info) {
                             return info.param == local_node::NodeScriptService::Containment::TRACKER ? "Tracker"
                                                                                                      : "Namespaces";
                         });

// script_containment in local_test_node picks the way, case-insensitively. An absent value keeps
// namespaces with no log. Any other value keeps namespaces and logs an error showing the value
// with control characters escaped.
TEST(ScriptContainmentSettingTest, TheSettingChoosesTheWayAndAnyOtherValueKeepsTheDefault)
{
    using Containment = local_node::NodeScriptService::Containment;
    const struct {
        std::optional<QString> value;
        Containment containment;
        QString error;  // logged; empty: none
    } cases[] = {
        {std::nullopt, Containment::NAMESPACE_WHERE_ALLOWED, ""},
        {"namespaces", Containment::NAMESPACE_WHERE_ALLOWED, ""},
        {"Namespaces", Containment::NAMESPACE_WHERE_ALLOWED, ""},
        {"tracker", Containment::TRACKER, ""},
        {"TRACKER", Containment::TRACKER, ""},
        {"track er", Containment::NAMESPACE_WHERE_ALLOWED,
         "The setting script_containment = \"track er\" in [local_test_node] is neither \"namespaces\" nor \"tracker\": "
         "scripts run in namespaces where the kernel allows them"},
        {"\x1b[2Jtracker", Containment::NAMESPACE_WHERE_ALLOWED,
         "The setting script_containment = \"\\u001b[2Jtracker\" in [local_test_node] is neither \"namespaces\" nor "
         "\"tracker\": scripts run in namespaces where the kernel allows them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(korvanecore::FilePathUtil::printable(c.value.value_or("(none)")).toStdString());
        IniConfig settings;
        // A tracker value in another section must leave the result alone, as the absent case
        // proves.
        settings.set("other", "script_containment", "tracker");  // another section's is not this setting
        if (c.value)
            settings.set("local_test_node", "script_containment", *c.value);
        // Logs are captured per case; an expected empty text means no error is logged.
        LogCapture log;
        EXPECT_EQ(local_node::NodeScriptService::containment_setting(settings), c.containment);
        EXPECT_EQ(log.texts(korvanecore::LogLevel::ERROR).join("\n").toStdString(), c.error.toStdString());
    }
}
