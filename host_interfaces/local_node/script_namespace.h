#pragma once
// Starts a script inside namespaces of its own, so that the kernel ends every process it
// started, in whatever session, group or environment, when the script's holder ends.

#include "host_interfaces/local_node/process_table.h"
#include "host_interfaces/local_node/script_process.h"

#include <QString>

#include <memory>
#include <variant>

namespace local_node {

// The first process of a script's PID namespace, a child of this process. While it runs, the
// processes of the namespace run; once it has ended, the kernel has ended them all.
struct ScriptHolder {
    ProcessId id;
    int pidfd = -1;
    int lifeline_fd = -1;  // the holder ends when this (the pipe's only writing end) is closed
};

// A user namespace that maps this process's user and group to themselves (a process with the
// privilege maps every id to itself), holding a PID namespace and a mount namespace. Its first
// process is the holder, a fork of this process that makes only system calls: it mounts a /proc
// of the namespace, starts the script as the leader of a session of its own (its user, working
// folder, environment and network those of this process), reaps every process of the namespace
// that ends, writes the script's wait status on the status pipe when the script ends, and ends
// once no process is left in the namespace, or when the lifeline is closed (this process ended
// or let it go), or when it is killed. Processes inside cannot signal it or leave the namespace.
//
// Where the kernel refuses the namespaces, a holder outside them is the subreaper of the
// script's processes instead: every process that the script leaves is handed to it, so that
// each of them stays a descendant of the holder, but ending the holder ends none of them (see
// ScriptProcessTracker).
//
// Thread contract: the functions may be called from any thread.
class ScriptNamespace {
public:
    struct Started {
        std::unique_ptr<ScriptProcess> script;  // held
        ScriptHolder holder;                    // the caller's to end and reap
    };

    // Whether this kernel lets this process make such namespaces (it refuses them to unprivileged
    // users where the setting that allows them is off); found out once, by starting a holder.
    static bool allowed();
    enum class Holding { IN_NAMESPACES, SUBREAPER_ONLY };

    // The started script, or why it could not be started.
    static std::variant<Started, QString> start(const ScriptProcess::Launch& launch,
                                                Holding holding = Holding::IN_NAMESPACES);
};

}  // namespace local_node
