#include "app/file_transfer_service.h"

#include "app/local_disk_location.h"
#include "app/node_bucket_location.h"
#include "app/node_folder_location.h"
#include "frame/out_of_memory.h"
#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/misc_kit.h"
#include "host_interfaces/prompts.h"
#include "host_interfaces/runtime_hub.h"
#include "host_interfaces/thread_order.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

using korvanecore::FilePathUtil;
using korvanecore::FileTransferDef;

namespace {

// The bar's range is 0..1000, so it moves in tenths of a percent: 3 MB of 8 MB done gives 375.
constexpr int PROGRESS_STEPS = 1000;
// Caps posts at one per 100 ms so that a copy writing many small chunks does not flood the event
// queue.
constexpr qint64 PROGRESS_INTERVAL_MS = 100;
// The replace question names this many files at most.
constexpr int REPLACED_NAMES_SHOWN = 5;

// The bucket a request copies into, if it does.
std::optional<QString> target_bucket(const FileTransferDef& def)
{
    // Only an S3 connection has a bucket; any other configuration, or none, gives no bucket.
    const auto* s3 = dynamic_cast<const korvanecore::S3ConnConf*>(def.target_conn_conf.get());
    return s3 ? s3->s3_bucket : std::nullopt;
}

// A target folder in a bucket as the user knows it ("s3://sales/incoming"), never as the
// folder on this machine that holds it: every path in `text` below it is named so.
QString naming_the_bucket(const QString& text, const FileTransferOutcome& outcome, const std::optional<QString>& bucket)
{
    // Nothing is rewritten for a plain folder target, or before the plan has located the target
    // folder.
    if (!bucket || outcome.target_dir.isEmpty())
        return text;
    QString key = outcome.target_dir_path;
    while (key.endsWith('/'))
        key.chop(1);
    while (key.startsWith('/'))
        key.remove(0, 1);
    const QString name = "s3://" + *bucket + (key.isEmpty() ? QString() : '/' + key);
    // Escaped so regex characters in the path match literally; the lookahead matches only at the
    // end or before "/", whitespace, ",", ";", ":" or ")", so with target "/data/x" the path
    // "/data/x2" is left as it is.
    const QRegularExpression local(QRegularExpression::escape(outcome.target_dir) + "(?=$|[/\\s,;:)])");
    return QString(text).replace(local, name);
}

// Takes the outcome by value and returns the rewritten copy; message, copied_before_failure,
// details and files_not_copied are rewritten.
FileTransferOutcome naming_the_bucket(FileTransferOutcome outcome, const std::optional<QString>& bucket)
{
    outcome.message = naming_the_bucket(outcome.message, outcome, bucket);
    if (outcome.copied_before_failure)
        outcome.copied_before_failure = naming_the_bucket(*outcome.copied_before_failure, outcome, bucket);
    if (outcome.details)
        outcome.details = naming_the_bucket(*outcome.details, outcome, bucket);
    for (QString& file : outcome.files_not_copied)
        file = naming_the_bucket(file, outcome, bucket);
    return outcome;
}

}  // namespace

// Runs one step of a job: its plan, or its copy once the plan was accepted, handing on every
// progress of the copy.
class FileTransferThread : public KRVThread {
public:
    // PLAN calls job->plan(); COPY calls job->execute() with the progress callback.
    enum class Step { PLAN, COPY };

    FileTransferThread(std::shared_ptr<FileTransferJob> job, Step step,
                       std::function<void(const FileTransferProgress&)> on_progress)
        : KRVThread({}), step(step), job(std::move(job)), _on_progress(std::move(on_progress))
    {
    }
    // The body uses the job: it must have ended before the job is destroyed.
    ~FileTransferThread() override
    {
        // Blocks until the body has returned, so the job and the members it writes are not
        // destroyed under it.
        wait();
        thread_order::acquire(this);
    }

    const Step step;
    const std::shared_ptr<FileTransferJob> job;
    // planned and outcome are written by the worker and read by the service only after the thread
    // has finished, following thread_order::acquire.
    bool planned = false;
    FileTransferOutcome outcome;
    // Set by the service on its own thread; the job reads it through the pointer it is given.
    std::atomic<bool> stop{false};

protected:
    void _run() override
    {
        // The plan's outcome is kept whether or not it was accepted: a refused plan's outcome says
        // why.
        if (step == Step::PLAN) {
            planned = job->plan(&stop);
            outcome = job->outcome();
            return;
        }
        outcome = job->execute(_on_progress, &stop);
    }
    // Runs when the thread cannot be started: the job's outcome so far, marked failed, with the
    // reason.
    void _not_started() override
    {
        outcome = job->outcome();
        outcome.success = false;
        outcome.message = "The transfer failed";
        outcome.details = out_of_memory::to_start(QStringLiteral("the transfer"));
    }

private:
    std::function<void(const FileTransferProgress&)> _on_progress;
};

// The worker's latest progress is kept here at every step; it is posted to the context at most
// every PROGRESS_INTERVAL_MS.
struct FileTransferService::ProgressRelay {
    // Guards every field below; held by the worker at each progress and by the service thread when
    // it reads or closes.
    std::mutex mutex;
    QObject* context = nullptr;  // null once the service no longer listens to this worker
    FileTransferProgress latest;
    // Invalid until the first post, so the first progress is posted at once.
    QElapsedTimer since_posted;

    FileTransferProgress latest_progress()
    {
        std::lock_guard lock(mutex);
        return latest;
    }

    bool listening()
    {
        std::lock_guard lock(mutex);
        return context != nullptr;
    }
    void close()
    {
        std::lock_guard lock(mutex);
        context = nullptr;
    }
};

FileTransferService::FileTransferService(QMainWindow* window, FileWriteBatch::Flush flush)
    : _window(window), _context(std::make_unique<QObject>()), _flush(flush)
{
    // Locations given through add_location are inserted in front of these three.
    _locations.push_back(std::make_shared<LocalDiskLocation>());
    _locations.push_back(std::make_shared<NodeFolderLocation>());
    _locations.push_back(std::make_shared<NodeBucketLocation>());
    // Without a window there is no progress bar; every later use checks _progress_bar first.
    if (window) {
        _progress_bar = new QProgressBar(window->statusBar());
        _progress_bar->setObjectName("transfer_progress");
        _progress_bar->setRange(0, PROGRESS_STEPS);
        _progress_bar->setMaximumWidth(340);
        _progress_bar->setTextVisible(true);
        window->statusBar()->addPermanentWidget(_progress_bar);
        _progress_bar->hide();
    }
}

FileTransferService::~FileTransferService()
{
    // The context goes before the bar: destroying it drops the calls still queued to it, so none
    // reaches the service afterwards.
    stop_within(QDeadlineTimer(STOP_WAIT));
    _context.reset();
    delete _progress_bar.data();
}

bool FileTransferService::stop_within(QDeadlineTimer deadline)
{
    // Counted before clearing, for the "not started" line.
    const auto waiting = _queue.size();
    _queue.clear();
    bool left = false;
    if (_running) {
        // Ends at the next chunk: the file being written is discarded, the ones before it stay.
        _running->stop = true;
        // True only if the body returned before the deadline.
        if (_running->wait(deadline)) {
            thread_order::acquire(_running.get());
            FileTransferOutcome outcome = _running->outcome;
            // A plan that had been accepted but whose copy never started is turned into a stopped
            // outcome that wrote nothing.
            if (_running->planned)
                outcome = _running->job->stop_before_copying();  // planned, its copy never started
            _running.reset();  // no progress is posted afterwards
            _print(describe(naming_the_bucket(outcome, _running_bucket)));
        } else {
            // Blocked where the stop cannot reach it: it ends with the process.
            _print(_left_line());
            // Later progress from the abandoned worker is stored but never posted to a context
            // about to be destroyed.
            _relay->close();
            // Ownership passes to ThreadManager; `left` tells the caller a worker is still
            // running.
            ThreadManager::leave_running(_running.release());
            left = true;
        }
        _relay.reset();
        if (_progress_bar)
            _progress_bar->hide();
    }
    if (waiting > 0)
        _print(QStringLiteral("Transfers not started: %1").arg(waiting));
    return left;
}

void FileTransferService::add_location(std::shared_ptr<const TransferLocation> location)
{
    // A null location is ignored.
    if (location)
        _locations.insert(_locations.begin(), std::move(location));
}

void FileTransferService::stop_soon()
{
    if (_running)
        _running->stop = true;
}

void FileTransferService::request(const std::shared_ptr<FileTransferDef>& file_transfer_def)
{
    if (!file_transfer_def)
        return;
    // The worker gets configurations of its own: the requester may keep and change its copies.
    FileTransferDef copy = *file_transfer_def;
    if (copy.source_conn_conf)
        copy.source_conn_conf = copy.source_conn_conf->clone();
    if (copy.target_conn_conf)
        copy.target_conn_conf = copy.target_conn_conf->clone();
    _queue.push_back(std::move(copy));
    // The queued message appears only when this request must wait; otherwise _start_next starts it
    // right away.
    if ((_running || _asking) && _window)
        _window->statusBar()->showMessage(QStringLiteral("Transfer queued: %1 waiting").arg(_queue.size()));
    _start_next();
}

bool FileTransferService::idle() const
{
    return !_running && !_asking && _queue.empty();
}

std::optional<QString> FileTransferService::activity() const
{
    if (!_running)
        return std::nullopt;
    // During a copy the counts come from _last_progress, the latest posted progress, which is
    // cleared at each start.
    QString text = QStringLiteral("A transfer to %1 is running").arg(FilePathUtil::printable(_running_target_name()));
    if (_running->step == FileTransferThread::Step::COPY)
        text += QStringLiteral(" (%1 of %2 files copied)").arg(_last_progress.files_done).arg(_last_progress.files_total);
    if (!_queue.empty())
        text += QStringLiteral("; %1 more waiting").arg(_queue.size());
    return text;
}

QProgressBar* FileTransferService::progress_bar() const
{
    return _progress_bar.data();
}

void FileTransferService::_start_next()
{
    if (_running || _asking || _queue.empty())
        return;
    // Requests start in the order they were made.
    FileTransferDef def = std::move(_queue.front());
    _queue.pop_front();
    const QString target = def.target_dir_path;
    const auto count = def.source_path_list.size();
    // Kept for messages after the job is gone, e.g. in _finished and _left_line.
    _running_target = target;
    _running_bucket = target_bucket(def);
    _last_progress = {};
    // Every request starts with its plan (copy = false).
    _start_step(std::make_shared<FileTransferJob>(std::move(def), _locations, _flush), false);

    if (_progress_bar) {
        _progress_bar->setValue(0);
        _progress_bar->setFormat("Preparing");
        _progress_bar->show();
    }
    if (_window)
        _window->statusBar()->showMessage(
            QStringLiteral("Copying %1 %2 to %3").arg(count).arg(count == 1 ? "item" : "items", FilePathUtil::printable(target)));
}

void FileTransferService::_start_step(std::shared_ptr<FileTransferJob> job, bool copy)
{
    // Every queued call targets this service-owned object, so it runs on the service's thread and
    // is dropped with it.
    QObject* context = _context.get();
    const auto step = copy ? FileTransferThread::Step::COPY : FileTransferThread::Step::PLAN;
    // Each step gets a relay of its own; calls posted by an earlier step hold their own relay.
    _relay = std::make_shared<ProgressRelay>();
    _relay->context = context;
    _running = std::make_unique<FileTransferThread>(
        std::move(job), step, [this, relay = _relay](const FileTransferProgress& progress) {
            // The context lives while the relay names it: the service closes the relay first.
            std::lock_guard lock(relay->mutex);
            relay->latest = progress;
            // The latest progress is always stored, so _left_line can report it even when it was
            // not posted; only posting is throttled.
            if (!relay->context ||
                (relay->since_posted.isValid() && relay->since_posted.elapsed() < PROGRESS_INTERVAL_MS))
                return;
            relay->since_posted.start();
            // The progress is captured by value and shown on the context's thread, only while the
            // relay still names a context.
            QMetaObject::invokeMethod(
                relay->context,
                [this, relay, progress] {
                    if (relay->listening())
                        _show_progress(progress);
                },
                Qt::QueuedConnection);
        });
    FileTransferThread* thread = _running.get();
    // Queued to the context: the thread is deleted in _finished, outside its own signal.
    QObject::connect(thread, &QThread::finished, context, [this, thread] { _finished(thread); }, Qt::QueuedConnection);
    // When launch fails no finished signal comes, so _finished is queued directly with the outcome
    // _not_started set.
    if (!thread->launch())  // refused by the system: its outcome says so
        QMetaObject::invokeMethod(context, [this, thread] { _finished(thread); }, Qt::QueuedConnection);
}

void FileTransferService::_show_progress(const FileTransferProgress& progress)
{
    if (!_running)
        return;
    _last_progress = progress;
    if (!_progress_bar)
        return;
    // Clamped so the bar never passes PROGRESS_STEPS; with no byte total it goes by files: 2 of 4
    // gives 500.
    const qint64 bytes_done = std::min(progress.bytes_done, progress.bytes_total);
    int value = 0;
    if (progress.bytes_total > 0)
        value = static_cast<int>(bytes_done * PROGRESS_STEPS / progress.bytes_total);
    else if (progress.files_total > 0)
        value = progress.files_done * PROGRESS_STEPS / progress.files_total;
    _progress_bar->setValue(value);
    _progress_bar->setFormat(QStringLiteral("%1 of %2 files, %3 of %4")
                                 .arg(progress.files_done)
                                 .arg(progress.files_total)
                                 .arg(FileTransferJob::format_size(bytes_done),
                                      FileTransferJob::format_size(progress.bytes_total)));
}

void FileTransferService::_finished(FileTransferThread* thread)
{
    // A thread stop_within already dealt with (and deleted) is only compared here, never
    // dereferenced.
    if (thread != _running.get())
        return;
    thread_order::acquire(thread);  // its body has returned (QThread::finished, queued)
    FileTransferOutcome outcome = thread->outcome;
    auto job = thread->job;
    // Only a plan that may go on leads to the question and the copy; a refused plan and any copy
    // are reported.
    const bool planned = thread->step == FileTransferThread::Step::PLAN && thread->planned;
    // The job survives the thread through the local shared_ptr, for the copy step or for cancel().
    _running.reset();
    _relay.reset();
    if (planned) {
        // Nothing is replaced unseen: the user answers before anything is written.
        const std::weak_ptr<bool> alive = _alive;
        // No other transfer starts while the question is open.
        _asking = true;
        // With nothing to replace the copy starts without a question.
        const bool accepted = job->files_to_replace().isEmpty() || _replace_accepted(*job);
        if (alive.expired())
            return;  // the service went while the question was open
        _asking = false;
        if (accepted) {
            _start_step(std::move(job), true);
            return;
        }
        // The user kept the files: the job ends with nothing written.
        outcome = job->cancel();
    }
    // The request's last copy goes before anything is shown: what it owned (a quick upload's
    // folder) is removed now, not once the user has read the result.
    job.reset();
    // Counted before the line is formed and the outcome reported.
    ++_ended_count;
    _last_ended = _ended_line(_running_target_name(), outcome);
    _report(naming_the_bucket(outcome, _running_bucket));
    if (on_transfer_finished)
        on_transfer_finished(outcome);
    // Starts the next waiting request, if any.
    _start_next();
}

bool FileTransferService::_replace_accepted(const FileTransferJob& job)
{
    const QStringList& files = job.files_to_replace();
    // Names are shown relative to the target: "/data/in/a/b.csv" under "/data/in" appears as
    // "a/b.csv".
    const QDir target(job.outcome().target_dir);
    const QString target_name = naming_the_bucket(job.outcome().target_dir, job.outcome(), _running_bucket);
    QStringList names;
    // At most five names: eight files show five names and "and 3 more".
    for (const QString& file : files.mid(0, REPLACED_NAMES_SHOWN))
        names << "  " + FilePathUtil::printable(target.relativeFilePath(file));
    if (files.size() > REPLACED_NAMES_SHOWN)
        names << QStringLiteral("  and %1 more").arg(files.size() - REPLACED_NAMES_SHOWN);
    const QString text = QStringLiteral("%1 %2 in %3 would be replaced:\n%4\n\nReplace %5?")
                             .arg(files.size())
                             .arg(files.size() == 1 ? "file" : "files", FilePathUtil::printable(target_name),
                                  names.join('\n'),
                                  files.size() == 1 ? "it" : "them");
    // Cancel is the default, so dismissing the question replaces nothing.
    return MsgBox(_window.data()).choose(text, "Replace files?", {REPLACE, CANCEL}, CANCEL) == REPLACE;
}

QString FileTransferService::describe(const FileTransferOutcome& outcome)
{
    QString line;
    // Checked in this order; only a failure carries its details and what was copied before it.
    if (outcome.success)
        line = "Transfer finished: " + outcome.message;
    else if (outcome.cancelled)
        line = "Transfer cancelled: " + outcome.message;
    else if (outcome.stopped)
        line = "Transfer stopped: " + outcome.message;
    else
        line = "Transfer failed: " + outcome.message + (outcome.details ? " (" + *outcome.details + ")" : QString()) +
               (outcome.copied_before_failure ? "; " + *outcome.copied_before_failure : QString());
    // Names may hold control characters: written out, they cannot split the line or act on a terminal.
    return FilePathUtil::printable(line);
}

void FileTransferService::_report(const FileTransferOutcome& outcome)
{
    if (_progress_bar)
        _progress_bar->hide();
    const QString line = describe(outcome);
    if (_window)
        _window->statusBar()->showMessage(line);
    _print(line);
    // A failure gets an error box; any other outcome gets one only when files were not copied,
    // listing them.
    if (!outcome.success && !outcome.cancelled && !outcome.stopped) {
        QString text = FilePathUtil::printable(outcome.message);
        if (outcome.copied_before_failure)
            text += "\n\n" + FilePathUtil::printable(*outcome.copied_before_failure) + ".";
        std::optional<QString> details;
        if (outcome.details)
            details = FilePathUtil::printable(*outcome.details);
        MsgBox(_window.data()).error(text, {.details = details, .title = QString("Transfer failed")});
    } else if (!outcome.files_not_copied.isEmpty()) {
        // Every file the user asked for and did not get is named, one a line.
        QStringList files;
        for (const QString& file : outcome.files_not_copied)
            files << FilePathUtil::printable(file);
        MsgBox(_window.data()).error(FilePathUtil::printable(outcome.message),
                                     {.details = files.join('\n'), .title = QString("Files not copied")});
    }
}

QString FileTransferService::_left_line() const
{
    const QString target = FilePathUtil::printable(_running_target_name());
    // Stuck while planning: the copy had not begun, so nothing was written.
    if (_running->step == FileTransferThread::Step::PLAN)
        return "Transfer stopped: nothing was copied to " + target +
               "; the transfer stopped answering while it was planned and was left unfinished";
    // As far as the worker got, also what it did since it last posted its progress.
    const FileTransferProgress progress = _relay->latest_progress();
    return QStringLiteral("Transfer stopped: %1 of %2 files written to %3 when the transfer stopped answering; it was "
                          "left unfinished, and the files it had not put in place stay there as hidden %4*%5 files")
        .arg(progress.files_done)
        .arg(progress.files_total)
        .arg(target, FileWriteBatch::TEMPORARY_PREFIX, FileWriteBatch::TEMPORARY_SUFFIX);
}

QString FileTransferService::_running_target_name() const
{
    // Trimmed as in naming_the_bucket, so the two name the same target alike.
    if (!_running_bucket)
        return _running_target;
    QString key = _running_target;
    while (key.startsWith('/'))
        key.remove(0, 1);
    while (key.endsWith('/'))
        key.chop(1);
    return "s3://" + *_running_bucket + (key.isEmpty() ? QString() : '/' + key);
}

QString FileTransferService::_ended_line(const QString& target, const FileTransferOutcome& outcome)
{
    const QString state = outcome.success     ? QStringLiteral("finished")
                          : outcome.cancelled ? QStringLiteral("was cancelled")
                          : outcome.stopped   ? QStringLiteral("was stopped")
                                              : QStringLiteral("failed");
    const NumberFormatUtil numbers;
    // "nothing copied" only when no file was planned and none copied; 0 of 3 still reads "0 of 3
    // files copied".
    QString counts = outcome.files_total == 0 && outcome.files_copied == 0
                         ? QStringLiteral("nothing copied")
                         : QStringLiteral("%1 of %2 files copied")
                               .arg(numbers.format_int(outcome.files_copied), numbers.format_int(outcome.files_total));
    if (outcome.files_skipped > 0)
        counts += QStringLiteral(", %1 unchanged left alone").arg(numbers.format_int(outcome.files_skipped));
    return QStringLiteral("A transfer to %1 %2 (%3)").arg(FilePathUtil::printable(target), state, counts);
}

void FileTransferService::_print(const QString& line)
{
    // Flushed at once so each line appears as it happens, also when stdout is a pipe or a file.
    std::fputs((line + "\n").toUtf8().constData(), stdout);
    std::fflush(stdout);
}
