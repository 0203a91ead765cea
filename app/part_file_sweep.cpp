#include "app/part_file_sweep.h"

#include "app/file_write_batch.h"
#include "app/folder_chain.h"
#include "app/unique_fd.h"
#include "frame/regular_file.h"

#include <atomic>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::time_t NO_OVERRIDE = -1;
std::atomic<std::time_t> g_now{NO_OVERRIDE};

std::time_t now()
{
    const std::time_t overridden = g_now.load();
    return overridden == NO_OVERRIDE ? std::time(nullptr) : overridden;
}

}  // namespace

bool PartFileSweep::is_temporary_name(const QByteArray& name)
{
    const QByteArray prefix = FileWriteBatch::TEMPORARY_PREFIX;
    const QByteArray suffix = FileWriteBatch::TEMPORARY_SUFFIX;
    return name.size() > prefix.size() + suffix.size() && name.startsWith(prefix) && name.endsWith(suffix);
}

int PartFileSweep::sweep(int folder)
{
    // The stream gets a descriptor of its own, open for listing (`folder` may be O_PATH); `folder`
    // stays open.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return 0;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return 0;
    }
    const std::time_t cutoff = now() - MAX_AGE_SECONDS;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!is_temporary_name(name))
            continue;
        struct stat status {};
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            status.st_ctim.tv_sec >= cutoff)
            continue;
        // Whether anyone holds it: the file is found without being opened for reading, checked,
        // and opened through that descriptor, so nothing put in its place is opened.
        UniqueFd found(::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat again {};
        if (!found || ::fstat(found.get(), &again) != 0 || !S_ISREG(again.st_mode) ||
            !(FileIdentity::of(again) == FileIdentity::of(status)))
            continue;
        UniqueFd held(RegularFile::reopen(found.get(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!held || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0)
            continue;  // held by a transfer that runs, or not ours to look at
        // Held now by this sweep: its maker had let it go (renamed or removed it, or ended), so
        // the name is removed only while it still names this file, and the file is still old.
        if (::fstat(held.get(), &again) != 0 || again.st_ctim.tv_sec >= cutoff ||
            ::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(FileIdentity::of(status) == FileIdentity::of(again)))
            continue;
        if (::unlinkat(folder, name.constData(), 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

void PartFileSweep::override_now(std::optional<std::time_t> now)
{
    g_now = now.value_or(NO_OVERRIDE);
}
