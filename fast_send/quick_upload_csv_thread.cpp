/*
 * Writes one table as a CSV file into a held quick-upload folder on a worker thread, and keeps a
 * process-wide list of the threads that are alive so the user-interface thread can list or drop a
 * hub's uploads. drop_all() sets the thread's flag and requests interruption. _run() checks that
 * flag before converting, before opening and before each block. `failure` starts set and is
 * cleared only after the whole file is written and closed.
 */
#include "fast_send/quick_upload_csv_thread.h"

#include "frame/data_frame.h"
#include "frame/out_of_memory.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The bytes written at a time: a dropped upload stops within one block.
constexpr qsizetype WRITE_BLOCK = 4 * 1024 * 1024;

// Guards g_threads: the constructor, the destructor and both queries take it, so a listing never
// sees a half-removed thread.
std::mutex g_threads_mutex;
std::vector<QuickUploadCsvThread*> g_threads;  // every one made and not yet gone, in making order
// Pre-incremented in the constructor, so the first thread gets id 1.
std::atomic<quint64> g_last_id = 0;

}  // namespace

QuickUploadCsvThread::QuickUploadCsvThread(AppState* runtime_hub, std::shared_ptr<const DataFrame> df,
                                           std::shared_ptr<const korvanecore::TransferFolder> upload_dir,
                                           QString csv_name, QString upload_name)
    : KRVThread({.runtime_hub = runtime_hub}),
      df(std::move(df)),
      upload_dir(std::move(upload_dir)),
      csv_name(std::move(csv_name)),
      csv_path(this->upload_dir->path() + '/' + this->csv_name),
      upload_name(std::move(upload_name)),
      _id(++g_last_id)
{
    std::lock_guard lock(g_threads_mutex);
    g_threads.push_back(this);
}

QuickUploadCsvThread::~QuickUploadCsvThread()
{
    std::lock_guard lock(g_threads_mutex);
    std::erase(g_threads, this);
}

std::vector<QuickUploadCsvThread::Writing> QuickUploadCsvThread::being_written(const AppState* runtime_hub)
{
    std::lock_guard lock(g_threads_mutex);
    std::vector<Writing> writing;
    for (const QuickUploadCsvThread* thread : g_threads)
        if (thread->runtime_hub == runtime_hub && !thread->dropped())
            writing.push_back({thread->_id, thread->upload_name});
    return writing;
}

std::vector<QuickUploadCsvThread::Writing> QuickUploadCsvThread::drop_all(const AppState* runtime_hub)
{
    std::lock_guard lock(g_threads_mutex);
    std::vector<Writing> dropped;
    for (QuickUploadCsvThread* thread : g_threads) {
        // exchange() returns the old flag, so a thread is dropped and reported once: a second
        // drop_all() for the same hub returns nothing for it.
        if (thread->runtime_hub != runtime_hub || thread->_dropped.exchange(true))
            continue;
        thread->requestInterruption();
        dropped.push_back({thread->_id, thread->upload_name});
    }
    return dropped;
}

void QuickUploadCsvThread::_run()
{
    const auto cannot_write = [this](int code) {
        return QStringLiteral("Cannot write CSV file '%1': %2")
            .arg(csv_path, QString::fromStdString(std::error_code(code, std::generic_category()).message()));
    };
    // Records why it stopped, so a dropped write ends as a failure rather than as a complete file.
    const auto stopped = [this] {
        if (dropped())
            failure = QStringLiteral("the upload was dropped");
        return dropped();
    };
    try {
        if (stopped())
            return;
        // The whole CSV is built in memory first. A throw here is caught below and its message
        // becomes `failure`.
        const QByteArray bytes = df->to_csv_bytes();
        if (stopped())
            return;
        // A new file in the held folder, made there: nothing that stands under the name is used.
        const int fd = ::openat(upload_dir->descriptor(), QFile::encodeName(csv_name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            failure = cannot_write(errno);
            return;
        }
        for (qsizetype done = 0; done < bytes.size();) {
            if (stopped()) {
                ::close(fd);  // what was written goes with the folder
                return;
            }
            // With 10 MiB left this writes 4 MiB. With 1 MiB left it writes just that 1 MiB.
            const size_t block = static_cast<size_t>(std::min(bytes.size() - done, WRITE_BLOCK));
            const ssize_t part = ::write(fd, bytes.constData() + done, block);
            // Interrupted before writing anything: retries the same block without advancing.
            if (part < 0 && errno == EINTR)
                continue;
            if (part < 0) {
                failure = cannot_write(errno);
                ::close(fd);
                return;
            }
            // A short write advances by what was taken, and the next pass sends the rest.
            done += part;
        }
        // An error reported by close() also counts as a failed write.
        if (::close(fd) != 0) {
            failure = cannot_write(errno);
            return;
        }
        failure.reset();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
}

void QuickUploadCsvThread::_not_started()
{
    // Lets the completion show a failure when the thread could not start.
    failure = out_of_memory::to_start("writing " + csv_path);
}
