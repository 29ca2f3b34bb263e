/*
 * Takes the watcher's name on the given bus and records the items that register through its
 * exported slots, announcing each registration with a signal.
 */
#include "support/FakeStatusNotifierWatcher.h"

#include <QDBusMessage>

namespace {
const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // The object is exported before the name is taken, so a client that reacts to the name finds
    // the object there.
    m_bus.registerObject(kPath, this,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                             QDBusConnection::ExportAllProperties);
    m_registered = m_bus.registerService(kService);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service)
{
    // message() is valid only during a D-Bus call. A path such as "/StatusNotifierItem" sent by
    // ":1.5" is kept as ":1.5".
    const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
    // A repeated registration keeps one entry but is announced again.
    if (!m_items.contains(name))
        m_items.append(name);
    emit StatusNotifierItemRegistered(name);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString &)
{
    emit StatusNotifierHostRegistered();
}

#include "moc_FakeStatusNotifierWatcher.cpp"
