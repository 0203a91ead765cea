#pragma once
// Worker thread of quick upload: writes one table as a CSV file, off the user-interface thread.

#include "host_interfaces/common_widgets.h"

#include <QString>

#include <memory>
#include <optional>

class DataFrame;
class QTemporaryDir;

// The table and the folder it is written into are held until the thread goes, so neither
// can vanish under the write. Nothing else is touched from `_run()`.
class QuickUploadCsvThread : public KRVThread {
public:
    QuickUploadCsvThread(AppState* runtime_hub, std::shared_ptr<const DataFrame> df,
                         std::shared_ptr<const QTemporaryDir> upload_dir, QString csv_path);

    const std::shared_ptr<const DataFrame> df;
    const std::shared_ptr<const QTemporaryDir> upload_dir;
    const QString csv_path;
    // Why the file could not be written; absent once it is complete. Read after the body.
    std::optional<QString> failure = QStringLiteral("the file was not written");

protected:
    void _run() override;
};
