#pragma once
// This machine's processes as /proc shows them at one moment, and the few things the script
// runner does to one of them (signal it, reap it, look into its environment) without ever
// reaching another process that got the same pid later.

#include <QByteArray>
#include <QtGlobal>

#include <optional>
#include <unordered_map>

namespace local_node {

// A process known by its pid and its start time (clock ticks after boot, /proc/<pid>/stat field
// 22): a pid that is used again later names another process with another start time.
struct ProcessId {
    qint64 pid = 0;
    quint64 start_time = 0;
    bool operator==(const ProcessId&) const = default;
};

// Thread contract: a table is a value; the static functions may be called from any thread.
class ProcessTable {
public:
    struct Entry {
        ProcessId id;
        qint64 ppid = 0;
        qint64 pgrp = 0;
        qint64 session = 0;
        bool zombie = false;  // ended, waiting for its parent to reap it
    };

    // Every process of the machine now. Processes that end while it is read are left out.
    static ProcessTable read();

    // The entry of `pid`, or null.
    const Entry* find(qint64 pid) const;
    // The entry of exactly that process (same pid and start time), or null.
    const Entry* find(const ProcessId& id) const;
    const std::unordered_map<qint64, Entry>& entries() const { return _entries; }

    // The entry of one process now, or absent when it does not exist.
    static std::optional<Entry> read_entry(qint64 pid);

    // Sends `signal` to the process `id` if it still is that process (a pidfd opened before its
    // start time is checked, so a pid used again meanwhile is never reached); true when sent.
    static bool signal(const ProcessId& id, int signal);

    // Whether the environment the process started with holds `entry` ("NAME=value") as one of
    // its entries; false when it cannot be read.
    static bool environment_has(qint64 pid, const QByteArray& entry);

private:
    std::unordered_map<qint64, Entry> _entries;
};

}  // namespace local_node
