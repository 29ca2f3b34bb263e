#include "platform/virtualcam/ProcessHolders.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
using IsIt = std::function<bool(int, const char *)>;

// Whether the descriptor table in the fd folder at `path` (under `from`) holds
// it. A folder that can't be read (another user's process, or gone) holds
// nothing; errno then tells which.
bool tableHolds(int from, const char *path, const IsIt &isIt)
{
    errno = 0;
    const int fdDir = ::openat(from, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return false;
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
    errno = 0; // the folder was read: what a descriptor's lookup left is no answer
    return found;
}

enum class Table { shared, own, closed };

// Whether a thread shares the table of a thread already read. Closed: the
// thread's table can't be read by this process (kcmp asks the same leave
// readlink does) or the thread is gone. Not known (no kcmp): read once more
// rather than missed.
Table tableOf(pid_t tid, const QVarLengthArray<pid_t, 4> &read)
{
    for (const pid_t other : read) {
        if (other == tid)
            return Table::shared;
        const long order = ::syscall(SYS_kcmp, other, tid, KCMP_FILES, 0, 0);
        if (order == 0)
            return Table::shared;
        if (order < 0 && (errno == EPERM || errno == EACCES || errno == ESRCH))
            return Table::closed;
    }
    return Table::own;
}

// /proc/<pid>/fd is only the thread-group leader's table. A thread may have a
// table of its own (a clone without CLONE_FILES, or unshare), and the leader
// may have exited while its threads run on: each table the process's threads
// hold is read, a shared one once.
bool holds(int procFd, const char *pid, const IsIt &isIt)
{
    const QByteArray base(pid);
    if (tableHolds(procFd, (base + "/fd").constData(), isIt))
        return true;
    if (errno == EACCES || errno == EPERM || errno == ENOENT)
        return false; // its threads' tables are as closed to us, or it is gone
    // The task folder's link count is 2 and one per thread: most processes have
    // one thread, the leader whose table was just read, and need no more.
    struct stat task = {};
    if (::fstatat(procFd, (base + "/task").constData(), &task, 0) != 0 || task.st_nlink <= 3)
        return false;
    const int taskFd = ::openat(procFd, (base + "/task").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (taskFd < 0)
        return false;
    DIR *tasks = ::fdopendir(taskFd);
    if (!tasks) {
        ::close(taskFd);
        return false;
    }
    const pid_t leader = pid_t(std::atoi(pid));
    QVarLengthArray<pid_t, 4> read{leader};
    bool found = false;
    while (const dirent *entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const pid_t tid = pid_t(std::atoi(entry->d_name));
        if (tableOf(tid, read) != Table::own)
            continue;
        read.append(tid);
        if (tableHolds(::dirfd(tasks), (QByteArray(entry->d_name) + "/fd").constData(), isIt)) {
            found = true;
            break;
        }
    }
    ::closedir(tasks);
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
