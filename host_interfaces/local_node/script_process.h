#pragma once
// One script's process: the interpreter started as the leader of a session of its own, with
// stdin from /dev/null and stdout and stderr together on a pipe that is read in bounded chunks,
// so that however much the script writes, only a chunk at a time is in memory. It is either a
// child of this process, or held: the child of a holder in a namespace of its own (see
// ScriptNamespace), which tells how it ended on a pipe.

#include "host_interfaces/local_node/process_table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace local_node {

// Thread contract: one thread uses an object; the process it started is reaped only by it.
class ScriptProcess {
public:
    static constexpr size_t CHUNK_BYTES = 64 * 1024;
    // What is read of the output once the leader has ended: the pipe's contents then, not
    // what processes it left keep writing.
    static constexpr size_t LAST_READ_BYTES = 1024 * 1024;

    struct Launch {
        QString program;  // found on PATH unless it holds a "/"
        QStringList arguments;
        QString working_dir;
        QByteArray extra_environment;  // "NAME=value", added to this process's environment
    };

    struct Exit {
        bool signalled = false;  // ended by a signal
        int code = 0;            // its exit status, or the signal's number
    };

    // A launch as exec takes it: the arguments, and this process's environment with the extra entry first.
    struct ExecArrays {
        explicit ExecArrays(const Launch& launch);
        ExecArrays(const ExecArrays&) = delete;
        ExecArrays& operator=(const ExecArrays&) = delete;
        std::vector<QByteArray> argument_bytes;
        std::vector<QByteArray> environment_bytes;
        std::vector<char*> argv;  // NULL-ended, into argument_bytes
        std::vector<char*> envp;  // NULL-ended, into environment_bytes
    };

    using Output = std::function<void(const char* data, size_t size)>;

    // The started process, a child of this process, or why it could not be started.
    static std::variant<std::unique_ptr<ScriptProcess>, QString> start(const Launch& launch);
    // A held script whose output comes on `output_fd` and whose wait status (an int) comes on
    // `status_fd` when it ends; a status pipe closed without one is a script killed with its
    // holder. Takes both descriptors.
    static std::unique_ptr<ScriptProcess> held(int output_fd, int status_fd);
    // Reaps `pid`, an ended child of this process handed to it as their subreaper, unless it is a
    // script that a ScriptProcess started (that one reaps it). True when reaped.
    static bool reap_handed_child(qint64 pid);
    // A child not waited for yet is killed and reaped.
    ~ScriptProcess();
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    // The child's identity; empty for a held script.
    const ProcessId& id() const { return _id; }

    // Waits until output comes or the process ends, at most `timeout_ms`; hands what came (one
    // chunk at most) to `output`. True once the process has ended.
    bool wait_for_output_or_end(int timeout_ms, const Output& output);
    // After it has ended: hands the output still in the pipe to `output` (LAST_READ_BYTES at
    // most), reaps the process and tells how it ended.
    Exit finish(const Output& output);

private:
    ScriptProcess() = default;
    // Reads one chunk if there is one and hands it on; its size, 0 when nothing was there (the
    // pipe is closed at the end of the output).
    size_t _read_chunk(const Output& output);
    // Whether the process has ended; a child is left to be reaped.
    bool _has_ended();

    ProcessId _id;
    int _output_fd = -1;  // the pipe's reading end, non-blocking; -1 once the output has ended
    int _end_fd = -1;     // readable once the process has ended: its pidfd (-1 if it could not be
                          // opened), or a held script's status pipe
    bool _held = false;
    int _held_status = 0;  // a held script's wait status once it has ended
    std::unique_ptr<char[]> _buffer;  // CHUNK_BYTES
    bool _ended = false;
    bool _reaped = false;  // a held script counts as reaped
};

}  // namespace local_node
