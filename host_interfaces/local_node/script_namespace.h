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

// A PID namespace and a mount namespace, inside a user namespace of their own only where this
// process lacks the privilege to make them itself. With the privilege (root), the script keeps
// every capability and group of this process, over the host's network too; without it, the user
// namespace maps this process's user and group to themselves, so the script runs as this user
// but sees its other groups, and the files of other owners, as the overflow ids (nobody,
// nogroup), and cannot give a file one of those groups. The namespaces' first process is the
// holder, a fork of this process that makes only system calls: it mounts a /proc of the
// namespace, starts the script as the leader of a session of its own (its user, working folder,
// environment and network those of this process), reaps every process of the namespace that
// ends, writes the script's wait status on the status pipe when the script ends, and ends once
// no process is left in the namespace, or when the lifeline is closed (this process ended or let
// it go), or when it is killed. Processes inside cannot signal it or leave the namespace.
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

    // Which namespaces this process may make for a script, found out once by starting a holder
    // in each way in turn.
    enum class Namespaces {
        PID,           // PID and mount namespaces alone: this process has the privilege (root)
        USER_AND_PID,  // inside a user namespace that maps this user and group to themselves
        NONE,          // the kernel refuses them (to unprivileged users, where the setting that
                       // allows their user namespaces is off)
    };
    static Namespaces available();
    static bool allowed() { return available() != Namespaces::NONE; }
    enum class Holding { IN_NAMESPACES, SUBREAPER_ONLY };

    // The started script, or why it could not be started.
    static std::variant<Started, QString> start(const ScriptProcess::Launch& launch,
                                                Holding holding = Holding::IN_NAMESPACES);
};

}  // namespace local_node
