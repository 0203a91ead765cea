#pragma once
// What the application configures at start: the user's settings file, then the configuration
// centre with the organisation's configuration folder. Everything it read and applied goes to
// the debug log; a failure is logged at error level and start-up goes on.

#include <QString>

#include <optional>

struct StartConfiguration {
    // The environment variable naming the organisation's configuration folder.
    static inline const char* ORG_CONFIG_VARIABLE = "SCOUT_ORG_CONFIG_DIR";

    std::optional<QString> org_config_folder;  // absent: no organisation configuration
    QString user_settings_file;

    // The folder from ORG_CONFIG_VARIABLE (unset or empty: none) and the user's settings file.
    static StartConfiguration from_environment();

    // Loads the user's settings into user_settings_glbl(), then runs AppConfigCenter on the
    // organisation folder. True when both went through.
    bool run() const;
};
