#pragma once
// The folders quick upload writes its CSV files in, under the application's temporary folder:
// each is named "quick_upload-" and a random part, and is held (an exclusive lock on the folder)
// by the process that made it for as long as the folder exists. A folder nobody holds was left
// by a run that ended without removing it (killed, a power loss): sweep() removes those, and
// never the folder of an application that runs meanwhile.
//
// Thread contract: any thread.

#include <QString>

#include <memory>

class QTemporaryDir;

class QuickUploadFolders {
public:
    static inline const QString PREFIX = QStringLiteral("quick_upload-");

    // A new folder in `temp_folder`, held until the returned object goes (it removes the folder
    // then); not valid (see QTemporaryDir::errorString) when none could be made.
    static std::shared_ptr<const QTemporaryDir> make(const QString& temp_folder);

    // Removes the quick-upload folders in `temp_folder` that no process holds. Returns how many
    // went.
    static int sweep(const QString& temp_folder);

    // Removes `temp_folder` itself when nothing is left in it (at quit).
    static void remove_if_empty(const QString& temp_folder);
};
