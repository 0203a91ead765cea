#include "host_interfaces/local_node/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace local_node {

namespace {

// Reads the whole of a small /proc file into `buf` (at most `size` bytes); -1 when it cannot.
ssize_t read_proc_file(const char* path, char* buf, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                got = static_cast<size_t>(-1);
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<ssize_t>(got);
}

// "pid (name) state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime
// stime cutime cstime priority nice num_threads itrealvalue starttime ...": the name may hold
// spaces and parentheses, so the fields are counted from the last ")".
std::optional<ProcessTable::Entry> parse_stat(qint64 pid, char* text, size_t size)
{
    text[size] = '\0';
    char* after_name = std::strrchr(text, ')');
    if (!after_name || after_name[1] != ' ')
        return std::nullopt;
    char* p = after_name + 2;
    ProcessTable::Entry entry;
    entry.id.pid = pid;
    entry.zombie = *p == 'Z' || *p == 'X';
    // Fields 4 .. 22, each after one space.
    for (int field = 4; field <= 22; ++field) {
        p = std::strchr(p, ' ');
        if (!p)
            return std::nullopt;
        ++p;
        char* end = nullptr;
        switch (field) {
        case 4:
            entry.ppid = std::strtoll(p, &end, 10);
            break;
        case 5:
            entry.pgrp = std::strtoll(p, &end, 10);
            break;
        case 6:
            entry.session = std::strtoll(p, &end, 10);
            break;
        case 22:
            entry.id.start_time = std::strtoull(p, &end, 10);
            if (end == p)
                return std::nullopt;
            break;
        default:
            break;
        }
    }
    return entry;
}

int pidfd_open(qint64 pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

}  // namespace

std::optional<ProcessTable::Entry> ProcessTable::read_entry(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/stat", static_cast<long long>(pid));
    char text[1024];
    const ssize_t n = read_proc_file(path, text, sizeof text - 1);
    if (n <= 0)
        return std::nullopt;
    return parse_stat(pid, text, static_cast<size_t>(n));
}

ProcessTable ProcessTable::read()
{
    ProcessTable table;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return table;
    while (const dirent* item = ::readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        if (const auto entry = read_entry(pid))
            table._entries.emplace(pid, *entry);
    }
    ::closedir(proc);
    return table;
}

const ProcessTable::Entry* ProcessTable::find(qint64 pid) const
{
    const auto found = _entries.find(pid);
    return found == _entries.end() ? nullptr : &found->second;
}

const ProcessTable::Entry* ProcessTable::find(const ProcessId& id) const
{
    const Entry* entry = find(id.pid);
    return entry && entry->id == id ? entry : nullptr;
}

bool ProcessTable::signal(const ProcessId& id, int signal)
{
    if (id.pid <= 1)
        return false;
    // The pidfd names whichever process has the pid now; the start time read after it was opened
    // tells whether that is still ours (a process that started later cannot have our start time).
    const int fd = pidfd_open(id.pid);
    if (fd < 0)
        return false;
    const auto now = read_entry(id.pid);
    const bool same = now && now->id == id;
    const bool sent = same && ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0) == 0;
    ::close(fd);
    return sent;
}

bool ProcessTable::environment_has(qint64 pid, const QByteArray& entry)
{
    constexpr size_t MAX_ENVIRONMENT = 1024 * 1024;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/environ", static_cast<long long>(pid));
    QByteArray text(static_cast<int>(MAX_ENVIRONMENT), Qt::Uninitialized);
    const ssize_t n = read_proc_file(path, text.data(), MAX_ENVIRONMENT);
    if (n <= 0)
        return false;
    text.truncate(static_cast<int>(n));
    // Each entry ends with a NUL byte.
    if (!text.endsWith('\0'))
        text.append('\0');
    const QByteArray whole = entry + '\0';
    return text.startsWith(whole) || text.contains('\0' + whole);
}

}  // namespace local_node
