#pragma once
// Real processes that a test script starts: whether they still run, their pids as the script
// writes them, and the processes found in the process table by an argument of their own.

#include <QByteArray>
#include <QString>

#include <vector>

// A shell script that writes its own pid, a background child's and a grandchild's (the child of
// a subshell in the background) into "pids" next to itself once it has printed "waiting", and
// waits longer than a test would.
extern const QByteArray LINGERING_SCRIPT;

// True while the process exists and is not a zombie left for its reaper.
bool process_running(qint64 pid);

// The pids written to `file`, one a line, once the file exists (the script moves it into
// place whole); empty when it does not appear within `timeout_ms`. Runs the event loop.
std::vector<qint64> wait_for_pids(const QString& file, int timeout_ms = 10'000);

// An argument that no other process has: a sleep of two hours and a random fraction of a second
// ("7200.123456"), for `sleep` in a test script.
QByteArray unique_sleep_seconds();

// The processes (zombies aside) that have `argument` as one of their command-line arguments.
std::vector<qint64> processes_with_argument(const QByteArray& argument);

// Kills what processes_with_argument() finds: what a failed test leaves behind.
void kill_processes_with_argument(const QByteArray& argument);
