#pragma once
// Quick upload: sends one table of the application to the ready cloud node's uploads folder.
// It writes the table as a CSV file in a new folder of its own in the user's temporary folder
// (QuickUploadFolders: private to the user, written through its descriptor) and
// hands one file-transfer request to the application, which owns the folder from then on (it
// goes with the request's last copy: once the transfer has ended, or at quit); with no ready
// node it offers to launch one instead.
//
// Thread contract: called on the user-interface thread. The CSV file is written on a worker
// thread of the hub's thread manager (a table of millions of rows takes seconds), with a status
// line saying so from the start; the request follows on the user-interface thread once the
// file is complete, unless the upload was dropped meanwhile (QuickUploadCsvThread::drop_all(),
// at quit). Failures found before the write (an unsupported configuration, an
// unwritable temporary folder, a worksheet without a table) are thrown to the caller, which
// catches them when it is a Qt slot; a failed write is logged and shown in an error box, and no
// request follows.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/sheet_hub.h"
#include "host_interfaces/korvanecore/transfer_hub.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class AppState;
class MsgBox;

class CloudNodeQuickUpload {
public:
    // The folder on the node that receives the uploads.
    static inline const QString TARGET_FOLDER = QStringLiteral("/home/ubuntu/uploads");
    // The file name of a tab whose name cannot name a file.
    static inline const QString FALLBACK_NAME = QStringLiteral("worksheet");

    // All four belong to the caller, who keeps them alive while the quick upload is used.
    CloudNodeQuickUpload(AppState* runtime_hub, std::shared_ptr<korvanecore::ConnConf> conn_conf,
                         korvanecore::WorksheetManager& wsm, MsgBox& prompts);

    AppState* const runtime_hub;
    const std::shared_ptr<korvanecore::ConnConf> conn_conf;
    korvanecore::WorksheetManager& wsm;
    MsgBox& prompts;

    // Asks to launch a node when none is ready (and then returns); otherwise starts writing the
    // CSV file and returns: the transfer to TARGET_FOLDER on the node ready then is requested
    // once the file is written. The quick upload object itself need not outlive the call.
    void ask_for_cloud_node();

    // The optional fields of a transfer request; absent ones stay absent in the request.
    struct TransferOptions {
        std::optional<QString> source_path_to_cut;
        std::optional<bool> auto_start_transfer;
        std::optional<bool> close_tab_after_upload;
        std::optional<bool> open_new_ws_tab_after_upload;
        std::shared_ptr<const korvanecore::TransferFolder> temporary_folder;
    };
    // Builds one FileTransferDef (no source node, the ready node as target, unmodified files
    // not skipped) and hands it to the hub's on_file_transfer_request.
    void _file_transfer_request(std::shared_ptr<korvanecore::ConnConf> source_conn_conf,
                                std::shared_ptr<korvanecore::ConnConf> target_conn_conf,
                                QStringList source_path_list, QString target_dir_path,
                                TransferOptions options = {});
    // The same for any caller that holds the hub (the completion of the write outlives us).
    static void _file_transfer_request(AppState* runtime_hub, std::shared_ptr<korvanecore::ConnConf> source_conn_conf,
                                       std::shared_ptr<korvanecore::ConnConf> target_conn_conf,
                                       QStringList source_path_list, QString target_dir_path, TransferOptions options);

    // The status line shown while the CSV file of `file_name` is written.
    static QString writing_status(const QString& file_name, qint64 rows);

    // The CSV file name of a tab: path separators and control characters become "_", an empty
    // name, "." or ".." becomes FALLBACK_NAME, and the name is shortened to fit a file name.
    static QString csv_file_name(const QString& tab_name);
};
