#pragma once
// A request to copy files between two sources, handed to the application's transfer manager.

#include "host_interfaces/korvanecore/rpc_base.h"
#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace korvanecore {

// A folder made for one request alone (quick upload writes its file there), held open while it
// lives: a transfer reaches the request's files through descriptor(), never by path() again.
// Thread contract: both may be called from any thread.
class TransferFolder {
public:
    virtual ~TransferFolder() = default;
    // Names the folder in the request's paths and in messages.
    virtual QString path() const = 0;
    // The folder, open for as long as this object lives.
    virtual int descriptor() const = 0;
};

struct FileTransferDef {
    std::shared_ptr<ConnConf> source_conn_conf;
    std::shared_ptr<CloudNode> source_node;
    std::shared_ptr<ConnConf> target_conn_conf;
    std::shared_ptr<CloudNode> target_node;
    QStringList source_path_list;
    QString target_dir_path;
    std::optional<QString> source_path_to_cut;
    bool skip_unmodified_files = false;
    std::optional<bool> auto_start_transfer;
    std::optional<bool> close_tab_after_upload;
    std::optional<bool> open_new_ws_tab_after_upload;
    // A folder made for this request alone (quick upload writes its file there): removed with
    // what it holds once the last copy of the request is gone, that is once its transfer has
    // ended, whatever the end, or the application has quit.
    std::shared_ptr<const TransferFolder> temporary_folder;
};

}  // namespace korvanecore
