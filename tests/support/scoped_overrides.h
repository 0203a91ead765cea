/*
 * Each class sets one platform fact on construction and undoes it on destruction. The home folder,
 * Windows flag and temp folders go through override setters and are reset with nullopt, which
 * returns them to the real value rather than to an earlier override. Nesting two objects of one of
 * these classes therefore clears the outer one's override when the inner one ends. The environment
 * variable and the debug flag save their prior value and restore it instead.
 */
#pragma once
// Scoped replacements of platform facts for tests; each restores the real value when destroyed.

#include "host_interfaces/korvanecore/basics.h"
#include "host_interfaces/korvanecore/toolbox.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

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

class ScopedSystemTempFolder {
public:
    explicit ScopedSystemTempFolder(const QString& path) { korvanecore::CoreDef::set_system_temp_folder(path); }
    ~ScopedSystemTempFolder() { korvanecore::CoreDef::set_system_temp_folder(std::nullopt); }
};

// An environment variable set (or, given no value, unset) for the life of the object.
class ScopedEnvironmentVariable {
public:
    // Whether the variable is set is checked separately from its value, so a variable set to an
    // empty string is restored as set, not removed.
    ScopedEnvironmentVariable(const char* name, const std::optional<QByteArray>& value)
        : _name(name), _saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    // A variable that was unset before construction is unset again here.
    ~ScopedEnvironmentVariable() { set(_saved); }
    // Copying is deleted because two copies would each restore the saved value.
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void set(const std::optional<QByteArray>& value) const
    {
        if (value)
            qputenv(_name, *value);
        else
            qunsetenv(_name);
    }

    // Only the pointer is kept, so the name passed in must outlive the object; a string literal
    // does.
    const char* const _name;
    const std::optional<QByteArray> _saved;
};

class ScopedCoreDebug {
public:
    // The previous DEBUG value is saved, so nested objects restore in the right order.
    explicit ScopedCoreDebug(bool debug) : _old(korvanecore::CoreDef::DEBUG) { korvanecore::CoreDef::DEBUG = debug; }
    ~ScopedCoreDebug() { korvanecore::CoreDef::DEBUG = _old; }

private:
    bool _old;
};
