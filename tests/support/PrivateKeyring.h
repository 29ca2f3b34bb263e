// GNOME Keyring's Secret Service on a private session bus that the test starts
// and stops itself, so the app's secret store answers over D-Bus, a moment after
// it was asked, as on a desktop. Start it before anything in the process touches
// the session bus: it points DBUS_SESSION_BUS_ADDRESS at the private bus.
#pragma once

#include "support/Deadlines.h"
#include "support/PrivateBusArguments.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

class PrivateKeyring
{
public:
    // Whether the keyring on this bus has its login collection, unlocked. The
    // daemon takes its bus name before it has made or opened that collection, so
    // a write right after the name appears can find it missing, then locked.
    static bool loginOpen(const QDBusConnection &bus)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/collection/login"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const QDBusMessage answer = bus.call(get, QDBus::Block, 2000);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return false;
        return !answer.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    }

    PrivateKeyring() = default;
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;
    ~PrivateKeyring() { stop(); }

    // Empty when the keyring answers on the private bus, else why not: the
    // programs are missing (a reason to skip) or one failed to start.
    QString start()
    {
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyringDaemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (busDaemon.isEmpty() || keyringDaemon.isEmpty())
            return QStringLiteral(
                "dbus-daemon and gnome-keyring-daemon are needed (scripts/install-deps installs them)");
        if (!m_dir.isValid())
            return QStringLiteral("no folder for the bus");

        m_bus.start(busDaemon, TestSupport::privateBusArguments(m_dir.path()));
        QString why;
        const QByteArray address = TestSupport::privateBusAddress(m_bus, m_dir.path(), why);
        if (address.isEmpty())
            return QStringLiteral("the bus did not start: ") + why;
        const QDeadlineTimer deadline(TestSupport::hangMs);
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        // A keyring of its own, empty at every start: nothing an earlier run kept.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        m_keyring.setProcessEnvironment(env);
        m_keyring.start(keyringDaemon, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                        QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted())
            return QStringLiteral("the keyring did not start");
        // It reads the login password from its input before it takes the bus.
        m_keyring.write("test-keyring-password");
        m_keyring.waitForBytesWritten(TestSupport::hangMs);
        m_keyring.closeWriteChannel();

        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return QStringLiteral("no connection to the private bus");
        while (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(50);
        }
        if (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")))
            return QStringLiteral("the keyring never answered on the bus");
        while (!loginOpen(bus) && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        if (!loginOpen(bus))
            return QStringLiteral("the keyring never opened its login collection");
        return {};
    }

    void stop()
    {
        for (QProcess *process : {&m_keyring, &m_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
};
