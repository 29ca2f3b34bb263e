#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

// The identifiers the three programs must agree on. The same source is compiled
// into the app, the camera extension and the rename helper; no setting changes them.
namespace KestroIDs {

// The virtual camera: the device, the stream call apps read, the stream the app feeds.
QUuid cameraDevice();
QUuid sourceStream();
QUuid sinkStream();

// The upper-case string form, as device ids are compared.
QString uuidString(const QUuid &id);

QString bundleID();
QString teamID();

QString appPath();
QStringList legacyAppPaths();
QSet<QString> appExecutables();

QString appName();
QSet<QString> cameraNames();

// A capture device is the app's own camera when its unique id is the camera
// device's id or its name is one of the camera's names.
bool isOwnCamera(const QString &uniqueID, const QString &name);

} // namespace KestroIDs
