#include "host_interfaces/local_node/script_namespace.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace local_node {

namespace {

constexpr std::uint64_t PIDFD_WANTED = 0x00001000;  // CLONE_PIDFD
using Namespaces = ScriptNamespace::Namespaces;
constexpr int SCRIPT_NOT_RUN = 127;  // as a shell says a program it could not run

// The kernel's clone_args, as far as they are used here.
struct CloneArgs {
    std::uint64_t flags = 0;
    std::uint64_t pidfd = 0;
    std::uint64_t child_tid = 0;
    std::uint64_t parent_tid = 0;
    std::uint64_t exit_signal = SIGCHLD;
    std::uint64_t stack = 0;
    std::uint64_t stack_size = 0;
    std::uint64_t tls = 0;
};

// What the holder and the script do after the fork is done with bare system calls, and not
// watched by ThreadSanitizer: the C library's wrappers may be replaced by a sanitizer's, which
// expect the threads they knew of.
#define HOLDER_CODE [[gnu::no_sanitize("thread")]]

// A fork without the C library's fork handlers: the child of a threaded process makes only
// system calls (another thread may have held a lock of the library's).
HOLDER_CODE pid_t raw_fork(std::uint64_t flags, int* pidfd)
{
    CloneArgs args;
    args.flags = flags | (pidfd ? PIDFD_WANTED : 0);
    args.pidfd = reinterpret_cast<std::uintptr_t>(pidfd);
    return static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
}

// What the holder and the script need, made before the fork.
struct Plan {
    const char* program = nullptr;  // null: a probe, the holder ends once let go
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* working_dir = nullptr;  // null: this process's
    Namespaces namespaces = Namespaces::PID;  // NONE: the holder is only the subreaper of the script's processes
    int go_read = -1;                   // one byte once the id maps are written
    int status_write = -1;
    int lifeline_read = -1;
    int output_write = -1;
    std::array<int, 7> kept{};  // 0, 1, 2 and the four above, ascending
};

HOLDER_CODE long sys(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0)
{
    return ::syscall(number, a, b, c, d, e);
}

template <class T>
long address(T* pointer)
{
    return reinterpret_cast<long>(pointer);
}

HOLDER_CODE [[noreturn]] void exit_now(int code)
{
    for (;;)
        sys(SYS_exit_group, code);
}

// The kernel's signal set and action, for the bare calls.
using KernelSignals = std::uint64_t;
constexpr KernelSignals signal_bit(int sig)
{
    return KernelSignals{1} << (sig - 1);
}
struct KernelAction {
    long handler = 0;  // SIG_DFL
    unsigned long flags = 0;
    long restorer = 0;
    KernelSignals mask = 0;
};

HOLDER_CODE void set_blocked(KernelSignals blocked)
{
    sys(SYS_rt_sigprocmask, SIG_SETMASK, address(&blocked), 0, sizeof blocked);
}

HOLDER_CODE void close_all_but(const std::array<int, 7>& kept)
{
    unsigned from = 0;
    for (const int fd : kept) {
        if (fd < 0)
            continue;
        if (static_cast<unsigned>(fd) > from)
            sys(SYS_close_range, from, static_cast<long>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    sys(SYS_close_range, from, ~0U, 0);
}

// The script: the second process of the namespace. Never returns.
HOLDER_CODE [[noreturn]] void run_script(const Plan& plan)
{
    sys(SYS_setsid);
    const long null = sys(SYS_openat, AT_FDCWD, address("/dev/null"), O_RDONLY);
    if (null < 0 || sys(SYS_dup3, null, 0, 0) < 0 || sys(SYS_dup3, plan.output_write, 1, 0) < 0 ||
        sys(SYS_dup3, plan.output_write, 2, 0) < 0)
        exit_now(SCRIPT_NOT_RUN);
    if (plan.working_dir && sys(SYS_chdir, address(plan.working_dir)) != 0)
        exit_now(SCRIPT_NOT_RUN);
    sys(SYS_close_range, 3, ~0U, 0);
    set_blocked(0);
    sys(SYS_execve, address(plan.program), address(plan.argv), address(plan.envp));
    exit_now(SCRIPT_NOT_RUN);
}

// The holder: the first process of the namespace. Never returns.
HOLDER_CODE [[noreturn]] void run_holder(const Plan& plan)
{
    close_all_but(plan.kept);
    // Every signal blocked since before the fork; each to its default.
    KernelAction default_action;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sys(SYS_rt_sigaction, sig, address(&default_action), 0, sizeof(KernelSignals));
    char go = 0;
    if (sys(SYS_read, plan.go_read, address(&go), 1) != 1 || !plan.program)
        exit_now(0);
    sys(SYS_close, plan.go_read);
    // A /proc of this namespace, seen nowhere else; without it the script sees the machine's.
    // Outside a user namespace only /proc is made private first, so that what else the script
    // mounts is seen as when it runs from a terminal.
    const long made_private =
        plan.namespaces == Namespaces::PID            ? sys(SYS_mount, 0, address("/proc"), 0, MS_PRIVATE, 0)
        : plan.namespaces == Namespaces::USER_AND_PID ? sys(SYS_mount, 0, address("/"), 0, MS_REC | MS_PRIVATE, 0)
                                                      : -1;
    if (made_private == 0)
        sys(SYS_mount, address("proc"), address("/proc"), address("proc"), MS_NOSUID | MS_NODEV | MS_NOEXEC, 0);
    // Outside namespaces, what the script's processes leave is handed to the holder.
    if (plan.namespaces == Namespaces::NONE)
        sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1);

    KernelSignals child_ended = signal_bit(SIGCHLD);
    const long signals = sys(SYS_signalfd4, -1, address(&child_ended), sizeof child_ended, SFD_CLOEXEC | SFD_NONBLOCK);
    const pid_t script = raw_fork(0, nullptr);
    if (script == 0)
        run_script(plan);
    sys(SYS_close, plan.output_write);
    if (script < 0 || signals < 0)
        exit_now(SCRIPT_NOT_RUN);
    set_blocked(child_ended);

    pollfd watched[2] = {{.fd = static_cast<int>(signals), .events = POLLIN, .revents = 0},
                         {.fd = plan.lifeline_read, .events = 0, .revents = 0}};
    for (;;) {
        for (;;) {
            int status = 0;
            const long ended = sys(SYS_wait4, -1, address(&status), WNOHANG, 0);
            if (ended == script) {
                while (sys(SYS_write, plan.status_write, address(&status), sizeof status) < 0 && errno == EINTR) {
                }
            } else if (ended == 0) {
                break;
            } else if (ended < 0 && errno != EINTR) {
                exit_now(0);  // no process of the script is left
            }
        }
        if (sys(SYS_ppoll, address(watched), 2, 0, 0, 0) < 0 && errno != EINTR)
            exit_now(0);
        if (watched[1].revents != 0)
            exit_now(0);  // let go: the kernel ends what is left
        signalfd_siginfo info;
        while (sys(SYS_read, signals, address(&info), sizeof info) > 0) {
        }
    }
}

QString error_text(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(error)));
}

bool write_proc_file(pid_t pid, const char* name, const QByteArray& text)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/" + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    return written;
}

// Maps this process's user and group to themselves in the holder's user namespace; with the
// privilege to, every id to itself.
bool write_id_maps(pid_t holder)
{
    const QByteArray every = "0 0 4294967295\n";
    const QByteArray user = QByteArray::number(::geteuid());
    const QByteArray group = QByteArray::number(::getegid());
    if (!write_proc_file(holder, "uid_map", every) && !write_proc_file(holder, "uid_map", user + " " + user + " 1\n"))
        return false;
    if (write_proc_file(holder, "gid_map", every))
        return true;
    // Without the privilege, a group map is taken only once setgroups() is refused inside.
    return write_proc_file(holder, "setgroups", "deny") &&
           write_proc_file(holder, "gid_map", group + " " + group + " 1\n");
}

// Pipes that close themselves unless released.
struct Pipes {
    std::array<int, 8> fds{-1, -1, -1, -1, -1, -1, -1, -1};
    ~Pipes()
    {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    bool open()
    {
        for (size_t i = 0; i < fds.size(); i += 2)
            if (::pipe2(&fds[i], O_CLOEXEC) != 0)
                return false;
        return true;
    }
    int take(size_t i) { return std::exchange(fds[i], -1); }
    void close(size_t i) { ::close(take(i)); }
};
enum PipeEnd : size_t { OUTPUT_READ, OUTPUT_WRITE, STATUS_READ, STATUS_WRITE, GO_READ, GO_WRITE, LIFELINE_READ, LIFELINE_WRITE };

// Starts a holder for `plan` and lets it go; the holder, or why not.
std::variant<ScriptHolder, QString> start_holder(Plan plan, Pipes& pipes)
{
    plan.go_read = pipes.fds[GO_READ];
    plan.status_write = pipes.fds[STATUS_WRITE];
    plan.lifeline_read = pipes.fds[LIFELINE_READ];
    plan.output_write = pipes.fds[OUTPUT_WRITE];
    plan.kept = {0, 1, 2, plan.go_read, plan.status_write, plan.lifeline_read, plan.output_write};
    std::sort(plan.kept.begin(), plan.kept.end());

    // No signal handler of this process runs in the holder before it has set them to default.
    sigset_t every;
    sigset_t before;
    sigfillset(&every);
    ::pthread_sigmask(SIG_SETMASK, &every, &before);
    int pidfd = -1;
    const std::uint64_t flags = plan.namespaces == Namespaces::PID            ? CLONE_NEWPID | CLONE_NEWNS
                                : plan.namespaces == Namespaces::USER_AND_PID ? CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS
                                                                              : 0;
    const pid_t holder = raw_fork(flags, &pidfd);
    if (holder == 0)
        run_holder(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (holder < 0)
        return error_text("Could not make the script's namespaces", fork_error);
    pipes.close(GO_READ);
    pipes.close(STATUS_WRITE);
    pipes.close(LIFELINE_READ);
    pipes.close(OUTPUT_WRITE);

    const auto start_time = ProcessTable::read_entry(holder);  // not reaped: still this child
    const ScriptHolder started{.id = {.pid = holder, .start_time = start_time ? start_time->id.start_time : 0},
                               .pidfd = pidfd,
                               .lifeline_fd = pipes.take(LIFELINE_WRITE)};
    const bool mapped = plan.namespaces != Namespaces::USER_AND_PID || write_id_maps(holder);
    const char go = 1;
    if (mapped && ::write(pipes.fds[GO_WRITE], &go, 1) == 1)
        return started;
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    while (::waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    ::close(started.lifeline_fd);
    return mapped ? QStringLiteral("Could not start the script's holder")
                  : QStringLiteral("Could not map the user into the script's namespace");
}

}  // namespace

ScriptNamespace::Namespaces ScriptNamespace::available()
{
    // A holder that ends once let go, started in that way.
    const auto probe = [](Namespaces way) {
        Pipes pipes;
        if (!pipes.open())
            return false;
        const auto started = start_holder(Plan{.namespaces = way}, pipes);
        const auto* holder = std::get_if<ScriptHolder>(&started);
        if (!holder)
            return false;
        ::close(holder->lifeline_fd);
        while (::waitpid(static_cast<pid_t>(holder->id.pid), nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(holder->pidfd);
        return true;
    };
    static const Namespaces available = [&] {
        for (const Namespaces way : {Namespaces::PID, Namespaces::USER_AND_PID})
            if (probe(way))
                return way;
        return Namespaces::NONE;
    }();
    return available;
}

std::variant<ScriptNamespace::Started, QString> ScriptNamespace::start(const ScriptProcess::Launch& launch,
                                                                       Holding holding)
{
    ScriptProcess::ExecArrays exec(launch);
    // Found here: the script's exec does not search.
    const QString program = launch.program.contains('/') ? launch.program : QStandardPaths::findExecutable(launch.program);
    if (program.isEmpty())
        return QStringLiteral("%1 was not found").arg(launch.program);
    const Namespaces namespaces = holding == Holding::IN_NAMESPACES ? available() : Namespaces::NONE;
    if (holding == Holding::IN_NAMESPACES && namespaces == Namespaces::NONE)
        return QStringLiteral("The kernel refuses the script's namespaces");
    const QByteArray program_path = program.toLocal8Bit();
    const QByteArray working_dir = launch.working_dir.toLocal8Bit();
    Pipes pipes;
    if (!pipes.open())
        return error_text("Could not make a pipe", errno);
    auto holder = start_holder(Plan{.program = program_path.constData(),
                                    .argv = exec.argv.data(),
                                    .envp = exec.envp.data(),
                                    .working_dir = working_dir.isEmpty() ? nullptr : working_dir.constData(),
                                    .namespaces = namespaces},
                               pipes);
    if (auto* error = std::get_if<QString>(&holder))
        return *error;
    return Started{.script = ScriptProcess::held(pipes.take(OUTPUT_READ), pipes.take(STATUS_READ)),
                   .holder = std::get<ScriptHolder>(holder)};
}

}  // namespace local_node
