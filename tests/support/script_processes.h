#pragma once
// Real processes that a test script starts: whether they still run, and their pids as the
// script writes them.

#include <QByteArray>
#include <QString>

#include <vector>

// A shell script that writes its own pid, a background child's and a grandchild's (the child of
// a subshell in the background) into "pids" next to itself, prints "waiting" and waits longer
// than a test would.
extern const QByteArray LINGERING_SCRIPT;

// True while the process exists and is not a zombie left for its reaper.
bool process_running(qint64 pid);

// The pids written to `file`, one a line, once the file exists (the script moves it into
// place whole); empty when it does not appear within `timeout_ms`. Runs the event loop.
std::vector<qint64> wait_for_pids(const QString& file, int timeout_ms = 10'000);
