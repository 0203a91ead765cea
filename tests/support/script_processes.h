#pragma once
// Real processes that a test script starts: whether they still run, their pids as the script
// writes them, and the processes found in the process table by an argument of their own.

#include <QByteArray>
#include <QString>

#include <vector>

// A shell script with three processes that sleep `seconds` (see unique_sleep_seconds()): a
// background child, a grandchild (the child of a subshell in the background) and, once it has
// printed "waiting" and made the file "ready" next to itself, the script itself.
QByteArray lingering_script(const QByteArray& seconds);

// True while the process exists and is not a zombie left for its reaper.
bool process_running(qint64 pid);

// The processes that have `argument` (processes_with_argument()) once `ready_file` exists and
// `count` of them run; what runs then when that does not come within `timeout_ms`. Runs the
// event loop. Their pids as this process sees them: a script's own may differ.
std::vector<qint64> wait_for_processes(const QString& ready_file, const QByteArray& argument, size_t count,
                                       int timeout_ms = 10'000);

// An argument that no other process has: a sleep of two hours and a random fraction of a second
// ("7200.123456"), for `sleep` in a test script.
QByteArray unique_sleep_seconds();

// The processes (zombies aside) that have `argument` as one of their command-line arguments.
std::vector<qint64> processes_with_argument(const QByteArray& argument);

// Kills what processes_with_argument() finds: what a failed test leaves behind.
void kill_processes_with_argument(const QByteArray& argument);
