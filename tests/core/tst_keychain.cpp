#include "core/Keychain.h"
#include "platform/keychain/MemorySecretStore.h"
#include "support/TestSupport.h"

#include <QTest>

class TestKeychain : public QObject
{
    Q_OBJECT

private slots:
    void keepsSecretsByAccount()
    {
        MemorySecretStore store;
        Keychain keychain(store);
        LogCapture log;

        QVERIFY(!TestSupport::waitFor(keychain.read(QStringLiteral("device-token@a:443"))));
        QVERIFY(TestSupport::waitFor(keychain.write(QStringLiteral("first"), QStringLiteral("device-token@a:443"))));
        QVERIFY(TestSupport::waitFor(keychain.write(QStringLiteral("second"), QStringLiteral("device-token@a:443"))));
        QCOMPARE(store.count(), 1);
        QCOMPARE(TestSupport::waitFor(keychain.read(QStringLiteral("device-token@a:443"))),
                 std::optional<QString>(QStringLiteral("second")));

        const QString text = QStringLiteral("żółć \U0001F511 {\"access\":\"x\"}");
        QVERIFY(TestSupport::waitFor(keychain.write(text, QStringLiteral("connector:google"))));
        QCOMPARE(TestSupport::waitFor(keychain.read(QStringLiteral("connector:google"))), std::optional<QString>(text));

        TestSupport::waitFor(keychain.remove(QStringLiteral("device-token@a:443")));
        TestSupport::waitFor(keychain.remove(QStringLiteral("never-written")));
        QVERIFY(!TestSupport::waitFor(keychain.read(QStringLiteral("device-token@a:443"))));
        QCOMPARE(log.messages(QStringLiteral("keychain")), QStringList());
    }

    void usesTheBundleIdAsService()
    {
        MemorySecretStore store;
        Keychain keychain(store);
        TestSupport::waitFor(keychain.write(QStringLiteral("v"), QStringLiteral("acct")));
        QCOMPARE(store.readNow(QStringLiteral("ai.brightloom.kestro"), QStringLiteral("acct")).data, QByteArray("v"));
    }

    void dataThatIsNotTextReadsAsNothing()
    {
        MemorySecretStore store;
        Keychain keychain(store);
        store.writeNow(Keychain::service(), QStringLiteral("acct"),
                       QByteArray("\xff\xfe\x00"
                                  "bad",
                                  6));
        LogCapture log;
        QVERIFY(!TestSupport::waitFor(keychain.read(QStringLiteral("acct"))));
        QVERIFY(log.lines().isEmpty());
    }

    void logsFailures()
    {
        MemorySecretStore store;
        Keychain keychain(store);
        const SecretStore::Status refused{SecretStore::Status::Failed, 4, QStringLiteral("access denied")};
        store.failReads(refused);
        store.failWrites(refused);
        store.failRemoves({SecretStore::Status::Failed, -2, QString()});
        LogCapture log;

        QVERIFY(!TestSupport::waitFor(keychain.read(QStringLiteral("a"))));
        QVERIFY(!TestSupport::waitFor(keychain.write(QStringLiteral("v"), QStringLiteral("a"))));
        TestSupport::waitFor(keychain.remove(QStringLiteral("a")));
        QCOMPARE(log.messages(QStringLiteral("keychain")),
                 (QStringList{QStringLiteral("keychain read failed 4: access denied"),
                              QStringLiteral("keychain write failed 4: access denied"),
                              QStringLiteral("keychain delete failed -2: ")}));
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
