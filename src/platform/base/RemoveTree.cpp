#include "platform/base/RemoveTree.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool removeEntry(int parent, const char *name);

// Empties the folder open at `fd` (which this takes over), entry by entry.
bool emptyFolder(int fd)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ok = removeEntry(::dirfd(dir), entry->d_name) && ok;
    }
    ::closedir(dir);
    return ok;
}

// Removes `name` in the folder open at `parent`. A folder is opened with
// O_NOFOLLOW, so one swapped for a link meanwhile is never entered.
bool removeEntry(int parent, const char *name)
{
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    if (!emptyFolder(fd))
        return false;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

bool removeTree(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Without a trailing slash, which would make the last component follow a link.
    const QByteArray encoded = QFile::encodeName(QDir::cleanPath(path));
    return removeEntry(AT_FDCWD, encoded.constData());
}
