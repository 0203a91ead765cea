/*
 * Runs one script per RunScriptRequest. check_script refuses bad requests before anything starts,
 * and _run checks the stop flag and builds the launch with the script's folder as working
 * directory. The launch goes to run_held (namespaces, ScriptHolders) or run_tracked (subreaper,
 * ScriptProcessTracker), whichever the constructor set up. Both feed the output to an OutputTail
 * until the script ends, ask the holder or tracker how the run ended, and after a stop or timeout
 * wait up to GROUP_END_MS for its processes. _run turns the exit and that ending into an OPResult
 * carrying the output's end.
 */
#include "host_interfaces/local_node/node_script_service.h"

#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/local_node/script_namespace.h"
#include "host_interfaces/local_node/script_process.h"
#include "host_interfaces/user_settings.h"

#include <QFileInfo>
#include <QUuid>

#include <chrono>
#include <cstring>
#include <variant>

namespace local_node {

using namespace korvanecore;

namespace {

// How long each wait for output or end blocks before the read loop tries again.
constexpr int POLL_MS = 200;
// The bound on the wait for a stopped or timed-out run's processes to be gone.
constexpr int GROUP_END_MS = 2'000;
// The environment entry that marks the processes of one run.
constexpr char RUN_MARKER_NAME[] = "SCOUT_SCRIPT_RUN";

// Matches the extension exactly as get_extension returns it, dot included; anything unmatched
// means the script is refused.
std::optional<QString> interpreter_for(const QString& extension)
{
    if (extension == ".sh" || extension == ".command")
        return QStringLiteral("/bin/sh");
    if (extension == ".py")
        return QStringLiteral("python3");
    return std::nullopt;
}

// The end of a script's output, however much it writes. Once cut, it starts on a whole UTF-8
// character.
class OutputTail {
public:
    // Keeps at most OUTPUT_TAIL_BYTES. Example with 4000: a tail of 3000 bytes plus a 2000-byte
    // chunk grows to 5000, and its first 1000 are removed. A single chunk over 4000 is cut to its
    // last 4000 before appending. Either cut sets _cut.
    void add(const char* data, size_t size)
    {
        const auto keep = static_cast<size_t>(NodeScriptService::OUTPUT_TAIL_BYTES);
        if (size > keep) {
            data += size - keep;
            size = keep;
            _cut = true;
        }
        _tail.append(data, static_cast<int>(size));
        if (static_cast<size_t>(_tail.size()) > keep) {
            _tail.remove(0, _tail.size() - static_cast<int>(keep));
            _cut = true;
        }
    }
    // After a cut, the tail may begin with continuation bytes (10xxxxxx) of a character whose
    // start was removed. At most three are skipped, the most one UTF-8 character has, and "[...]"
    // marks the cut.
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

// What a script may run as, or why it is refused; nothing has been run.
struct Checked {
    QString path;
    QString interpreter;
};
// The checks run in this order, each a failure before anything runs, so a sudo request for a
// missing script reports the sudo refusal.
std::variant<Checked, OPResult> check_script(const RunScriptRequest& request, const NodePathResolver& resolver)
{
    const QString& name = request.script_path;
    if (name.isEmpty())
        return OPResult::failed("No script was given to run");
    if (request.run_as_sudo)
        return OPResult::failed(
            QStringLiteral("The local test node runs scripts only as the user, never with sudo: %1 was not run").arg(name));
    // Exactly one of the pair is set, so *path is valid once error is empty.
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

// How a started script ended, and what the node did to its run.
struct Ran {
    ScriptProcess::Exit exit;
    ScriptEnding ending = ScriptEnding::RUNNING;
};
using Deadline = std::chrono::steady_clock::time_point;

// Reads while it runs, a chunk at a time, so that a talkative script neither blocks on a full
// pipe nor fills memory, until the script itself has ended.
void read_until_end(ScriptProcess& process, const ScriptProcess::Output& keep)
{
    // Loops until the call reports that the script has ended; each call waits at most POLL_MS and
    // hands any output to keep.
    while (!process.wait_for_output_or_end(POLL_MS, keep)) {
    }
}

// The holder is registered with the deadline before reading, so a timeout or stop_all during a
// long read can end it. script_ended is asked only after finish, and the wait for leftover
// processes happens only when the node ended the run.
std::variant<Ran, QString> run_held(ScriptHolders& holders, const ScriptProcess::Launch& launch, Deadline deadline,
                                    const ScriptProcess::Output& keep)
{
    holders.start_watching();  // before the script: a refused watcher leaves it unstarted
    auto started = ScriptNamespace::start(launch);
    if (auto* error = std::get_if<QString>(&started))
        return *error;
    auto& [script, holder] = std::get<ScriptNamespace::Started>(started);
    const ScriptHolders::RunId run = holders.hold(holder, deadline);
    read_until_end(*script, keep);
    const ScriptProcess::Exit exit = script->finish(keep);
    const ScriptEnding ending = holders.script_ended(run);
    if (ending != ScriptEnding::RUNNING)
        holders.wait_until_gone(run, GROUP_END_MS);
    return Ran{.exit = exit, .ending = ending};
}

std::variant<Ran, QString> run_tracked(ScriptProcessTracker& tracker, ScriptProcess::Launch launch, Deadline deadline,
                                       const ScriptProcess::Output& keep)
{
    tracker.start_watching();  // before the script: a refused watcher leaves it unstarted
    // A fresh UUID per run, passed to tracker.hold along with the holder, so the marker differs
    // for every run even of the same script.
    launch.extra_environment = QByteArray(RUN_MARKER_NAME) + "=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    auto started = ScriptNamespace::start(launch, ScriptNamespace::Holding::SUBREAPER_ONLY);
    if (auto* error = std::get_if<QString>(&started))
        return *error;
    auto& [script, holder] = std::get<ScriptNamespace::Started>(started);
    const ScriptProcessTracker::RunId run = tracker.hold(holder, launch.extra_environment, deadline);
    read_until_end(*script, keep);
    const ScriptProcess::Exit exit = script->finish(keep);
    const ScriptEnding ending = tracker.script_ended(run);
    if (ending != ScriptEnding::RUNNING)
        tracker.wait_until_gone(run, GROUP_END_MS);
    return Ran{.exit = exit, .ending = ending};
}

// "signal 9 (Killed)": the number, and the C library's English description of it (never
// translated, unlike strsignal's) where it has one.
QString signal_text(int number)
{
    // glibc's sigdescr_np returns null for a number it has no description for; then only the
    // number is shown.
    const char* description = ::sigdescr_np(number);
    return description ? QStringLiteral("signal %1 (%2)").arg(number).arg(QString::fromLatin1(description))
                       : QStringLiteral("signal %1").arg(number);
}

}  // namespace

// Exactly one of _holders and _tracker is created: holders only when TRACKER was not asked and
// some namespace is available. The log lines follow the same choice, so they always name the way
// actually used.
NodeScriptService::NodeScriptService(int time_limit_ms, Containment containment) : _time_limit_ms(time_limit_ms)
{
    const Logger logger = log_manager_glbl.get_logger("local_test_node");
    const ScriptNamespace::Namespaces namespaces = ScriptNamespace::available();
    if (containment == Containment::TRACKER) {
        logger.debug("Scripts run followed by the process tracker, as asked");
    } else if (namespaces == ScriptNamespace::Namespaces::PID) {
        logger.debug("Scripts run in PID namespaces of their own, with every capability and group of this user: the "
                     "kernel ends every process a script started");
    } else if (namespaces == ScriptNamespace::Namespaces::USER_AND_PID) {
        logger.debug("Scripts run in user and PID namespaces of their own: the kernel ends every process a script "
                     "started; a script sees its user's other groups and other owners as nobody");
    } else {
        logger.debug("Scripts run followed by the process tracker: the kernel refuses unprivileged user namespaces");
    }
    if (containment != Containment::TRACKER && namespaces != ScriptNamespace::Namespaces::NONE)
        _holders = std::make_unique<ScriptHolders>();
    else
        _tracker = std::make_unique<ScriptProcessTracker>();
}

// Matching ignores case: "Tracker" gives TRACKER; an absent key or "Namespaces" gives the default;
// any other value, such as "pid", is logged and also gives the default.
NodeScriptService::Containment NodeScriptService::containment_setting(const IniConfig& settings)
{
    const std::optional<QString> value = settings.get(SETTINGS_SECTION, SETTINGS_KEY);
    if (!value || value->compare("namespaces", Qt::CaseInsensitive) == 0)
        return Containment::NAMESPACE_WHERE_ALLOWED;
    if (value->compare("tracker", Qt::CaseInsensitive) == 0)
        return Containment::TRACKER;
    log_manager_glbl.get_logger("local_test_node")
        .error(QStringLiteral("The setting %1 = \"%2\" in [%3] is neither \"namespaces\" nor \"tracker\": scripts run "
                              "in namespaces where the kernel allows them")
                   .arg(SETTINGS_KEY, FilePathUtil::printable(*value), SETTINGS_SECTION));
    return Containment::NAMESPACE_WHERE_ALLOWED;
}

bool NodeScriptService::serves(const RpcRequest& request) const
{
    return std::holds_alternative<RunScriptRequest>(request);
}

void NodeScriptService::answer(const RpcRequest& request, RpcResponse& reply, const NodeRequestContext& context)
{
    // The cast relies on the NodeService contract that reply is already a RunScriptResponse, and
    // std::get relies on serves() having accepted only RunScriptRequest.
    auto& script_reply = static_cast<RunScriptResponse&>(reply);
    script_reply.op_result = _run(std::get<RunScriptRequest>(request), script_reply, context.resolver);
}

// The flag is set under the lock first, so a _run that checks it afterwards refuses its script.
// The runs already started are ended by the holders' or tracker's stop_all.
void NodeScriptService::stop_all()
{
    {
        std::lock_guard lock(_mutex);
        _stopped = true;
    }
    if (_holders)
        _holders->stop_all();
    else
        _tracker->stop_all();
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

    // The time limit counts from the start, and holds for every process the script starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_time_limit_ms);
    const ScriptProcess::Launch launch{
        .program = interpreter, .arguments = {path}, .working_dir = QFileInfo(path).absolutePath(), .extra_environment = {}};
    // The answer comes when the script itself ends; what it left running stays contained.
    OutputTail output;
    // Captures output by reference; output lives until after the run has returned and its text is
    // read.
    const auto keep = [&output](const char* data, size_t size) { output.add(data, size); };
    const auto ran = _holders ? run_held(*_holders, launch, deadline, keep) : run_tracked(*_tracker, launch, deadline, keep);
    if (const auto* error = std::get_if<QString>(&ran))
        return OPResult::failed(QStringLiteral("Could not start %1 for %2").arg(interpreter, name), *error);
    const auto& [exit, ending] = std::get<Ran>(ran);
    reply.output = output.text();

    // The checks go from most to least specific. Killed while stopping means stopped; killed after
    // the deadline means timed out; another signal is named from exit.code, which then holds the
    // signal number. A script that exited by itself is judged by its status whatever the ending.
    // Example: a limit of 1500 ms reads "1.5 seconds".
    const bool killed = exit.signalled;
    const bool stopped = ending == ScriptEnding::STOPPED;
    const bool timed_out = killed && ending == ScriptEnding::TIMED_OUT;
    if (killed && stopped)
        return OPResult::failed(
            QStringLiteral("The script %1 was stopped: the local test node is stopping").arg(name), reply.output);
    if (timed_out)
        return OPResult::failed(QStringLiteral("The script %1 did not end within %2 seconds and was stopped")
                                    .arg(name, QString::number(_time_limit_ms / 1000.0)),
                                reply.output);
    if (killed)
        return OPResult::failed(QStringLiteral("The script %1 was ended by %2").arg(name, signal_text(exit.code)),
                                reply.output);
    if (exit.code != 0)
        return OPResult::failed(
            QStringLiteral("The script %1 ended with exit status %2").arg(name).arg(exit.code), reply.output);
    // Success carries the output in details, as every failure after the start does.
    OPResult result = OPResult::ok(QStringLiteral("The script %1 ended with exit status 0").arg(name));
    result.details = reply.output;
    return result;
}

}  // namespace local_node
