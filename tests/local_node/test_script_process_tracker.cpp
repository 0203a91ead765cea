// Processes known by pid and start time: a pid that an unrelated process got later is never
// signalled, neither directly nor by a script's time limit or the node's stop.

#include "host_interfaces/local_node/process_table.h"
#include "host_interfaces/local_node/script_process_tracker.h"
#include "tests/support/script_processes.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

using local_node::ProcessId;
using local_node::ProcessTable;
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
