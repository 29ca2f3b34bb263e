/*
 * Builds the list of paths where a module may lie, without checking that they exist.
 */
#include "platform/base/Modules.h"

#include <QCoreApplication>
#include <QDir>

QStringList Modules::candidates(const QString &fileName, const QString &buildDir, const QString &builtIn)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    QStringList candidates{
        QDir::cleanPath(appDir + QStringLiteral("/../lib/kestro/") + fileName),
        QDir::cleanPath(appDir + QStringLiteral("/../PlugIns/") + fileName),
    };
    // The added slash keeps siblings out: with buildDir "/src/build", "/src/build/bin" matches but
    // "/src/build2/bin" does not.
    if (appDir.startsWith(QDir::cleanPath(buildDir) + QLatin1Char('/')))
        candidates.append(QDir::cleanPath(builtIn + QLatin1Char('/') + fileName));
    return candidates;
}
