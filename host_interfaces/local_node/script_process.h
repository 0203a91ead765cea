#pragma once
// One script's process: the interpreter started as the leader of a session of its own, with
// stdin from /dev/null and stdout and stderr together on a pipe that is read in bounded chunks,
// so that however much the script writes, only a chunk at a time is in memory.

#include "host_interfaces/local_node/process_table.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <variant>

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

    using Output = std::function<void(const char* data, size_t size)>;

    // The started process, or why it could not be started.
    static std::variant<std::unique_ptr<ScriptProcess>, QString> start(const Launch& launch);
    // A process not waited for yet is killed and reaped.
    ~ScriptProcess();
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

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
    // Whether the process has ended; it is left to be reaped.
    bool _has_ended();

    ProcessId _id;
    int _output_fd = -1;  // the pipe's reading end, non-blocking; -1 once the output has ended
    int _pidfd = -1;      // readable once the process has ended (-1 if it could not be opened)
    std::unique_ptr<char[]> _buffer;  // CHUNK_BYTES
    bool _ended = false;
    bool _reaped = false;
};

}  // namespace local_node
