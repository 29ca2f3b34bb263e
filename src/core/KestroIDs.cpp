/*
 * Holds the fixed ids, paths and names of the app as functions, and tells from them whether a
 * capture device is its own camera.
 */
#include "core/KestroIDs.h"

namespace KestroIDs {

QUuid cameraDevice()
{
    static const QUuid id(QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D21"));
    return id;
}

QUuid sourceStream()
{
    static const QUuid id(QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D22"));
    return id;
}

QUuid sinkStream()
{
    static const QUuid id(QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D23"));
    return id;
}

QString uuidString(const QUuid &id)
{
    // QUuid writes lower-case hex, and isOwnCamera() compares case-sensitively, so the
    // upper-casing decides whether an id matches.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString bundleID()
{
    return QStringLiteral("ai.brightloom.kestro");
}

QString teamID()
{
    // KESTRO_TEAM_ID must expand to a string literal, as QStringLiteral builds its data at compile
    // time.
    return QStringLiteral(KESTRO_TEAM_ID);
}

QString appPath()
{
    return QStringLiteral("/Applications/Quillo.app");
}

QStringList legacyAppPaths()
{
    return {QStringLiteral("/Applications/Kestro.app"), QStringLiteral("/Applications/Quilly.app")};
}

QSet<QString> appExecutables()
{
    // Each legacy bundle is listed with its old executable name and with "Quillo", so a copy at an
    // old path matches either way.
    return {
        QStringLiteral("/Applications/Quillo.app/Contents/MacOS/Quillo"),
        QStringLiteral("/Applications/Kestro.app/Contents/MacOS/Quillo"),
        QStringLiteral("/Applications/Kestro.app/Contents/MacOS/Kestro"),
        QStringLiteral("/Applications/Quilly.app/Contents/MacOS/Quillo"),
        QStringLiteral("/Applications/Quilly.app/Contents/MacOS/Quilly"),
    };
}

QString appName()
{
    return QStringLiteral("Quillo");
}

QSet<QString> cameraNames()
{
    return {QStringLiteral("Quillo"), QStringLiteral("Quilly"), QStringLiteral("Kestro")};
}

bool isOwnCamera(const QString &uniqueID, const QString &name)
{
    // Names must match whole: "Quillo" counts, "Quillo 2" does not.
    return uniqueID == uuidString(cameraDevice()) || cameraNames().contains(name);
}

} // namespace KestroIDs
