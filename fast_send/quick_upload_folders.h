#pragma once
// The folders quick upload writes its CSV files in, in this user's own temporary folder
// (UserTempFolder): each is named "quick_upload-" and a random part, made 0700 in that folder's
// descriptor, and held (an exclusive lock on the folder) by the process that made it for as long
// as the folder exists; what is written in it is written through its descriptor. A folder nobody
// holds was left by a run that ended without removing it (killed, a power loss): sweep() removes
// those, and never the folder of an application that runs meanwhile.
//
// Thread contract: any thread.

#include "host_interfaces/korvanecore/transfer_hub.h"

#include <QString>

#include <memory>

class QuickUploadFolders {
public:
    static inline const QString PREFIX = QStringLiteral("quick_upload-");

    // A new folder in the user's folder for `temp_folder`, held until the returned object goes
    // (it removes the folder and what it holds then, through its descriptor); null with `error`
    // set when none could be made.
    static std::shared_ptr<const korvanecore::TransferFolder> make(const QString& temp_folder, QString& error);

    // Removes the quick-upload folders that no process holds, in the user's folder for
    // `temp_folder` and in the private folders that earlier runs made beside it (those go too
    // when nothing else is in them). Returns how many quick-upload folders went.
    static int sweep(const QString& temp_folder);

    // At quit: removes the user's folder for `temp_folder` when nothing is left in it and no
    // other running application uses it.
    static void remove_if_empty(const QString& temp_folder);
};
