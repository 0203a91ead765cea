/*
 * Uploads a worksheet's table to the current cloud node, or offers to launch a node when none is
 * ready. The table comes from the worksheet for a local-file connection and from the connection
 * itself for an in-memory one; any other kind throws. The table is written as a CSV in a fresh
 * temporary folder on a worker thread. Once written, a file transfer to the node is requested that
 * carries that folder and starts at once, closing the tab and opening a new worksheet tab after
 * the upload.
 */
#include "fast_send/cloud_node_quick_upload.h"

#include "fast_send/quick_upload_csv_thread.h"
#include "fast_send/quick_upload_folders.h"

#include "frame/data_frame.h"
#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/toolbox.h"
#include "host_interfaces/korvanecore/transfer_hub.h"
#include "host_interfaces/prompts.h"
#include "host_interfaces/runtime_hub.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <stdexcept>

using korvanecore::ConnConf;
using korvanecore::CoreDef;
using korvanecore::FilePathUtil;
using korvanecore::FileTransferDef;
using korvanecore::InMemoryConnConf;
using korvanecore::LocalFileConnConf;
using korvanecore::NodeFileConnConf;

namespace {

// The longest file name most file systems take, in bytes.
constexpr int MAX_FILE_NAME_BYTES = 255;

// Path separators and control characters (below 0x20, and 0x7f) are replaced; any other character,
// ':' and '*' included, is kept.
bool refused_in_file_name(QChar c)
{
    return c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7f;
}

}  // namespace

CloudNodeQuickUpload::CloudNodeQuickUpload(AppState* runtime_hub, std::shared_ptr<ConnConf> conn_conf,
                                           korvanecore::WorksheetManager& wsm, MsgBox& prompts)
    : runtime_hub(runtime_hub), conn_conf(std::move(conn_conf)), wsm(wsm), prompts(prompts)
{
}

void CloudNodeQuickUpload::ask_for_cloud_node()
{
    // Without a ready node nothing is written; a Yes only asks for a new node, and the upload must
    // then be started again.
    if (!runtime_hub->current_ready_node()) {
        const auto answer = prompts.question("For this operation you need a cloud node\n\nWould you like to launch new cloud node?",
                                             "Cloud node needed", MsgBox::Yes | MsgBox::No, MsgBox::Yes);
        if (answer == MsgBox::Yes)
            runtime_hub->signals.on_create_new_node();
        return;
    }

    std::shared_ptr<DataFrame> df;
    if (std::dynamic_pointer_cast<LocalFileConnConf>(conn_conf))
        df = wsm.ws ? wsm.ws->df : nullptr;
    else if (auto in_memory = std::dynamic_pointer_cast<InMemoryConnConf>(conn_conf))
        df = in_memory->df;
    else
        throw std::logic_error(
            ("Unsupported conn_conf " + (conn_conf ? conn_conf->class_name() : QStringLiteral("None"))).toStdString());
    // A missing table is a runtime error, unlike the logic error for an unsupported connection
    // kind.
    if (!df)
        throw std::runtime_error(("The worksheet " + wsm.tab_name + " has no table to upload").toStdString());

    // A folder of its own: a later upload of the same name never replaces this file while
    // its transfer may still be waiting. It is removed when the request's last copy goes (here,
    // when the CSV file cannot be written).
    QString error;
    // TEMP_FOLDER fills error when it gives no folder; the same string is then reused for the
    // folder-making error.
    const auto temp_folder = CoreDef::TEMP_FOLDER(&error);
    if (!temp_folder)
        throw std::runtime_error(error.toStdString());
    auto upload_dir = QuickUploadFolders::make(*temp_folder, error);
    if (!upload_dir)
        throw std::runtime_error(
            QStringLiteral("Cannot make a folder for the upload in %1: %2").arg(*temp_folder, error).toStdString());
    // The file name comes from the tab name; for example, the tab "Q1/Q2" becomes "Q1_Q2.csv".
    const QString csv_name = csv_file_name(wsm.tab_name);
    const QString status = writing_status(csv_name, df->row_count());
    runtime_hub->signals.on_show_status_bar(status);
    auto* thread = new QuickUploadCsvThread(runtime_hub, df, std::move(upload_dir), csv_name, wsm.tab_name);
    // The completion captures the hub, tab name and status by value, and the window as a QPointer,
    // not this object. It therefore works even if this object is gone, and a window closed in the
    // meantime leaves the pointer null.
    runtime_hub->thread_manager->start_dynamic_thread<QuickUploadCsvThread>(
        thread, [hub = runtime_hub, tab_name = wsm.tab_name, window = QPointer<QWidget>(prompts.parent_widget()),
                 status](QuickUploadCsvThread* written) {
            // Withdrawn first, so the status goes whether the write was dropped, failed or
            // succeeded.
            hub->signals.on_withdraw_status_bar(status);
            // Dropped at quit: nothing follows, and the folder goes with the thread.
            if (written->dropped())
                return;
            if (written->failure) {
                // The folder goes with the thread.
                const QString text = "Quick upload of " + tab_name + " failed";
                written->logger.error(text + ": " + *written->failure);
                MsgBox(window.data()).error(text + ":\n" + *written->failure);
                return;
            }
            const QString& csv_path = written->csv_path;
            const QStringList source_path_list{csv_path};
            const QString source_path_to_cut = QFileInfo(csv_path).path();
            const QString target_folder = TARGET_FOLDER;
            // The static overload is used because the completion holds no CloudNodeQuickUpload;
            // the upload folder travels with the request.
            _file_transfer_request(hub, std::make_shared<LocalFileConnConf>(csv_path),
                                   std::make_shared<NodeFileConnConf>(target_folder), source_path_list, target_folder,
                                   {.source_path_to_cut = source_path_to_cut,
                                    .auto_start_transfer = true,
                                    .close_tab_after_upload = true,
                                    .open_new_ws_tab_after_upload = true,
                                    .temporary_folder = written->upload_dir});
        });
}

QString CloudNodeQuickUpload::writing_status(const QString& file_name, qint64 rows)
{
    // Rows are grouped the English way: 1234567 gives "1,234,567 rows" and 1 gives "1 row". The
    // name is made printable first.
    return QStringLiteral("Quick upload: writing %1 (%2 %3)\u2026")
        .arg(FilePathUtil::printable(file_name), QLocale(QLocale::English).toString(rows),
             rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
}

void CloudNodeQuickUpload::_file_transfer_request(std::shared_ptr<ConnConf> source_conn_conf,
                                                  std::shared_ptr<ConnConf> target_conn_conf,
                                                  QStringList source_path_list, QString target_dir_path,
                                                  TransferOptions options)
{
    // This overload only supplies this object's hub.
    _file_transfer_request(runtime_hub, std::move(source_conn_conf), std::move(target_conn_conf),
                           std::move(source_path_list), std::move(target_dir_path), std::move(options));
}

void CloudNodeQuickUpload::_file_transfer_request(AppState* runtime_hub, std::shared_ptr<ConnConf> source_conn_conf,
                                                  std::shared_ptr<ConnConf> target_conn_conf,
                                                  QStringList source_path_list, QString target_dir_path,
                                                  TransferOptions options)
{
    // The target node is read when the request is made, after the write; the source is a local
    // file, so it has no node.
    auto file_transfer_def = std::make_shared<FileTransferDef>(FileTransferDef{
        .source_conn_conf = std::move(source_conn_conf),
        .source_node = nullptr,
        .target_conn_conf = std::move(target_conn_conf),
        .target_node = runtime_hub->current_ready_node(),
        .source_path_list = std::move(source_path_list),
        .target_dir_path = std::move(target_dir_path),
        .source_path_to_cut = std::move(options.source_path_to_cut),
        .skip_unmodified_files = false,
        .auto_start_transfer = options.auto_start_transfer,
        .close_tab_after_upload = options.close_tab_after_upload,
        .open_new_ws_tab_after_upload = options.open_new_ws_tab_after_upload,
        .temporary_folder = std::move(options.temporary_folder),
    });
    runtime_hub->signals.on_file_transfer_request(file_transfer_def);
}

QString CloudNodeQuickUpload::csv_file_name(const QString& tab_name)
{
    QString name = tab_name;
    for (QChar& c : name)
        if (refused_in_file_name(c))
            c = '_';
    // An empty name, ".", or ".." is not a usable file name, so the fallback replaces it. A name
    // made only of refused characters becomes underscores, not the fallback.
    if (name.isEmpty() || name == "." || name == "..")
        name = FALLBACK_NAME;
    const QString suffix = ".csv";
    // Shorten by whole characters (never half a surrogate pair) until the name fits.
    while ((name + suffix).toUtf8().size() > MAX_FILE_NAME_BYTES) {
        // Example: a 300-character ASCII name shortens to 251 characters, so with ".csv" it is 255
        // bytes; a three-byte UTF-8 character counts as three.
        name.chop(1);
        // If the chop removed a low surrogate, the high surrogate left at the end has lost its
        // pair and goes too.
        if (!name.isEmpty() && name.at(name.size() - 1).isHighSurrogate())
            name.chop(1);
    }
    return name + suffix;
}
