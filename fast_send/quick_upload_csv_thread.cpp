#include "fast_send/quick_upload_csv_thread.h"

#include "frame/data_frame.h"

#include <QTemporaryDir>

#include <exception>

QuickUploadCsvThread::QuickUploadCsvThread(AppState* runtime_hub, std::shared_ptr<const DataFrame> df,
                                           std::shared_ptr<const QTemporaryDir> upload_dir, QString csv_path)
    : KRVThread({.runtime_hub = runtime_hub}),
      df(std::move(df)),
      upload_dir(std::move(upload_dir)),
      csv_path(std::move(csv_path))
{
}

void QuickUploadCsvThread::_run()
{
    try {
        df->to_csv_file(csv_path);
        failure.reset();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
}
