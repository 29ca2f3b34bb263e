#include "app/SingleInstance.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void aSecondLaunchHandsItsLinksToTheFirst()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/quillo.sock");
        SingleInstance running(path);
        QVERIFY(running.claim());
        QSignalSpy opened(&running, &SingleInstance::urlsOpened);
        QSignalSpy reopened(&running, &SingleInstance::reopenRequested);

        SingleInstance second(path);
        QVERIFY(!second.claim());
        const QList<QUrl> links{QUrl(QStringLiteral("kestro://invite?code=ONE")), QUrl(QStringLiteral("kestro://invite?code=T%20W"))};
        QVERIFY(second.handOff(links));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().value<QList<QUrl>>(), links);
        QCOMPARE(reopened.size(), 0);

        SingleInstance third(path);
        QVERIFY(third.handOff({}));
        QTRY_COMPARE(reopened.size(), 1);
    }

    void theSocketIsTheUsersOnly()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/quillo.sock");
        SingleInstance running(path);
        QVERIFY(running.claim());
        QCOMPARE(QFile::permissions(path) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
                 QFile::Permissions());
    }

    void aLeftoverSocketFromACrashIsTakenOver()
    {
        QTemporaryDir tmp;
        const QString path = tmp.path() + QStringLiteral("/quillo.sock");
        QFile leftover(path);
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        SingleInstance running(path);
        QVERIFY(running.claim());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
