// The secret store against a real Secret Service: GNOME Keyring on a private
// session bus that this test starts and stops itself.
#include "core/Keychain.h"
#include "platform/keychain/SystemSecretStore.h"
#include "support/PrivateKeyring.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestSecretService : public QObject
{
    Q_OBJECT

    QProcess m_bus;
    QProcess m_keyring;
    QTemporaryDir m_dir;

    void startKeyring()
    {
        m_keyring.start(
            QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")),
            {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        QVERIFY(m_keyring.waitForStarted());
        m_keyring.write("test-keyring-password");
        m_keyring.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QTRY_VERIFY(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")));
        QTRY_VERIFY(PrivateKeyring::loginOpen(bus));
    }

    void stopKeyring()
    {
        m_keyring.terminate();
        if (!m_keyring.waitForFinished(3000))
            m_keyring.kill();
        QTRY_VERIFY(
            !QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")));
    }

private slots:
    void initTestCase()
    {
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyringDaemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (busDaemon.isEmpty() || keyringDaemon.isEmpty())
            QSKIP("dbus-daemon and gnome-keyring-daemon are needed (scripts/install-deps installs them)");

        m_bus.start(busDaemon, TestSupport::privateBusArguments(m_dir.path()));
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY(m_bus.canReadLine());
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before anything in this process touches the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        m_keyring.setProcessEnvironment(env);
        startKeyring();
    }

    void cleanupTestCase()
    {
        for (QProcess *process : {&m_keyring, &m_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
        }
    }

    void keepsSecretsInTheService()
    {
        LogCapture log;
        SystemSecretStore store;
        QVERIFY(!store.usesMemory());
        Keychain keychain(store);
        const QString account = QStringLiteral("device-token@127.0.0.1:8787");

        QVERIFY(!TestSupport::waitFor(keychain.read(account)));
        QVERIFY(TestSupport::waitFor(keychain.write(QStringLiteral("first"), account)));
        QVERIFY(TestSupport::waitFor(keychain.write(QStringLiteral("sécond \U0001F511"), account)));
        QCOMPARE(TestSupport::waitFor(keychain.read(account)),
                 std::optional<QString>(QStringLiteral("sécond \U0001F511")));

        // Another store (as after a restart) finds it in the service, not in memory.
        SystemSecretStore again;
        QCOMPARE(TestSupport::waitFor(Keychain(again).read(account)),
                 std::optional<QString>(QStringLiteral("sécond \U0001F511")));

        TestSupport::waitFor(keychain.remove(account));
        TestSupport::waitFor(keychain.remove(account));
        QVERIFY(!TestSupport::waitFor(keychain.read(account)));
        QCOMPARE(log.messages(QStringLiteral("keychain")), QStringList());
    }

    // Calls under way when the store goes (the app tearing down with a read,
    // write or delete still out) end when the service answers, as they would
    // have, and touch nothing of the store that is gone.
    void callsOutliveTheStore()
    {
        const QString service = Keychain::service();
        const QString account = QStringLiteral("connector:slack");
        auto store = std::make_unique<SystemSecretStore>();
        QVERIFY(TestSupport::waitFor(store->write(service, account, "kept")).ok());

        QCoro::Task<SecretStore::ReadResult> reading = store->read(service, account);
        store = std::make_unique<SystemSecretStore>();
        QCOMPARE(TestSupport::waitFor(std::move(reading)).data, QByteArray("kept"));

        QCoro::Task<SecretStore::Status> writing = store->write(service, account, "newer");
        store = std::make_unique<SystemSecretStore>();
        QVERIFY(TestSupport::waitFor(std::move(writing)).ok());
        QCOMPARE(TestSupport::waitFor(store->read(service, account)).data, QByteArray("newer"));

        QCoro::Task<SecretStore::Status> removing = store->remove(service, account);
        store = std::make_unique<SystemSecretStore>();
        QVERIFY(TestSupport::waitFor(std::move(removing)).ok());
        QVERIFY(TestSupport::waitFor(store->read(service, account)).status.notFound());
    }

    // A Secret Service that restarts while the app runs (a crash, a new login)
    // no longer knows the session the process opened with the old one; the
    // writes after it must still land.
    void keepsSecretsAfterTheServiceRestarts()
    {
        LogCapture log;
        SystemSecretStore store;
        Keychain keychain(store);
        const QString account = QStringLiteral("connector:google");
        QVERIFY(TestSupport::waitFor(keychain.write(QStringLiteral("before"), account)));

        stopKeyring();
        // Asked while no keyring runs, as by a store still busy, the bus says
        // nobody is there: the keyring started next is the one that answers.
        const QDBusMessage ping = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        QCOMPARE(ping.errorName(), QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
        startKeyring();

        QVERIFY(TestSupport::waitFor(keychain.write(QStringLiteral("after"), account)));
        QCOMPARE(TestSupport::waitFor(keychain.read(account)), std::optional<QString>(QStringLiteral("after")));
        QVERIFY(!store.usesMemory());
        TestSupport::waitFor(keychain.remove(account));
        QCOMPARE(log.messages(QStringLiteral("keychain")), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSecretService)
#include "tst_secretservice.moc"
