#include "platform/virtualcam/ProcessHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
bool holds(int procFd, const char *pid, const std::function<bool(int, const char *)> &isIt)
{
    const QByteArray path = QByteArray(pid) + "/fd";
    const int fdDir = ::openat(procFd, path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return false; // another user's process, or gone
    DIR *dir = ::fdopendir(fdDir);
    if (!dir) {
        ::close(fdDir);
        return false;
    }
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        if (isIt(::dirfd(dir), entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}
} // namespace

std::optional<QList<pid_t>> processesHolding(const std::function<bool(int fdDir, const char *name)> &isIt)
{
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0)
        return std::nullopt;
    DIR *proc = ::fdopendir(procFd);
    if (!proc) {
        const int error = errno;
        ::close(procFd);
        errno = error;
        return std::nullopt;
    }
    QList<pid_t> pids;
    while (const dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        if (holds(::dirfd(proc), entry->d_name, isIt))
            pids.append(pid_t(std::atoi(entry->d_name)));
    }
    ::closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}
