/*
 * Builds the start configuration from the environment and applies it: run() reads the user
 * settings file into user_settings_glbl(), sets the organisation folder as OrgConf's default, then
 * runs AppConfigCenter. Each step catches its own exception and clears the result flag, so a
 * failed settings read still lets the configuration centre run.
 */
#include "app/start_configuration.h"

#include "host_interfaces/korvanecore/machine_conf.h"
#include "host_interfaces/korvanecore/settings_source.h"
#include "host_interfaces/user_settings.h"
#include "settings_hub/app_config_center.h"

#include <QStringList>

using korvanecore::OrgConf;

StartConfiguration StartConfiguration::from_environment()
{
    // An empty value counts as unset, so the folder stays absent.
    const QString folder = qEnvironmentVariable(ORG_CONFIG_VARIABLE);
    return {.org_config_folder = folder.isEmpty() ? std::nullopt : std::optional<QString>(folder),
            .user_settings_file = UserSettings::default_file_path()};
}

bool StartConfiguration::run() const
{
    const korvanecore::Logger logger = korvanecore::log_manager_glbl.get_logger("app");
    UserSettings& settings = user_settings_glbl();
    bool ok = true;
    try {
        if (settings.load_file(user_settings_file))
            logger.debug("User settings read from " + user_settings_file);
        else
            logger.debug("No user settings file at " + user_settings_file);
    } catch (const std::exception&) {
        logger.error("The user settings were not read", true);
        ok = false;
    }

    // Set even when the settings read failed or the folder is absent.
    OrgConf::set_default_folder(org_config_folder);
    try {
        AppConfigCenter().configure();
    } catch (const std::exception&) {
        logger.error("The configuration centre did not finish", true);
        ok = false;
    }

    // Keys only: values may hold credentials.
    QStringList keys;
    // Logs section/key pairs: a key "token" in section "cloud" shows as cloud/token.
    for (const QString& section : settings.config.sections())
        for (const QString& key : settings.config.keys(section))
            keys << section + "/" + key;
    logger.debug("Application settings: " + (keys.isEmpty() ? QStringLiteral("none") : keys.join(", ")));
    return ok;
}
