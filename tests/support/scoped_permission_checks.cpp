/*
 * Lowers the calling thread's effective file-permission override capabilities for the object's
 * lifetime and raises back only those that were lowered, so a thread that never had them stays
 * without them.
 */
#include "tests/support/scoped_permission_checks.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr unsigned OVERRIDES = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// The calling thread's effective set with `bits` cleared or raised; the bits that were set before.
unsigned set_effective(unsigned bits, bool raise)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    // If capget fails, nothing changes and 0 comes back, so the destructor then restores nothing.
    if (syscall(SYS_capget, &header, data) != 0)
        return 0;
    // All three capabilities are below 32, so they fit in the first 32-bit word and only data[0]
    // is read and written.
    const unsigned before = data[0].effective & bits;
    if (raise)
        data[0].effective |= bits;
    else
        data[0].effective &= ~bits;
    syscall(SYS_capset, &header, data);
    return before;
}

}  // namespace

ScopedPermissionChecks::ScopedPermissionChecks() : _dropped(set_effective(OVERRIDES, false)) {}

ScopedPermissionChecks::~ScopedPermissionChecks()
{
    if (_dropped)
        set_effective(_dropped, true);
}
