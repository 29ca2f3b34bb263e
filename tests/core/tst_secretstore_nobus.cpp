// Without a session bus there is no secret service: secrets live in memory for
// the run, and the log says so once.
#include "core/Keychain.h"
#include "platform/keychain/SystemSecretStore.h"
#include "support/TestSupport.h"

#include <QTest>

class TestSecretStoreWithoutBus : public QObject
{
    Q_OBJECT

private slots:
    void keepsSecretsInMemoryForTheRun()
    {
        LogCapture log;
        SystemSecretStore store;
        QVERIFY(store.usesMemory());
        Keychain keychain(store);
        QVERIFY(TestSupport::waitFor(keychain.write(QStringLiteral("token"), QStringLiteral("acct"))));
        QCOMPARE(TestSupport::waitFor(keychain.read(QStringLiteral("acct"))),
                 std::optional<QString>(QStringLiteral("token")));
        SystemSecretStore other;
        QVERIFY(!TestSupport::waitFor(Keychain(other).read(QStringLiteral("acct"))));
        QCOMPARE(log.messages(QStringLiteral("keychain")).size(), 2); // one line per store, none per call
        QVERIFY(log.messages(QStringLiteral("keychain")).first().startsWith(QLatin1String("no secret service")));
    }
};

QTEST_GUILESS_MAIN(TestSecretStoreWithoutBus)
#include "tst_secretstore_nobus.moc"
