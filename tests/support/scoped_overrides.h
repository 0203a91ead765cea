#pragma once
// Scoped replacements of platform facts for tests; each restores the real value when destroyed.

#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/toolbox.h"

#include <QString>
#include <QTemporaryDir>

class ScopedHome {
public:
    explicit ScopedHome(const QString& path) { korvanecore::OSHelper::override_user_home(path); }
    ~ScopedHome() { korvanecore::OSHelper::override_user_home(std::nullopt); }
};

class ScopedWindows {
public:
    explicit ScopedWindows(bool is_windows = true) { korvanecore::OSHelper::override_is_windows(is_windows); }
    ~ScopedWindows() { korvanecore::OSHelper::override_is_windows(std::nullopt); }
};

class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const QString& path) { korvanecore::CoreDef::set_temp_folder(path); }
    ~ScopedTempFolder() { korvanecore::CoreDef::set_temp_folder(std::nullopt); }
};

class ScopedCoreDebug {
public:
    explicit ScopedCoreDebug(bool debug) : _old(korvanecore::CoreDef::DEBUG) { korvanecore::CoreDef::DEBUG = debug; }
    ~ScopedCoreDebug() { korvanecore::CoreDef::DEBUG = _old; }

private:
    bool _old;
};
