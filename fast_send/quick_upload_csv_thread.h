#pragma once
// Worker thread of quick upload: writes one table as a CSV file, off the user-interface thread.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/transfer_hub.h"

#include <QString>

#include <memory>
#include <optional>

class DataFrame;

// The table and the folder it is written into are held until the thread goes, so neither
// can vanish under the write; the file is made in the folder's descriptor, never by its path.
// Nothing else is touched from `_run()`.
class QuickUploadCsvThread : public KRVThread {
public:
    QuickUploadCsvThread(AppState* runtime_hub, std::shared_ptr<const DataFrame> df,
                         std::shared_ptr<const korvanecore::TransferFolder> upload_dir, QString csv_name);

    const std::shared_ptr<const DataFrame> df;
    const std::shared_ptr<const korvanecore::TransferFolder> upload_dir;
    const QString csv_name;  // the file's name in the folder
    const QString csv_path;  // the file's path, for the request and messages
    // Why the file could not be written; absent once it is complete. Read after the body.
    std::optional<QString> failure = QStringLiteral("the file was not written");

protected:
    void _run() override;
    void _not_started() override;  // failure: out of memory
};
