// A live meeting whose notes are typed while the sessions folder refuses writes:
// the page says that nothing is being saved, naming the folder; the quit keeps
// the meetings elsewhere and its log line says so; once the folder takes writes
// again, the next start has the notes, in the window and on disk.
//
// The folder is made read-only with a read-only bind mount, which holds for root
// too. The program runs in a mount namespace of its own, entered before any
// thread starts, so the mount is seen by this program and nothing else.
#include "journeys/Journey.h"

#include "meetings/FileMeetingPersistence.h"
#include "platform/base/AppPaths.h"
#include "support/ReadOnlyMount.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QStandardPaths>
#include <QTest>

namespace {

bool g_privateMounts = false;

// What the store in the sessions folder holds, as the next start would load it.
std::optional<MeetingPersisting::Loaded> stored()
{
    return FileMeetingPersistence::readStored(AppPaths::sessionsDir());
}

} // namespace

class TestJourneyUnsaved : public QObject
{
    Q_OBJECT

private slots:
    void init() { Journey::World::get().freshStart(); }

    void notesTypedWhileTheFolderRefusesWritesAreKept()
    {
        if (!g_privateMounts)
            QSKIP("a mount namespace of its own needs root");
        const QString sessions = AppPaths::sessionsDir();
        const QString typed = QStringLiteral("the budget for icons is tight");

        // An earlier day: signed in, set up, and a meeting started.
        {
            Journey::App app;
            QVERIFY(app.signInAndSetUp());
            QVERIFY(app.clickText(QStringLiteral("Start a meeting")));
            QVERIFY(app.waitForText(QStringLiteral("End Meeting")));
        }
        const auto before = stored();
        QVERIFY(before && before->liveID);
        const QUuid live = *before->liveID;

        const QDir kept(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        QStringLiteral("/Kestro/unsaved-meetings"));
        TestSupport::ReadOnlyMount readOnly(sessions);
        QVERIFY(readOnly.isOn());
        QVERIFY(!QFile(sessions + QStringLiteral("/probe")).open(QIODevice::WriteOnly));
        {
            LogCapture log;
            Journey::App app;
            QVERIFY(app.waitForText(QStringLiteral("End Meeting")));
            if (!app.named(QStringLiteral("notesTab")))
                QVERIFY(app.clickText(QStringLiteral("Notes")));
            QQuickItem *notes = app.waitForNamed(QStringLiteral("notesTab"));
            QVERIFY(notes);
            app.click(notes);
            app.type(typed);

            // The notes are saved a second after the last key; that save fails.
            QQuickItem *sentence = app.waitForNamed(QStringLiteral("saveTrouble"), 20000);
            QVERIFY(sentence);
            QCOMPARE(sentence->property("text").toString(),
                     QStringLiteral("Quillo can’t save your meetings in “") + sessions +
                         QStringLiteral("” (Read-only file system), and keeps trying."));
            app.quit();

            // The quit says where the meetings went: under the cache folder, which takes writes.
            const QStringList quitLines = log.messages(QStringLiteral("app")).filter(QStringLiteral("quit:"));
            QCOMPARE(quitLines.size(), 1);
            const QStringList keptFiles = kept.entryList(QDir::Files);
            QCOMPARE(keptFiles.size(), 1);
            QCOMPARE(quitLines.first(), QStringLiteral("quit: meetings could not be saved in ") + sessions +
                                            QStringLiteral(" (Read-only file system); kept in ") +
                                            kept.filePath(keptFiles.first()) + QStringLiteral(" for the next start"));
        }
        // Nothing reached the folder, and the store there is the one it was.
        const auto during = stored();
        QVERIFY(during);
        QCOMPARE(during->meetings.size(), 1);
        QCOMPARE(during->meetings.first().userNotes, QString());

        readOnly.restore();
        {
            Journey::App app;
            QVERIFY(app.waitForText(QStringLiteral("End Meeting")));
            if (!app.named(QStringLiteral("notesTab")))
                QVERIFY(app.clickText(QStringLiteral("Notes")));
            QQuickItem *notes = app.waitForNamed(QStringLiteral("notesTab"));
            QVERIFY(notes);
            QCOMPARE(notes->property("text").toString(), typed);
            QVERIFY(!app.named(QStringLiteral("saveTrouble")));
        }
        const auto after = stored();
        QVERIFY(after);
        QCOMPARE(after->liveID, std::optional<QUuid>(live));
        QCOMPARE(after->meetings.size(), 1);
        QCOMPARE(after->meetings.first().userNotes, typed);
        QVERIFY(kept.entryList(QDir::Files).isEmpty());
    }

    // A store file that no longer reads: its meetings aren't listed, and once
    // the first write has set the file aside, the page says so and where, until
    // the presenter dismisses it.
    void aStoreThatDoesNotReadIsSaidWhereItWentAside()
    {
        const QString sessions = AppPaths::sessionsDir();
        {
            Journey::App app;
            QVERIFY(app.signInAndSetUp());
            QVERIFY(app.clickText(QStringLiteral("Start a meeting")));
            QVERIFY(app.waitForText(QStringLiteral("End Meeting")));
        }
        QFile store(sessions + QStringLiteral("/meetings.json"));
        QVERIFY(store.open(QIODevice::ReadWrite));
        QByteArray bytes = store.readAll();
        QVERIFY(bytes.startsWith('{'));
        bytes[0] = 'X';
        QVERIFY(store.seek(0));
        QCOMPARE(store.write(bytes.left(1)), 1);
        store.close();

        // Said from the start, where the file still is: the meetings are gone
        // from the list, and the window tells why.
        Journey::App app;
        QVERIFY(app.waitForText(QStringLiteral("No meetings yet")));
        QVERIFY(app.waitForText(QStringLiteral("Quillo couldn’t read your saved meetings in “") + sessions +
                                QStringLiteral("/meetings.json”. They aren’t listed; Quillo sets the file aside "
                                               "before it saves again.")));
        QVERIFY(app.clickText(QStringLiteral("Start a meeting")));
        QVERIFY(TestSupport::waitUntil(
            [&] { return !QDir(sessions).entryList({QStringLiteral("meetings-unreadable-*.json")}).isEmpty(); }));
        const QStringList aside = QDir(sessions).entryList({QStringLiteral("meetings-unreadable-*.json")});
        QCOMPARE(aside.size(), 1);
        const QString path = sessions + QLatin1Char('/') + aside.first();
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        const QString sentence = QStringLiteral("Quillo couldn’t read your saved meetings and set them aside in “") +
                                 path + QStringLiteral("”. They aren’t listed.");
        QQuickItem *notice = app.waitForText(sentence, 20000);
        QVERIFY2(notice, qPrintable(app.texts().join(QLatin1Char('\n'))));
        QCOMPARE(notice->objectName(), QStringLiteral("setAsideNotice"));

        QQuickItem *ok = app.named(QStringLiteral("setAsideNoticeOK"));
        QVERIFY(ok);
        app.click(ok);
        QTRY_VERIFY(!app.named(QStringLiteral("setAsideNotice")));
        QVERIFY(app.waitForText(QStringLiteral("End Meeting")));
    }
};

int main(int argc, char **argv)
{
    g_privateMounts = TestSupport::enterPrivateMountNamespace();
    Journey::prepareProcess();
    QApplication app(argc, argv);
    TestJourneyUnsaved test;
    return Journey::run(test, argc, argv);
}

#include "tst_journey_unsaved.moc"
