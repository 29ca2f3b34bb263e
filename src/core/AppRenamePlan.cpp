/*
 * Decides whether a bundle should be renamed to the current app path and carries the rename out.
 * plan() only computes a Step, asking the disk through the fileExists it is given; move() does the
 * work on the two paths of a Rename. Result values travel as text through rawValue() and
 * resultFrom().
 */
#include "core/AppRenamePlan.h"

#include "core/KestroIDs.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace AppRenamePlan {

QString rawValue(Result result)
{
    switch (result) {
    case Result::Moved:
        return QStringLiteral("moved");
    case Result::MoveFailed:
        return QStringLiteral("moveFailed");
    case Result::NothingToDo:
        return QStringLiteral("nothingToDo");
    }
    return {};
}

std::optional<Result> resultFrom(const QString &raw)
{
    // Searching through rawValue() keeps both directions in step, but a new Result must be added
    // to this list too, or its text gives nullopt.
    for (const Result result : {Result::Moved, Result::MoveFailed, Result::NothingToDo})
        if (rawValue(result) == raw)
            return result;
    return std::nullopt;
}

QString resultKey()
{
    return QStringLiteral("renameResult");
}

QString underRoot(const QString &root, const QString &path)
{
    // Cleaning collapses the doubled slashes: an empty root gives "///Applications/Quillo.app",
    // which becomes "/Applications/Quillo.app".
    return QDir::cleanPath((root.isEmpty() ? QStringLiteral("/") : root) + u'/' + path);
}

Step plan(const QString &bundlePath, const std::optional<QString> &bundleID,
          const std::function<bool(const QString &)> &fileExists, const QString &root)
{
    if (!bundleID || *bundleID != KestroIDs::bundleID())
        return Stay{QStringLiteral("not the release app")};
    // The paths are compared as text, so a trailing slash as in "/Applications/Kestro.app/" has to
    // go first.
    const QString path = QDir::cleanPath(bundlePath);
    const QString appPath = underRoot(root, KestroIDs::appPath());
    if (path == appPath)
        return Stay{QStringLiteral("already Quillo.app")};
    QStringList legacy;
    for (const QString &old : KestroIDs::legacyAppPaths())
        legacy.append(underRoot(root, old));
    if (legacy.contains(path)) {
        if (fileExists(appPath))
            return Stay{appPath + QStringLiteral(" already exists")};
        return Rename{path, appPath};
    }
    return Stay{QStringLiteral("not in ") + legacy.join(QStringLiteral(" or "))};
}

bool isIdle(bool meetingLive, bool previewOpen, bool inCall, std::optional<bool> cameraWatched, bool installerBusy,
            bool updateBusy)
{
    return !(meetingLive || previewOpen || inCall || cameraWatched.value_or(false) || installerBusy || updateBusy);
}

std::optional<QString> move(const QString &from, const QString &to)
{
    // The kernel tests for the target and renames in one step, so nothing can slip in between; an
    // existing target fails with EEXIST, another file system with EXDEV.
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                    RENAME_NOREPLACE) == 0)
        return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString enclosingApp(const QString &helperPath)
{
    return QDir::cleanPath(QDir::cleanPath(helperPath) + QStringLiteral("/../../.."));
}

} // namespace AppRenamePlan
