#pragma once
// Worker thread of quick upload: writes one table as a CSV file, off the user-interface thread.

#include "host_interfaces/common_widgets.h"
#include "host_interfaces/korvanecore/transfer_hub.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class DataFrame;

// The table and the folder it is written into are held until the thread goes, so neither
// can vanish under the write; the file is made in the folder's descriptor, never by its path.
// Nothing else is touched from `_run()`.
//
// Every such thread is known, by its hub, from its making until it goes, so that quitting can
// name the uploads being written and drop them (being_written(), drop_all(): user-interface
// thread).
class QuickUploadCsvThread : public KRVThread {
public:
    QuickUploadCsvThread(AppState* runtime_hub, std::shared_ptr<const DataFrame> df,
                         std::shared_ptr<const korvanecore::TransferFolder> upload_dir, QString csv_name,
                         QString upload_name);
    ~QuickUploadCsvThread() override;

    const std::shared_ptr<const DataFrame> df;
    const std::shared_ptr<const korvanecore::TransferFolder> upload_dir;
    const QString csv_name;     // the file's name in the folder
    const QString csv_path;     // the file's path, for the request and messages
    const QString upload_name;  // what is uploaded: the worksheet's name
    // Why the file could not be written; absent once it is complete. Read after the body.
    std::optional<QString> failure = QStringLiteral("the file was not written");

    // One upload being written.
    struct Writing {
        quint64 id;  // unique in the process
        QString upload_name;
    };
    // The uploads whose CSV files `runtime_hub`'s threads are writing (not dropped), in the order
    // they began.
    static std::vector<Writing> being_written(const AppState* runtime_hub);
    // Drops all of them: each write stops at its next block, its completion requests nothing, and
    // its folder goes with its thread. Returns what was dropped.
    static std::vector<Writing> drop_all(const AppState* runtime_hub);
    // Set by drop_all(); the completion then does nothing. Any thread.
    bool dropped() const { return _dropped.load(); }

protected:
    void _run() override;
    void _not_started() override;  // failure: out of memory

private:
    const quint64 _id;
    std::atomic<bool> _dropped = false;
};
