#include "host_interfaces/local_node/node_script_service.h"

#include "host_interfaces/korvanecore/toolbox.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <variant>

namespace local_node {

using namespace korvanecore;

namespace {

constexpr int START_TIMEOUT_MS = 10'000;
constexpr int POLL_MS = 200;

std::optional<QString> interpreter_for(const QString& extension)
{
    if (extension == ".sh" || extension == ".command")
        return QStringLiteral("/bin/sh");
    if (extension == ".py")
        return QStringLiteral("python3");
    return std::nullopt;
}

// The end of a script's output, however much it writes.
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
    QString text() const { return (_cut ? QStringLiteral("[...]\n") : QString()) + QString::fromUtf8(_tail); }

private:
    QByteArray _tail;
    bool _cut = false;
};

OPResult run_script(const RunScriptRequest& request, RunScriptResponse& reply, const NodePathResolver& resolver,
                    int time_limit_ms)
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

    QProcess process;
    process.setProgram(*interpreter);
    process.setArguments({*path});
    process.setWorkingDirectory(info.absolutePath());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(START_TIMEOUT_MS))
        return OPResult::failed(QStringLiteral("Could not start %1 for %2").arg(*interpreter, name), process.errorString());

    // Read while it runs, so that a talkative script neither blocks on a full pipe nor fills memory.
    OutputTail output;
    QElapsedTimer clock;
    clock.start();
    bool timed_out = false;
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = time_limit_ms - clock.elapsed();
        if (left <= 0) {
            timed_out = true;
            process.kill();
            process.waitForFinished(START_TIMEOUT_MS);
            break;
        }
        process.waitForFinished(static_cast<int>(std::min<qint64>(left, POLL_MS)));
        output.add(process.readAll());
    }
    output.add(process.readAll());
    reply.output = output.text();

    if (timed_out)
        return OPResult::failed(QStringLiteral("The script %1 did not end within %2 seconds and was stopped")
                                    .arg(name, QString::number(time_limit_ms / 1000.0)),
                                reply.output);
    if (process.exitStatus() == QProcess::CrashExit)
        return OPResult::failed(QStringLiteral("The script %1 was ended by a signal").arg(name), reply.output);
    if (process.exitCode() != 0)
        return OPResult::failed(
            QStringLiteral("The script %1 ended with exit status %2").arg(name).arg(process.exitCode()), reply.output);
    OPResult result = OPResult::ok(QStringLiteral("The script %1 ended with exit status 0").arg(name));
    result.details = reply.output;
    return result;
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
    script_reply.op_result =
        run_script(std::get<RunScriptRequest>(request), script_reply, context.resolver, _time_limit_ms);
}

}  // namespace local_node
