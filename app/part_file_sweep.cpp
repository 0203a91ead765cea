#include "app/part_file_sweep.h"

#include "app/file_write_batch.h"

#include <atomic>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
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
