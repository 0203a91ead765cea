/*
 * Swaps TMPDIR for the system temporary folder only when XDG_RUNTIME_DIR is empty and Qt's
 * temporary path is empty or the root.
 */
#include "app/qt_runtime_folder_guard.h"

#include "host_interfaces/korvanecore/basics.h"

#include <QDir>
#include <QFile>

QtRuntimeFolderGuard::QtRuntimeFolderGuard()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    const QString qt_temp = QDir::tempPath();  // empty for a TMPDIR that names no folder
    if (!qt_temp.isEmpty() && !QDir(qt_temp).isRoot())
        return;
    if (qEnvironmentVariableIsSet("TMPDIR"))
        _user_tmpdir = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(korvanecore::CoreDef::system_temp_folder()));
    _replaced = true;
}

QtRuntimeFolderGuard::~QtRuntimeFolderGuard()
{
    if (!_replaced)
        return;
    // A TMPDIR that was set, even to an empty value, is written back; an unset one is removed
    // again.
    if (_user_tmpdir)
        qputenv("TMPDIR", *_user_tmpdir);
    else
        qunsetenv("TMPDIR");
}
