#include "core/KestroIDs.h"

#include <QTest>

class TestIDs : public QObject
{
    Q_OBJECT

private slots:
    void cameraIdsDifferOnlyInTheLastDigit()
    {
        const QString device = KestroIDs::uuidString(KestroIDs::cameraDevice());
        QCOMPARE(device, QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D21"));
        QCOMPARE(KestroIDs::uuidString(KestroIDs::sourceStream()),
                 QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D22"));
        QCOMPARE(KestroIDs::uuidString(KestroIDs::sinkStream()),
                 QStringLiteral("B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D23"));
    }

    void recognisesItsOwnCamera_data()
    {
        QTest::addColumn<QString>("uniqueID");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("own");
        QTest::addRow("by id") << "B1D2A7E0-5C3F-4E6A-9B8D-0F4C2A6E1D21"
                               << "Some Camera" << true;
        QTest::addRow("by an older name") << "other"
                                          << "Quilly" << true;
        QTest::addRow("lower-case id is another device") << "b1d2a7e0-5c3f-4e6a-9b8d-0f4c2a6e1d21"
                                                         << "Webcam" << false;
        QTest::addRow("someone else's camera") << "usb-1"
                                               << "HD Webcam" << false;
    }

    void recognisesItsOwnCamera()
    {
        QFETCH(QString, uniqueID);
        QFETCH(QString, name);
        QFETCH(bool, own);
        QCOMPARE(KestroIDs::isOwnCamera(uniqueID, name), own);
    }

    void knowsTheAppPaths()
    {
        QCOMPARE(KestroIDs::bundleID(), QStringLiteral("ai.brightloom.kestro"));
        QCOMPARE(KestroIDs::teamID().size(), 10);
        QCOMPARE(KestroIDs::appExecutables().size(), 5);
        QVERIFY(KestroIDs::appExecutables().contains(KestroIDs::appPath() + QStringLiteral("/Contents/MacOS/Quillo")));
        QCOMPARE(KestroIDs::legacyAppPaths(),
                 (QStringList{QStringLiteral("/Applications/Kestro.app"), QStringLiteral("/Applications/Quilly.app")}));
    }
};

QTEST_GUILESS_MAIN(TestIDs)
#include "tst_ids.moc"
