/*
 * Configures the application in four fixed steps: the organisation config, the core config,
 * merging the organisation's application texts into the application settings, and filling in a
 * missing cloud instance-profile name. The last step asserts a core configuration, so it must
 * follow the others.
 */
#include "settings_hub/app_config_center.h"

#include "host_interfaces/korvanecore/basics.h"

using korvanecore::CloudInstanceSettings;
using korvanecore::ConfType;
using korvanecore::KRVEnvironment;
using korvanecore::UserManager;

AppConfigCenter::AppConfigCenter() : AppConfigCenter(Args{.app_conf = &user_settings_glbl()}) {}

AppConfigCenter::AppConfigCenter(Args args)
    : ConfigCenter(std::move(args.base)),
      _app_conf(args.app_conf),
      _user_mgr(args.user_mgr ? std::move(args.user_mgr) : std::make_shared<UserManager>())
{
}

KRVEnvironment AppConfigCenter::_environment() const
{
    return KRVEnvironment::APP;
}

void AppConfigCenter::configure()
{
    _configure_org_config();
    _apply_core_config();
    _apply_org_config_to_app_config();
    _configure_instance_profile_settings();
}

void AppConfigCenter::_apply_org_config_to_app_config()
{
    logger.debug("Applying app.config");
    // Without an organisation config there is nothing to merge, and the application settings stay
    // as loaded.
    if (!org_conf || !org_conf->has_org_config)
        return;
    if (!_app_conf)
        return;
    // In order: a later text's keys win. Errors name the file and the line.
    for (const auto& [source, text] : org_conf->get_config_texts(ConfType::APP))
        _app_conf->config.read_utf8(text, source);
}

void AppConfigCenter::_configure_instance_profile_settings()
{
    logger.debug("Configuring instance profile settings");
    KRV_ASSERT(_core_conf != nullptr, "The core configuration is not set");
    const auto cloud_conf = _core_conf->get_default_cloud_conf();
    if (!cloud_conf) {
        logger.debug("No cloud conf. exiting configuring cloud settings");
        return;
    }
    std::shared_ptr<CloudInstanceSettings> settings = _core_conf->cloud_instance_settings;
    // An existing non-empty name is kept, and the user manager is not asked.
    if (settings && settings->instance_profile_name && !settings->instance_profile_name->isEmpty()) {
        logger.debug("Finished configuring instance profile settings. Instance profile name " +
                     *settings->instance_profile_name + " exists.");
        return;
    }
    // Looks the name up for the default cloud configuration's region and authentication.
    const std::optional<QString> name = _user_mgr->get_my_instance_profile(cloud_conf->cloud_region_def, cloud_conf->cloud_auth);
    if (name && !name->isEmpty()) {
        if (!settings)
            settings = std::make_shared<CloudInstanceSettings>();
        settings->instance_profile_name = *name;
        // Assigned back so that a settings object created just above becomes part of the core
        // configuration.
        _core_conf->cloud_instance_settings = settings;
        logger.debug("Finished configuring instance profile settings. Instance profile name: " + *name + " created");
    } else {
        // An absent or empty name leaves the core configuration unchanged.
        logger.debug("Finished configuring instance profile settings. Couldn't create instance profile name.");
    }
}
