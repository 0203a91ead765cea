/*
 * Starts a script as a child of this process with posix_spawnp, or wraps the output and status
 * pipes of a held script that a namespace holder started. The caller polls
 * wait_for_output_or_end() until it returns true, then calls finish() once to drain the pipe, reap
 * the child and decode the wait status. Started children are recorded in own_children until
 * reaped, so that reap_handed_child(), which reaps orphans handed to this process as subreaper,
 * never takes one of them.
 */
#include "host_interfaces/local_node/script_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace local_node {

namespace {

QString error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The spawn's settings, released whatever happens.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// "NAME=value" entries as the NULL-ended array that exec takes; the bytes stay in `storage`.
std::vector<char*> entry_array(std::vector<QByteArray>& storage)
{
    std::vector<char*> array;
    for (QByteArray& item : storage)
        array.push_back(item.data());
    array.push_back(nullptr);
    return array;
}

// The scripts that a ScriptProcess started and has not reaped yet: a subreaper's sweep leaves them.
std::mutex own_children_mutex;
std::unordered_set<pid_t> own_children;  // guarded by own_children_mutex

void forget_own_child(pid_t pid)
{
    std::lock_guard lock(own_children_mutex);
    own_children.erase(pid);
}

}  // namespace

ScriptProcess::ExecArrays::ExecArrays(const Launch& launch)
{
    argument_bytes.push_back(launch.program.toLocal8Bit());
    for (const QString& argument : launch.arguments)
        argument_bytes.push_back(argument.toLocal8Bit());
    // First, so that a reader of only the start of a long environment still finds it.
    if (!launch.extra_environment.isEmpty())
        environment_bytes.push_back(launch.extra_environment);
    // The "NAME=" prefix of the extra entry, used to drop this process's own entry of that name so
    // that only the launch's value remains. For "FOO=bar", indexOf gives 3 and left(4) is "FOO=".
    // Without an '=', indexOf gives -1, left(0) is empty and nothing is dropped.
    const QByteArray extra_name = launch.extra_environment.left(launch.extra_environment.indexOf('=') + 1);
    for (char** item = environ; item && *item; ++item)
        if (extra_name.isEmpty() || !QByteArray(*item).startsWith(extra_name))
            environment_bytes.emplace_back(*item);
    // Built only after both storage vectors are complete: pushing to a vector afterwards could
    // move its QByteArrays and leave these pointers dangling.
    argv = entry_array(argument_bytes);
    envp = entry_array(environment_bytes);
}

std::variant<std::unique_ptr<ScriptProcess>, QString> ScriptProcess::start(const Launch& launch)
{
    ExecArrays exec(launch);
    const QByteArray working_dir = launch.working_dir.toLocal8Bit();

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return error_text(errno);
    SpawnSettings settings;
    posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&settings.actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&settings.actions, pipe_fds[1], 2);
    if (!working_dir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&settings.actions, working_dir.constData());
    // Closes every descriptor from 3 up in the child, including both pipe ends once they have been
    // duplicated onto 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
    // A session of its own; signals as a new program expects them, none ignored or blocked.
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&settings.attributes, &none);
    // Without these flags, the spawn ignores the default-signal and mask settings made above.
    posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int error = 0;
    {
        // The spawn and the insert share the lock, so reap_handed_child() cannot see the new pid
        // as a stranger and reap it before it is recorded.
        std::lock_guard lock(own_children_mutex);
        error = ::posix_spawnp(&pid, exec.argv.front(), &settings.actions, &settings.attributes, exec.argv.data(),
                               exec.envp.data());
        if (error == 0)
            own_children.insert(pid);
    }
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        return error_text(error);
    }
    ::fcntl(pipe_fds[0], F_SETFL, ::fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);

    std::unique_ptr<ScriptProcess> process(new ScriptProcess);
    process->_output_fd = pipe_fds[0];
    // May be -1 if the pidfd cannot be opened. Then only the output is polled, and _has_ended()
    // still detects the end through waitid().
    process->_end_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // Not reaped yet, so the pid is still this child's.
    const auto entry = ProcessTable::read_entry(pid);
    process->_id = {.pid = pid, .start_time = entry ? entry->id.start_time : 0};
    process->_buffer = std::make_unique<char[]>(CHUNK_BYTES);
    return process;
}

std::unique_ptr<ScriptProcess> ScriptProcess::held(int output_fd, int status_fd)
{
    std::unique_ptr<ScriptProcess> process(new ScriptProcess);
    ::fcntl(output_fd, F_SETFL, ::fcntl(output_fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(status_fd, F_SETFL, ::fcntl(status_fd, F_GETFL) | O_NONBLOCK);
    process->_output_fd = output_fd;
    process->_end_fd = status_fd;
    process->_held = true;
    // Counts as reaped so that finish() and the destructor never call waitpid on a pid that is not
    // a child of this process; _id stays empty.
    process->_reaped = true;
    process->_buffer = std::make_unique<char[]>(CHUNK_BYTES);
    return process;
}

bool ScriptProcess::reap_handed_child(qint64 pid)
{
    std::lock_guard lock(own_children_mutex);
    // WNOHANG leaves a child that is still running, which returns false. Holding the lock keeps
    // start() from adding a pid between the check and the wait.
    return !own_children.count(static_cast<pid_t>(pid)) &&
           ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == static_cast<pid_t>(pid);
}

ScriptProcess::~ScriptProcess()
{
    if (!_reaped) {
        ::kill(static_cast<pid_t>(_id.pid), SIGKILL);  // not reaped: still this child
        // Retried on EINTR; the pid leaves own_children only after the reap, so no sweep can take
        // it first.
        while (::waitpid(static_cast<pid_t>(_id.pid), nullptr, 0) < 0 && errno == EINTR) {
        }
        forget_own_child(static_cast<pid_t>(_id.pid));
    }
    if (_output_fd >= 0)
        ::close(_output_fd);
    if (_end_fd >= 0)
        ::close(_end_fd);
}

bool ScriptProcess::wait_for_output_or_end(int timeout_ms, const Output& output)
{
    // An ended process returns at once without reading; its remaining output is left for finish().
    if (_has_ended())
        return true;
    pollfd watched[2];
    nfds_t count = 0;
    if (_output_fd >= 0)
        watched[count++] = {.fd = _output_fd, .events = POLLIN, .revents = 0};
    if (_end_fd >= 0)
        watched[count++] = {.fd = _end_fd, .events = POLLIN, .revents = 0};
    // Slot 0 is the output only when _output_fd is open, since it is filled first. An event on the
    // end descriptor alone just falls through to _has_ended().
    if (::poll(watched, count, timeout_ms) > 0 && _output_fd >= 0 && watched[0].revents != 0)
        _read_chunk(output);
    return _has_ended();
}

ScriptProcess::Exit ScriptProcess::finish(const Output& output)
{
    size_t read = 0;
    // With 64 KiB chunks, at most 16 full reads reach LAST_READ_BYTES. The loop stops early when a
    // read returns 0, meaning the pipe is empty for now or at end of file.
    while (_output_fd >= 0 && read < LAST_READ_BYTES) {
        const size_t got = _read_chunk(output);
        if (got == 0)
            break;
        read += got;
    }
    // Processes that the script left and that write on get a closed pipe.
    if (_output_fd >= 0) {
        ::close(_output_fd);
        _output_fd = -1;
    }
    // A held script's status read from its pipe; for a child it is overwritten by waitpid below.
    int status = _held_status;
    if (!_reaped) {
        while (::waitpid(static_cast<pid_t>(_id.pid), &status, 0) < 0 && errno == EINTR) {
        }
        _reaped = true;
        forget_own_child(static_cast<pid_t>(_id.pid));
    }
    if (WIFSIGNALED(status))
        return {.signalled = true, .code = WTERMSIG(status)};
    return {.signalled = false, .code = WEXITSTATUS(status)};
}

bool ScriptProcess::_has_ended()
{
    // A whole int means the holder wrote the script's status. End of file, or an error other than
    // EAGAIN, means the holder closed the pipe without one. EAGAIN means the script is still
    // running.
    if (!_ended && _held) {
        int status = 0;
        ssize_t got = 0;
        while ((got = ::read(_end_fd, &status, sizeof status)) < 0 && errno == EINTR) {
        }
        if (got == static_cast<ssize_t>(sizeof status)) {
            _held_status = status;
            _ended = true;
        } else if (got == 0 || (got < 0 && errno != EAGAIN)) {
            // The holder ended before the script did: the script was killed with it.
            _held_status = SIGKILL;  // as waitpid tells a process killed by SIGKILL
            _ended = true;
        }
        if (_ended) {
            ::close(_end_fd);
            _end_fd = -1;
        }
    } else if (!_ended) {
        siginfo_t info{};
        // WNOWAIT: the process stays to be reaped by finish().
        _ended = ::waitid(P_PID, static_cast<id_t>(_id.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 info.si_pid == static_cast<pid_t>(_id.pid);
    }
    return _ended;
}

size_t ScriptProcess::_read_chunk(const Output& output)
{
    for (;;) {
        // At most CHUNK_BYTES per call, so the buffer bounds what is in memory at once.
        const ssize_t got = ::read(_output_fd, _buffer.get(), CHUNK_BYTES);
        if (got > 0) {
            output(_buffer.get(), static_cast<size_t>(got));
            return static_cast<size_t>(got);
        }
        if (got < 0 && errno == EINTR)
            continue;
        // On EAGAIN the descriptor stays open: nothing is there now, but more output may still
        // come.
        if (got == 0 || errno != EAGAIN) {  // the end of the output, or it cannot be read
            ::close(_output_fd);
            _output_fd = -1;
        }
        return 0;
    }
}

}  // namespace local_node
