/*
 * Builds the paths of the application's data folders and creates folders and files meant for their
 * owner alone. writePrivateFile() first makes the parent folder, then writes through QSaveFile,
 * which replaces the target only on commit, so a failed write leaves the old content in place.
 */
#include "platform/base/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace AppPaths {

namespace {

constexpr QFile::Permissions kPrivateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kPrivateFile = QFile::ReadOwner | QFile::WriteOwner;

// Changes the mode only of what the user owns: another account's folder (a
// shared one, root's) is not ours to change. lstat, so a link is not followed.
bool tighten(const QString &path, mode_t mode)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    if (info.st_uid != ::geteuid() || S_ISLNK(info.st_mode))
        return false;
    // The mask drops the file type bits: a regular file's 0100644 becomes 0644.
    if ((info.st_mode & 07777) == mode)
        return true;
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool createPrivateDir(const QString &clean)
{
    // Ends the recursion at the nearest existing folder, whose mode stays as it is; only folders
    // missing below it are created.
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !createPrivateDir(parent))
        return false;
    // A failed mkdir still counts as success if something else created the folder in the meantime.
    if (!QDir().mkdir(clean) && !QFileInfo(clean).isDir())
        return false;
    QFile::setPermissions(clean, kPrivateDir);
    return true;
}

} // namespace

QString dataRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestro");
}

QString sessionsDir()
{
    return dataRoot() + QStringLiteral("/sessions");
}

bool makePrivateDir(const QString &path)
{
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir()) {
        // The result is ignored: a folder of another user is still usable as a parent.
        tighten(clean, 0700);
        return true;
    }
    return createPrivateDir(clean);
}

bool makePrivateFile(const QString &path)
{
    return tighten(path, 0600);
}

bool writePrivateFile(const QString &path, const QByteArray &data)
{
    if (!makePrivateDir(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set while the temporary file is still empty, ahead of the content.
    file.setPermissions(kPrivateFile);
    if (file.write(data) != data.size() || !file.commit())
        return false;
    makePrivateFile(path);
    return true;
}

} // namespace AppPaths
