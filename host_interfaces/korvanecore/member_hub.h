#pragma once
// The application's user manager: what the cloud knows about the signed-in user.

#include "host_interfaces/korvanecore/sky_types.h"

#include <QString>

#include <memory>
#include <optional>

namespace korvanecore {

class UserManager {
public:
    virtual ~UserManager() = default;

    // The instance-profile name of the account in that region, or none when there is none.
    // This machine has no cloud identity service to ask, so the stand-in always answers none.
    virtual std::optional<QString> get_my_instance_profile(const QString& cloud_region_def,
                                                           std::shared_ptr<CloudAuth> cloud_auth);
};

}  // namespace korvanecore
