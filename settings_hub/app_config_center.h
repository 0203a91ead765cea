#pragma once
// The application's configuration centre: after the base's organisation and core steps it
// merges the organisation's application texts into the application settings and makes sure
// the core configuration holds a cloud instance-profile name. Changes are made in memory only;
// progress is logged at debug level; nothing is shown to the user.
//
// Runs wholly on the calling thread. A failing step (a malformed text, a failing user manager)
// ends configure() with its exception; what earlier steps changed stays changed.

#include "host_interfaces/korvanecore/member_hub.h"
#include "host_interfaces/korvanecore/settings_source.h"
#include "host_interfaces/user_settings.h"

#include <memory>

class AppConfigCenter : public korvanecore::ConfigCenter {
public:
    // The application's sources: user_settings_glbl(), a new UserManager, and the base's.
    AppConfigCenter();

    // Other sources, e.g. for tests. A null `app_conf` means the application has no settings
    // object; a null `user_mgr` means a new UserManager.
    struct Args {
        korvanecore::ConfigCenter::Args base;
        UserSettings* app_conf = nullptr;
        std::shared_ptr<korvanecore::UserManager> user_mgr;
    };
    explicit AppConfigCenter(Args args);

    void configure();

    UserSettings* _app_conf;
    std::shared_ptr<korvanecore::UserManager> _user_mgr;

    korvanecore::KRVEnvironment _environment() const override;

private:
    void _apply_org_config_to_app_config();
    void _configure_instance_profile_settings();
};
