// Processes known by pid and start time: a pid that an unrelated process got later is never
// signalled, neither directly nor by a script's time limit or the node's stop. After the limit,
// every look kills what it finds of a script, also what the kill at the limit could not see.

#include "host_interfaces/local_node/process_table.h"
#include "host_interfaces/local_node/script_process.h"
#include "host_interfaces/local_node/script_process_tracker.h"
#include "tests/support/script_processes.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

using local_node::ProcessId;
using local_node::ProcessTable;
using local_node::ScriptProcess;
using local_node::ScriptProcessTracker;

TEST(ScriptProcessTrackerTest, APidThatAnotherProcessGotLaterIsNeverKilled)
{
    QProcess unrelated;
    unrelated.start("sleep", {"30"});
    ASSERT_TRUE(unrelated.waitForStarted());
    const auto entry = ProcessTable::read_entry(unrelated.processId());
    ASSERT_TRUE(entry);
    // What a script's process had: the same pid, started earlier and ended since.
    const ProcessId earlier{.pid = entry->id.pid, .start_time = entry->id.start_time - 1};

    EXPECT_FALSE(ProcessTable::signal(earlier, SIGKILL));
    {
        ScriptProcessTracker tracker;
        const auto run = tracker.track(earlier, "SCOUT_SCRIPT_RUN=earlier", std::chrono::steady_clock::now());
        QTest::qWait(3 * ScriptProcessTracker::SCAN_MS);  // its time limit is over
        tracker.stop_all();
        tracker.leader_ended(run);
    }
    EXPECT_TRUE(process_running(entry->id.pid)) << "the unrelated process was killed";
    EXPECT_EQ(unrelated.state(), QProcess::Running);

    // The process itself is reached under its own start time.
    EXPECT_TRUE(ProcessTable::signal(entry->id, SIGKILL));
    ASSERT_TRUE(unrelated.waitForFinished(5000));
    EXPECT_EQ(unrelated.exitStatus(), QProcess::CrashExit);
}

TEST(ScriptProcessTrackerTest, WhatTheKillAtTheLimitCouldNotSeeIsKilledAtALaterLook)
{
    ScriptProcessTracker tracker;  // this process is the subreaper of its descendants from here on
    const QByteArray marker = "SCOUT_SCRIPT_RUN=later-look-" + unique_sleep_seconds();
    const QByteArray seconds = unique_sleep_seconds();
    // Carries the script's marker, in a session of its own, as the child of a process of this
    // one's session that is none of the script's: no look finds it until that parent ends and
    // it is handed to this process.
    QProcess parent;
    parent.start("/bin/sh", {"-c", "setsid env '" + QString::fromLatin1(marker) + "' sleep " + seconds + " & read line"});
    ASSERT_TRUE(parent.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return processes_with_argument(seconds).size() == 1; }, 3000));
    const qint64 hidden = processes_with_argument(seconds).front();

    // The script's leader, whose limit comes at once.
    auto started = ScriptProcess::start({.program = "sleep", .arguments = {"30"}, .working_dir = {},
                                         .extra_environment = marker});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ScriptProcess>>(started));
    auto& leader = *std::get<std::unique_ptr<ScriptProcess>>(started);
    const auto run = tracker.track(leader.id(), marker, std::chrono::steady_clock::now());
    const auto ignore = [](const char*, size_t) {};
    bool leader_ended = false;
    for (int i = 0; i < 50 && !leader_ended; ++i)
        leader_ended = leader.wait_for_output_or_end(100, ignore);
    EXPECT_TRUE(leader_ended) << "the leader outlived its limit";
    QTest::qWait(3 * ScriptProcessTracker::SCAN_MS);
    const bool survived_the_limit = process_running(hidden);

    parent.closeWriteChannel();
    EXPECT_TRUE(parent.waitForFinished(3000));
    const bool killed = QTest::qWaitFor([&] { return !process_running(hidden); }, 10 * ScriptProcessTracker::SCAN_MS);
    tracker.leader_ended(run);
    leader.finish(ignore);
    kill_processes_with_argument(seconds);
    EXPECT_TRUE(survived_the_limit) << "the kill at the limit found it: nothing was left for a later look";
    EXPECT_TRUE(killed) << "a process of the script's found after its limit was left running";
}
