/*
 * Always answers that there is no instance profile, whatever region or credentials.
 */
#include "host_interfaces/korvanecore/member_hub.h"

namespace korvanecore {

std::optional<QString> UserManager::get_my_instance_profile(const QString&, std::shared_ptr<CloudAuth>)
{
    return std::nullopt;
}

}  // namespace korvanecore
