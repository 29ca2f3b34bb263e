#include "platform/bundle/AppBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace AppBundle {

QString applicationsRoot()
{
    const QString root = qEnvironmentVariable("KESTRO_APPLICATIONS_ROOT");
    return root.isEmpty() ? QStringLiteral("/") : root;
}

QString bundleOf(const QString &executablePath)
{
    const QString exe = QFileInfo(executablePath).canonicalFilePath();
    if (exe.isEmpty())
        return {};
    // <bundle>/Contents/MacOS/<name>
    QDir dir = QFileInfo(exe).dir();
    if (!dir.cdUp() || !dir.cdUp())
        return {};
    return dir.canonicalPath();
}

QString bundlePath()
{
    // /proc/self/exe names the executable as it was started, hard links included;
    // Qt's applicationFilePath would resolve it the same way.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QString exe = self.isEmpty() ? QCoreApplication::applicationFilePath() : self;
    // A bundle path is taken only from an executable inside "<bundle>/Contents/MacOS".
    return bundleOf(exe);
}

bool isInApplications(const QString &bundlePath, const QString &root)
{
    if (bundlePath.isEmpty())
        return false;
    // The root itself is compared canonically too, since the bundle path is.
    QString base = QFileInfo(root).canonicalFilePath();
    if (base.isEmpty())
        return false;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString prefix = base + QStringLiteral("Applications/");
    const QString canonical = QFileInfo(bundlePath).canonicalFilePath();
    return !canonical.isEmpty() && canonical.startsWith(prefix);
}

QString embeddedExtension(const QString &bundlePath, const QString &extensionID)
{
    return bundlePath + QStringLiteral("/Contents/Library/SystemExtensions/") + extensionID +
           QStringLiteral(".systemextension");
}

} // namespace AppBundle
