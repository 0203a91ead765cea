#include "tests/support/script_processes.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <signal.h>

const QByteArray LINGERING_SCRIPT = "sleep 60 &\n"
                                    "echo $! > pids.tmp\n"
                                    "( sleep 60 & echo $! >> pids.tmp; wait ) &\n"
                                    "echo $$ >> pids.tmp\n"
                                    "sleep 1; echo waiting\n"
                                    "mv pids.tmp pids\n"
                                    "sleep 20\n";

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
    return after_name < 0 || fields.mid(after_name + 2, 1) != "Z";
}

std::vector<qint64> wait_for_pids(const QString& file, int timeout_ms)
{
    std::vector<qint64> pids;
    (void)QTest::qWaitFor(
        [&] {
            QFile f(file);
            if (!f.open(QIODevice::ReadOnly))
                return false;
            for (const QByteArray& line : f.readAll().split('\n'))
                if (line.toLongLong() > 1)
                    pids.push_back(line.toLongLong());
            return true;
        },
        timeout_ms);
    return pids;
}

QByteArray unique_sleep_seconds()
{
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
