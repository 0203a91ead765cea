#include "tests/support/script_processes.h"

#include <QFile>
#include <QTest>

#include <signal.h>

const QByteArray LINGERING_SCRIPT = "sleep 60 &\n"
                                    "echo $! > pids.tmp\n"
                                    "( sleep 60 & echo $! >> pids.tmp; wait ) &\n"
                                    "echo $$ >> pids.tmp\n"
                                    "sleep 1; mv pids.tmp pids\n"
                                    "echo waiting\n"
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
