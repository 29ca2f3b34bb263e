/*
 * Takes the place of the desktop's notification service on a D-Bus connection. After serve(),
 * calls from the bus land in the slots, which record them in notes and closed, and click() plays
 * the user by emitting the signals a real service would send.
 */
#include "support/FakeNotificationServer.h"

namespace {

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
// The reasons a notification closes.
constexpr uint kDismissed = 2;
constexpr uint kClosedByCall = 3;

} // namespace

bool FakeNotificationServer::serve(QDBusConnection bus)
{
    // The object is registered before the name, so whoever sees the name appear can already call
    // it.
    return bus.isConnected() &&
           bus.registerObject(kNotificationsPath, this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           bus.registerService(kNotificationsService);
}

void FakeNotificationServer::stopServing(QDBusConnection bus)
{
    bus.unregisterService(kNotificationsService);
    bus.unregisterObject(kNotificationsPath);
}

bool FakeNotificationServer::click(const Note &note, const QString &title)
{
    // Titles sit at odd positions, each after its key: in {"open", "Open"} the title is at 1 and
    // the key to send at 0. A title not found gives -1, and no signal goes out.
    const qsizetype at = note.actions.indexOf(title);
    if (at < 1 || at % 2 == 0)
        return false;
    emit ActionInvoked(note.id, note.actions.at(at - 1));
    emit NotificationClosed(note.id, kDismissed);
    return true;
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesID, const QString &icon, const QString &summary,
                                    const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
{
    // A replacement is stored as one more note with an id of its own, and the earlier note stays.
    // The first id is 42, as nextID is raised before use.
    Q_UNUSED(replacesID)
    Q_UNUSED(icon)
    const uint id = ++nextID;
    notes.append({id, appName, summary, body, actions, hints, timeout});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id)
{
    // The id isn't looked up, and the note stays in notes.
    closed.append(id);
    emit NotificationClosed(id, kClosedByCall);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("test");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
}

#include "moc_FakeNotificationServer.cpp"
