#pragma once
// File permissions that apply even to root: while a ScopedPermissionChecks lives, the thread
// that made it (and the threads it starts meanwhile, which inherit its capabilities) cannot
// bypass them. Capabilities belong to a thread, so other threads keep theirs.

class ScopedPermissionChecks {
public:
    // Drops the effective capabilities that override file permissions (they stay permitted).
    ScopedPermissionChecks();
    // Raises them again.
    ~ScopedPermissionChecks();
    ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
    ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

private:
    unsigned _dropped = 0;  // the bits it dropped
};
