#include "fast_send/quick_upload_csv_thread.h"

#include "frame/data_frame.h"
#include "frame/out_of_memory.h"

#include <QFile>

#include <cerrno>
#include <exception>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

QuickUploadCsvThread::QuickUploadCsvThread(AppState* runtime_hub, std::shared_ptr<const DataFrame> df,
                                           std::shared_ptr<const korvanecore::TransferFolder> upload_dir,
                                           QString csv_name)
    : KRVThread({.runtime_hub = runtime_hub}),
      df(std::move(df)),
      upload_dir(std::move(upload_dir)),
      csv_name(std::move(csv_name)),
      csv_path(this->upload_dir->path() + '/' + this->csv_name)
{
}

void QuickUploadCsvThread::_run()
{
    const auto cannot_write = [this](int code) {
        return QStringLiteral("Cannot write CSV file '%1': %2")
            .arg(csv_path, QString::fromStdString(std::error_code(code, std::generic_category()).message()));
    };
    try {
        const QByteArray bytes = df->to_csv_bytes();
        // A new file in the held folder, made there: nothing that stands under the name is used.
        const int fd = ::openat(upload_dir->descriptor(), QFile::encodeName(csv_name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            failure = cannot_write(errno);
            return;
        }
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t part = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (part < 0 && errno == EINTR)
                continue;
            if (part < 0) {
                failure = cannot_write(errno);
                ::close(fd);
                return;
            }
            done += part;
        }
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
    failure = out_of_memory::to_start("writing " + csv_path);
}
