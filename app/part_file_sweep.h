#pragma once
// Removes what transfers killed outright (SIGKILL, a power loss) left in a folder: files of the
// temporary name a transfer writes under (FileWriteBatch) that no one holds and that are older
// than a day. A transfer that runs holds each of its temporary files (an exclusive flock) from
// its making until it is renamed or removed, however long it waits in a batch, so a held file is
// never taken, whatever its age. A file no one holds is removed once its status changed more
// than a day ago: a transfer cannot set that time back (the modification time is the source's,
// however old), and a file just made, before its maker holds it, is new.

#include <QByteArray>

#include <ctime>
#include <optional>

// Thread contract: sweep() may be called on any thread; override_now() only while no sweep runs
// (tests).
class PartFileSweep {
public:
    static constexpr std::time_t MAX_AGE_SECONDS = 24 * 60 * 60;

    // Removes, in the open folder `folder`, the regular files whose name is a transfer's temporary
    // name, that no one holds and whose status changed more than MAX_AGE_SECONDS ago. Returns how
    // many went; a folder that cannot be listed, or a file that cannot be opened to see whether it
    // is held or cannot be removed, is left as it is. Nothing is opened for reading that is not a
    // regular file.
    static int sweep(int folder);

    // Whether `name` has the form of a transfer's temporary name.
    static bool is_temporary_name(const QByteArray& name);

    // Test override of the current time; absent restores the clock.
    static void override_now(std::optional<std::time_t> now);
};
