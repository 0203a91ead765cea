/*
 * Inspects real processes through /proc so that a test can see what a shell script left running
 * and clean it up. processes_with_argument scans the numeric /proc entries and matches an exact
 * command-line argument, leaving out zombies through process_running. wait_for_processes polls
 * that scan while the event loop runs, and kill_processes_with_argument sends SIGKILL to whatever
 * it finds.
 */
#include "tests/support/script_processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <signal.h>

QByteArray lingering_script(const QByteArray& seconds)
{
    // Every sleep gets the same argument, so one scan finds all three; exec replaces the shell
    // with the last sleep, so the script's own pid then carries the argument.
    return "sleep " + seconds + " &\n" +
           "( sleep " + seconds + " & wait ) &\n"
           "sleep 1; echo waiting\n"
           "touch ready\n"
           "exec sleep " + seconds + "\n";
}

bool process_running(qint64 pid)
{
    if (pid <= 1 || ::kill(static_cast<pid_t>(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) state ...": the state follows the last ")".
    const QByteArray fields = stat.readAll();
    const int after_name = fields.lastIndexOf(')');
    // A stat line without ")" counts as running; otherwise the state letter sits two characters
    // past it, after the space: "123 (sleep) S ..." gives "S".
    return after_name < 0 || fields.mid(after_name + 2, 1) != "Z";
}

std::vector<qint64> wait_for_processes(const QString& ready_file, const QByteArray& argument, size_t count,
                                       int timeout_ms)
{
    (void)QTest::qWaitFor(
        [&] { return QFileInfo::exists(ready_file) && processes_with_argument(argument).size() >= count; }, timeout_ms);
    return processes_with_argument(argument);
}

QByteArray unique_sleep_seconds()
{
    // bounded(100000, 1000000) gives 100000 to 999999, so the fraction always has six digits.
    return "7200." + QByteArray::number(QRandomGenerator::global()->bounded(100'000, 1'000'000));
}

std::vector<qint64> processes_with_argument(const QByteArray& argument)
{
    std::vector<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool is_pid = false;
        const qint64 pid = entry.toLongLong(&is_pid);
        if (!is_pid)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        if (cmdline.readAll().split('\0').contains(argument) && process_running(pid))
            found.push_back(pid);
    }
    return found;
}

void kill_processes_with_argument(const QByteArray& argument)
{
    for (const qint64 pid : processes_with_argument(argument))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}
