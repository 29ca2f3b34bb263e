#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The desktop's notification service (org.freedesktop.Notifications) as far as
// the app uses it: it keeps what it is asked to show, and the presenter's click
// on an action is its ActionInvoked, followed by the close of the notification,
// as a desktop's server closes one that isn't resident.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Note
    {
        uint id;
        QString appName;
        QString summary;
        QString body;
        QStringList actions; // key, title, key, title, ...
        QVariantMap hints;
        int timeout;
    };
    QList<Note> notes;
    QList<uint> closed;
    uint nextID = 41;

    // Serves as the desktop's notification service on `bus`, until stopServing().
    bool serve(QDBusConnection bus);
    void stopServing(QDBusConnection bus);

    // The presenter clicks the action with this title on the notification.
    bool click(const Note &note, const QString &title);

public slots:
    uint Notify(const QString &appName, uint replacesID, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

signals:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};
