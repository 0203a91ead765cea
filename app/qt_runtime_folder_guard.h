#pragma once
// Keeps Qt's start-up from making a folder at the root of the file system. With XDG_RUNTIME_DIR
// unset, Qt makes its runtime folder ("runtime-USER") in its temporary path while the
// application object is built; a TMPDIR that names no folder makes that path empty, so the
// folder would be made at the root. While a guard lives, such a TMPDIR is replaced by the
// system's temporary folder (CoreDef::system_temp_folder()), where Qt puts that folder when
// TMPDIR is unset; the guard puts the user's TMPDIR back when it goes, so the application's own
// temporary folder and the scripts it runs see what the user set.
//
// User-interface thread, before QApplication is built and while it is; not thread-safe (it
// changes the process environment).

#include <QByteArray>

#include <optional>

class QtRuntimeFolderGuard {
public:
    QtRuntimeFolderGuard();
    ~QtRuntimeFolderGuard();
    QtRuntimeFolderGuard(const QtRuntimeFolderGuard&) = delete;
    QtRuntimeFolderGuard& operator=(const QtRuntimeFolderGuard&) = delete;

private:
    bool _replaced = false;
    std::optional<QByteArray> _user_tmpdir;  // absent: TMPDIR was unset
};
