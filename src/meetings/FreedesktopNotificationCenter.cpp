/*
 * Turns posts under our identifiers into asynchronous Notify calls and feeds the server's signals
 * back as responses. A post is first only wanted; the reply brings the server's id, which is then
 * mapped both ways, unless the post was withdrawn or replaced meanwhile. Withdrawing, replacing
 * and closing all drop entries from these same tables, so a late reply or signal finds nothing to
 * match. Both authorization questions rest on one probe of the server.
 */
#include "meetings/FreedesktopNotificationCenter.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace {

constexpr uint closedByUser = 2; // the presenter closed it (1: expired, 3: closed by a call)
constexpr const char *defaultKey = "default";

QDBusMessage method(const char *name)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(FreedesktopNotificationCenter::service),
                                          QString::fromLatin1(FreedesktopNotificationCenter::path),
                                          QString::fromLatin1(FreedesktopNotificationCenter::interface),
                                          QString::fromLatin1(name));
}

} // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(const QDBusConnection &bus, QObject *parent)
    : NotificationCenter(parent), m_bus(bus)
{
    // The slots are matched by signature: ActionInvoked carries the id and the action's key,
    // NotificationClosed the id and a reason.
    const QString name = QString::fromLatin1(service);
    m_bus.connect(name, QString::fromLatin1(path), QString::fromLatin1(interface), QStringLiteral("ActionInvoked"),
                  this, SLOT(actionInvoked(uint, QString)));
    m_bus.connect(name, QString::fromLatin1(path), QString::fromLatin1(interface), QStringLiteral("NotificationClosed"),
                  this, SLOT(notificationClosed(uint, uint)));
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() = default;

void FreedesktopNotificationCenter::setCategories(const QList<Category> &categories)
{
    // The new list replaces the old one whole; of two categories with the same identifier, the
    // later wins.
    m_categories.clear();
    for (const Category &category : categories)
        m_categories.insert(category.identifier, category);
}

QStringList FreedesktopNotificationCenter::actionsFor(const QString &category) const
{
    // The list is flat pairs of key and label, so a category with one action "join" titled "Join"
    // gives "default", "", "join", "Join". An unknown category still gets the default pair, which
    // keeps a click on the notification itself reportable.
    QStringList actions{QString::fromLatin1(defaultKey), QString()};
    const auto it = m_categories.constFind(category);
    if (it == m_categories.constEnd())
        return actions;
    for (const Action &action : it->actions)
        actions << action.identifier << action.title;
    return actions;
}

void FreedesktopNotificationCenter::add(const QString &identifier, const Content &content, Done done)
{
    // Posting again under an identifier replaces what it showed.
    removeDelivered(identifier);
    // Numbers start at 1, so the 0 that a lookup in m_wanted gives for a missing identifier
    // matches no post. Posted twice in a row, an identifier holds 2, and the reply to post 1 sees
    // that it was replaced.
    const quint64 post = ++m_posts;
    m_wanted.insert(identifier, post);
    // Settled at posting time: a later setCategories doesn't change whether this notification
    // reports being dismissed.
    const auto category = m_categories.constFind(content.category);
    if (category != m_categories.constEnd() && category->customDismiss)
        m_reportsDismiss.insert(identifier);

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ai.brightloom.kestro"));
    // The specification wants urgency as a byte, hence the uchar; a plain int would go out as
    // another D-Bus type. 1 is normal urgency.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
    if (content.sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));

    // Notify takes its arguments by position and D-Bus type, so the casts matter. The uint 0
    // replaces no notification by id: replacing is done by the withdrawal above.
    QDBusMessage call = method("Notify");
    // No expiry: the prompt stays up until it is answered or withdrawn.
    call << QStringLiteral("Quillo") << uint(0) << QString() << content.title << content.body
         << actionsFor(content.category) << hints << int(0);

    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    QPointer<FreedesktopNotificationCenter> self(this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [self, watcher, identifier, post, done = std::move(done)] {
        watcher->deleteLater();
        QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            // Only this post's own entry goes: a newer post under the same identifier is still
            // waiting for its reply.
            if (self && self->m_wanted.value(identifier) == post)
                self->m_wanted.remove(identifier);
            if (done)
                done(reply.error().message());
            return;
        }
        if (!self)
            return;
        const uint serverID = reply.value();
        if (self->m_wanted.value(identifier) != post) {
            // Withdrawn (or posted anew) while the server was still answering.
            self->close(serverID);
        } else {
            self->m_identifiers.insert(serverID, identifier);
            self->m_serverIDs.insert(identifier, serverID);
        }
        if (done)
            done(std::nullopt);
    });
}

void FreedesktopNotificationCenter::removeDelivered(const QString &identifier)
{
    // Dropping the entry first also withdraws a post whose reply is still out: there is no server
    // id to close yet, so the reply's handler closes it.
    m_wanted.remove(identifier);
    m_reportsDismiss.remove(identifier);
    const auto it = m_serverIDs.find(identifier);
    if (it == m_serverIDs.end())
        return;
    const uint serverID = *it;
    m_serverIDs.erase(it);
    // Unmapped before the close is sent, so the NotificationClosed signal it causes finds no
    // identifier and reports nothing.
    m_identifiers.remove(serverID);
    close(serverID);
}

void FreedesktopNotificationCenter::removeAllDelivered()
{
    // The server keeps no list to ask for: what this run posted is what can be withdrawn.
    const QStringList identifiers = m_wanted.keys() + m_serverIDs.keys();
    // The names are a copy, since each removal changes both tables. One that is in both comes up
    // twice, and its second removal finds nothing to do.
    for (const QString &identifier : identifiers)
        removeDelivered(identifier);
}

void FreedesktopNotificationCenter::close(uint serverID)
{
    QDBusMessage call = method("CloseNotification");
    call << serverID;
    m_bus.asyncCall(call);
}

void FreedesktopNotificationCenter::actionInvoked(uint id, const QString &actionKey)
{
    const auto it = m_identifiers.constFind(id);
    if (it == m_identifiers.constEnd())
        return; // another app's notification, or one from an earlier run
    // Servers close a notification after an action; that close is no second answer.
    // The mapping stays, so withdrawing it still reaches the server.
    m_reportsDismiss.remove(*it);
    const QString action = actionKey == QLatin1StringView(defaultKey) ? QString::fromLatin1(defaultAction) : actionKey;
    emit responded(*it, action);
}

void FreedesktopNotificationCenter::notificationClosed(uint id, uint reason)
{
    const auto it = m_identifiers.find(id);
    if (it == m_identifiers.end())
        return;
    // Copied out, because erasing the entry ends the iterator's hold on it.
    const QString identifier = *it;
    m_identifiers.erase(it);
    m_serverIDs.remove(identifier);
    m_wanted.remove(identifier);
    // False as well when an action was answered before, since actionInvoked took the identifier
    // out. The tables are cleaned up for every reason, but only a close by the user goes on to be
    // reported.
    const bool reportsDismiss = m_reportsDismiss.remove(identifier);
    if (reason != closedByUser || !reportsDismiss)
        return;
    emit responded(identifier, QString::fromLatin1(dismissAction));
}

void FreedesktopNotificationCenter::reachable(std::function<void(const std::optional<QString> &error)> answer)
{
    // Without a bus the answer comes before this call returns; otherwise it comes later, from the
    // event loop.
    if (!m_bus.isConnected()) {
        answer(QStringLiteral("no session bus"));
        return;
    }
    // What the server says about itself is not read: a reply without an error is enough.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(method("GetServerInformation")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, answer = std::move(answer)] {
        watcher->deleteLater();
        if (watcher->isError())
            answer(watcher->error().message());
        else
            answer(std::nullopt);
    });
}

void FreedesktopNotificationCenter::authorization(std::function<void(Authorization)> answer)
{
    reachable([answer = std::move(answer)](const std::optional<QString> &error) {
        answer(error ? Authorization::denied : Authorization::authorized);
    });
}

// Nothing is asked of the user; the error text is passed on only when the probe fails.
void FreedesktopNotificationCenter::requestAuthorization(
    std::function<void(bool granted, const std::optional<QString> &error)> answer)
{
    reachable([answer = std::move(answer)](const std::optional<QString> &error) {
        if (error)
            answer(false, error);
        else
            answer(true, std::nullopt);
    });
}

#include "moc_FreedesktopNotificationCenter.cpp"
#include "moc_NotificationCenter.cpp"
