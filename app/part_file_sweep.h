#pragma once
// Removes what transfers killed outright (SIGKILL, a power loss) left in a folder: files of the
// temporary name a transfer writes under (FileWriteBatch), older than a day. A transfer that runs
// touches its temporary file at every write and when it sets the file's times, so its file is
// never that old; the age is read from the status-change time, which a transfer cannot set back
// (the modification time is the source's, however old).

#include <QByteArray>

#include <ctime>
#include <optional>

// Thread contract: sweep() may be called on any thread; override_now() only while no sweep runs
// (tests).
class PartFileSweep {
public:
    static constexpr std::time_t MAX_AGE_SECONDS = 24 * 60 * 60;

    // Removes, in the open folder `folder`, the regular files whose name is a transfer's temporary
    // name and whose status changed more than MAX_AGE_SECONDS ago. Returns how many went; a folder
    // that cannot be listed, or a file that cannot be removed, is left as it is.
    static int sweep(int folder);

    // Whether `name` has the form of a transfer's temporary name.
    static bool is_temporary_name(const QByteArray& name);

    // Test override of the current time; absent restores the clock.
    static void override_now(std::optional<std::time_t> now);
};
