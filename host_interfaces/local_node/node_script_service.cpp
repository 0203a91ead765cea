#include "host_interfaces/local_node/node_script_service.h"

#include "host_interfaces/korvanecore/toolbox.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

namespace local_node {

using namespace korvanecore;

namespace {

constexpr int START_TIMEOUT_MS = 10'000;
constexpr int POLL_MS = 200;
constexpr int GROUP_END_MS = 2'000;

std::optional<QString> interpreter_for(const QString& extension)
{
    if (extension == ".sh" || extension == ".command")
        return QStringLiteral("/bin/sh");
    if (extension == ".py")
        return QStringLiteral("python3");
    return std::nullopt;
}

// A process that leads a session of its own, so that the script and every process it starts
// can be stopped together through its process group.
class SessionLeaderProcess : public QProcess {
protected:
    void setupChildProcess() override { ::setsid(); }
};

// The end of a script's output, however much it writes. Once cut, it starts on a whole UTF-8
// character.
class OutputTail {
public:
    void add(const QByteArray& more)
    {
        _tail += more;
        if (_tail.size() > NodeScriptService::OUTPUT_TAIL_BYTES) {
            _tail.remove(0, _tail.size() - NodeScriptService::OUTPUT_TAIL_BYTES);
            _cut = true;
        }
    }
    QString text() const
    {
        if (!_cut)
            return QString::fromUtf8(_tail);
        int start = 0;
        while (start < 3 && start < _tail.size() && (static_cast<uchar>(_tail[start]) & 0xC0) == 0x80)
            ++start;
        return QStringLiteral("[...]\n") + QString::fromUtf8(_tail.constData() + start, _tail.size() - start);
    }

private:
    QByteArray _tail;
    bool _cut = false;
};

// Kills every process of a script's session at once.
void kill_group(qint64 group)
{
    if (group > 1)  // never 0 or 1: those would name this process's own group or every process
        ::kill(static_cast<pid_t>(-group), SIGKILL);
}

// Whether a process of the group still runs (zombies aside), as /proc tells.
bool group_runs(qint64 group)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool is_pid = false;
        entry.toLongLong(&is_pid);
        if (!is_pid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const int after_name = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(after_name + 2).split(' ');
        if (after_name > 0 && fields.size() > 2 && fields[0] != "Z" && fields[2].toLongLong() == group)
            return true;
    }
    return false;
}

// A killed group's processes die when the kernel next schedules them: waits, briefly, until
// none runs any more.
void wait_for_group_end(qint64 group)
{
    QElapsedTimer clock;
    clock.start();
    while (group > 1 && group_runs(group) && clock.elapsed() < GROUP_END_MS)
        QThread::msleep(5);
}

// What a script may run as, or why it is refused; nothing has been run.
struct Checked {
    QString path;
    QString interpreter;
};
std::variant<Checked, OPResult> check_script(const RunScriptRequest& request, const NodePathResolver& resolver)
{
    const QString& name = request.script_path;
    if (name.isEmpty())
        return OPResult::failed("No script was given to run");
    if (request.run_as_sudo)
        return OPResult::failed(
            QStringLiteral("The local test node runs scripts only as the user, never with sudo: %1 was not run").arg(name));
    const auto [path, error] = resolver.resolve(name);
    if (error)
        return OPResult::failed(*error);
    const QFileInfo info(*path);
    if (!info.exists())
        return OPResult::failed(QStringLiteral("The script %1 does not exist on the local test node").arg(name));
    if (info.isDir())
        return OPResult::failed(QStringLiteral("%1 is a folder, not a script").arg(name));
    const auto interpreter = interpreter_for(FilePathUtil::get_extension(*path));
    if (!interpreter)
        return OPResult::failed(
            QStringLiteral("The local test node runs .sh, .command and .py scripts; %1 is none of them").arg(name));
    return Checked{.path = *path, .interpreter = *interpreter};
}

}  // namespace

NodeScriptService::NodeScriptService(int time_limit_ms) : _time_limit_ms(time_limit_ms) {}

bool NodeScriptService::serves(const RpcRequest& request) const
{
    return std::holds_alternative<RunScriptRequest>(request);
}

void NodeScriptService::answer(const RpcRequest& request, RpcResponse& reply, const NodeRequestContext& context)
{
    auto& script_reply = static_cast<RunScriptResponse&>(reply);
    script_reply.op_result = _run(std::get<RunScriptRequest>(request), script_reply, context.resolver);
}

void NodeScriptService::stop_all()
{
    std::lock_guard lock(_mutex);
    _stopped = true;
    for (RunningScript* run : _running) {
        run->stopped = true;
        kill_group(run->group);
    }
}

OPResult NodeScriptService::_run(const RunScriptRequest& request, RunScriptResponse& reply,
                                 const NodePathResolver& resolver)
{
    const QString& name = request.script_path;
    const auto checked = check_script(request, resolver);
    if (const auto* refused = std::get_if<OPResult>(&checked))
        return *refused;
    const auto& [path, interpreter] = std::get<Checked>(checked);
    const auto stopped_before = [&] {
        return OPResult::failed(QStringLiteral("The local test node has stopped; the script %1 was not run").arg(name));
    };
    {
        std::lock_guard lock(_mutex);
        if (_stopped)
            return stopped_before();
    }

    SessionLeaderProcess process;
    process.setProgram(interpreter);
    process.setArguments({path});
    process.setWorkingDirectory(QFileInfo(path).absolutePath());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(START_TIMEOUT_MS))
        return OPResult::failed(QStringLiteral("Could not start %1 for %2").arg(interpreter, name), process.errorString());

    // From here on stop_all reaches the script's whole session, also when it stopped meanwhile.
    RunningScript run{.group = process.processId()};
    {
        std::lock_guard lock(_mutex);
        _running.push_back(&run);
        if (_stopped) {
            run.stopped = true;
            kill_group(run.group);
        }
    }

    // Read while it runs, so that a talkative script neither blocks on a full pipe nor fills memory.
    OutputTail output;
    QElapsedTimer clock;
    clock.start();
    bool timed_out = false;
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = _time_limit_ms - clock.elapsed();
        if (left <= 0) {
            timed_out = true;
            kill_group(run.group);
            process.waitForFinished(START_TIMEOUT_MS);
            break;
        }
        process.waitForFinished(static_cast<int>(std::min<qint64>(left, POLL_MS)));
        output.add(process.readAll());
    }
    output.add(process.readAll());
    reply.output = output.text();
    bool stopped = false;
    {
        std::lock_guard lock(_mutex);
        _running.erase(std::find(_running.begin(), _running.end(), &run));
        stopped = run.stopped;
    }
    if (timed_out || stopped)
        wait_for_group_end(run.group);

    const bool killed = process.exitStatus() == QProcess::CrashExit;
    if (killed && stopped)
        return OPResult::failed(
            QStringLiteral("The script %1 was stopped: the local test node is stopping").arg(name), reply.output);
    if (timed_out)
        return OPResult::failed(QStringLiteral("The script %1 did not end within %2 seconds and was stopped")
                                    .arg(name, QString::number(_time_limit_ms / 1000.0)),
                                reply.output);
    if (killed)
        return OPResult::failed(QStringLiteral("The script %1 was ended by a signal").arg(name), reply.output);
    if (process.exitCode() != 0)
        return OPResult::failed(
            QStringLiteral("The script %1 ended with exit status %2").arg(name).arg(process.exitCode()), reply.output);
    OPResult result = OPResult::ok(QStringLiteral("The script %1 ended with exit status 0").arg(name));
    result.details = reply.output;
    return result;
}

}  // namespace local_node
