#pragma once

#include "meetings/NotificationCenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QSet>

// The desktop's notification service (org.freedesktop.Notifications) over D-Bus.
// Our identifiers map to the numeric ids the server hands out; a category's
// actions become the notification's actions, with "default" for a click on the
// notification itself. The server answers every app's notifications on the same
// signals, so only ids this object posted are reported.
//
// All calls are asynchronous, so a slow or missing server never blocks the main
// thread. The service has no permission step: a server on the bus counts as
// authorized, none as denied.
class FreedesktopNotificationCenter final : public NotificationCenter
{
    Q_OBJECT

public:
    static constexpr const char *service = "org.freedesktop.Notifications";
    static constexpr const char *path = "/org/freedesktop/Notifications";
    static constexpr const char *interface = "org.freedesktop.Notifications";

    explicit FreedesktopNotificationCenter(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                           QObject *parent = nullptr);
    ~FreedesktopNotificationCenter() override;

    void setCategories(const QList<Category> &categories) override;
    void removeAllDelivered() override;
    void removeDelivered(const QString &identifier) override;
    void add(const QString &identifier, const Content &content, Done done) override;
    void authorization(std::function<void(Authorization)> answer) override;
    void requestAuthorization(std::function<void(bool granted, const std::optional<QString> &error)> answer) override;

    // The actions list of the Notify call for a category: key, label, key, label, …
    QStringList actionsFor(const QString &category) const;

private:
    Q_SLOT void actionInvoked(uint id, const QString &actionKey);
    Q_SLOT void notificationClosed(uint id, uint reason);
    void close(uint serverID);
    void reachable(std::function<void(const std::optional<QString> &error)> answer);

    QDBusConnection m_bus;
    QHash<QString, Category> m_categories;
    QHash<uint, QString> m_identifiers; // server id -> our identifier
    QHash<QString, uint> m_serverIDs;   // our identifier -> server id
    QHash<QString, quint64> m_wanted;   // identifiers posted and not withdrawn, with their post's number
    QSet<QString> m_reportsDismiss;     // posted in a category that reports the presenter closing it
    quint64 m_posts = 0;
};
