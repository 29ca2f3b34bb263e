// The meeting controller while its store can't write: the failure is said in one
// sentence naming the folder, the whole list is handed over again until a write
// works, and the quit's flush answers where the unsaved meetings went. What the
// file store set aside, and a delete it could not finish, are said beside it.
#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingJournal.h"
#include "meetings/MeetingStoreEncoder.h"
#include "meetings/UnsavedMeetings.h"
#include "support/ManualClock.h"
#include "support/ReadOnlyMount.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool g_privateMounts = false;

using WriteTrouble = MeetingPersisting::WriteTrouble;

// A store that fails its writes while `failing` holds a reason, and tells as the
// file store does: after each failed write, and once when writing works again.
class FailingStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    std::optional<QUuid> storedLive;
    std::optional<WriteTrouble> failing;
    QString keepIn; // where a flush keeps what it could not write
    QList<QList<Meeting>> savedLists;
    int flushes = 0;

    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return storedLive; }
    void save(const QList<Meeting> &meetings, const std::optional<QUuid> &) override
    {
        savedLists.append(meetings);
        if (failing) {
            trouble = failing;
        } else if (trouble) {
            trouble.reset();
        } else {
            return;
        }
        if (told)
            told();
    }
    void flush() override
    {
        ++flushes;
        if (trouble)
            trouble->keptIn = keepIn;
    }
    std::optional<WriteTrouble> writeTrouble() const override { return trouble; }
    void setOnWriteTrouble(std::function<void()> changed) override { told = std::move(changed); }

private:
    std::optional<WriteTrouble> trouble;
    std::function<void()> told;
};

Meeting record(const QString &name, double updatedAt)
{
    Meeting meeting = Meeting::create(updatedAt, std::nullopt, {});
    meeting.name = name;
    meeting.hasDefaultName = false;
    meeting.updatedAt = updatedAt;
    return meeting;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

const QString kSentence = QStringLiteral("Quillo can’t save your meetings in “/home/ana/.local/share/Kestro/sessions” "
                                         "(Read-only file system), and keeps trying.");

} // namespace

class TestMeetingSaveTrouble : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    FailingStore *store = nullptr;
    std::unique_ptr<MeetingController> controller;

    MeetingController &make(const QList<Meeting> &meetings, std::optional<QUuid> live)
    {
        auto fake = std::make_unique<FailingStore>();
        fake->stored = meetings;
        fake->storedLive = live;
        store = fake.get();
        controller = std::make_unique<MeetingController>(std::move(fake), *clock);
        return *controller;
    }

    // Time passes, and what the store told on the way is taken in.
    void advance(double seconds)
    {
        clock->advance(seconds);
        QCoreApplication::processEvents();
    }

private slots:
    void init() { clock = std::make_unique<ManualClock>(1750000000.0); }
    void cleanup() { controller.reset(); }

    void aFailedSaveIsSaidAndTriedAgainUntilOneWorks()
    {
        const Meeting a = record("Design", 100);
        auto &meetings = make({a}, std::nullopt);
        QSignalSpy said(&meetings, &MeetingController::saveTroubleChanged);
        LogCapture log;
        store->failing = WriteTrouble{
            QStringLiteral("/home/ana/.local/share/Kestro/sessions"), QStringLiteral("Read-only file system"), {}, {}};

        meetings.rename(a.id, QStringLiteral("Design review"));
        QCOMPARE(store->savedLists.size(), 1);
        QTRY_COMPARE(meetings.saveTrouble(), kSentence);
        QCOMPARE(said.size(), 1);

        // Tried again every five seconds, with the whole list as it is then.
        advance(4.9);
        QCOMPARE(store->savedLists.size(), 1);
        advance(0.1);
        QCOMPARE(store->savedLists.size(), 2);
        QCOMPARE(store->savedLists.last().first().name, QStringLiteral("Design review"));
        advance(5);
        QCOMPARE(store->savedLists.size(), 3);
        QCOMPARE(said.size(), 1);
        QCOMPARE(log.messages(QStringLiteral("meeting"))
                     .filter(QStringLiteral("meetings not saved in /home/ana/.local/share/Kestro/sessions "
                                            "(Read-only file system); trying again every 5 s"))
                     .size(),
                 1);

        // The folder takes writes again: the next try works, and the sentence goes.
        store->failing.reset();
        advance(5);
        QCOMPARE(store->savedLists.size(), 4);
        QCOMPARE(meetings.saveTrouble(), QString());
        QCOMPARE(said.size(), 2);
        QVERIFY(log.contains(QStringLiteral("meetings saved again")));
        advance(60);
        QCOMPARE(store->savedLists.size(), 4);
    }

    // What the file store could not read is said from the start, where it
    // still is, then where it went aside at the first write, once: a dismissed
    // notice stays dismissed (also when it was read before its file went), and
    // the next start sets nothing aside again. A delete the store could not
    // finish is said, where and why, until it is finished.
    void whatTheStoreSetAsideAndADeleteOwesAreSaid_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("atStart");  // %1 the store's folder
        QTest::addColumn<QString>("sentence"); // %1 the store's folder, %2 the kept list
        QTest::addColumn<bool>("readAtStart");
        const QString journalAtStart = QStringLiteral(
            "Quillo couldn’t read the latest changes to “Design review” in “%1/meetings.journal”. "
            "They aren’t shown; Quillo sets them aside before it saves again.");
        const QString journalAside = QStringLiteral(
            "Quillo couldn’t read the latest changes to “Design review” and set them aside in "
            "“%1/meetings-journal-not-taken-in-2025-06-15T15-06-40Z-of-"
            "11111111-1111-4111-8111-111111111111.journal”. They aren’t shown.");
        QTest::addRow("a journal set aside") << "journal" << journalAtStart << journalAside << false;
        QTest::addRow("a journal set aside, its notice read before it went")
            << "journal" << journalAtStart << journalAside << true;
        QTest::addRow("a store set aside")
            << "store"
            << QStringLiteral("Quillo couldn’t read your saved meetings in “%1/meetings.json”. They aren’t listed; "
                              "Quillo sets the file aside before it saves again.")
            << QStringLiteral("Quillo couldn’t read your saved meetings and set them aside in "
                              "“%1/meetings-unreadable-2025-06-15T15-06-40Z.json”. They aren’t listed.")
            << false;
        QTest::addRow("entries set aside")
            << "entries"
            << QStringLiteral("Quillo couldn’t read some of your saved meetings in “%1/meetings.json”. They aren’t "
                              "listed; Quillo sets a copy aside before it saves again.")
            << QStringLiteral("Quillo couldn’t read some of your saved meetings and set them aside in "
                              "“%1/meetings-with-unreadable-entries-2025-06-15T15-06-40Z.json”. They aren’t listed.")
            << false;
        QTest::addRow("a delete left owed")
            << "delete" << QString()
            << QStringLiteral("A delete isn’t finished yet: Quillo can’t write to “%2” (Read-only file system). "
                              "It finishes the delete when it can.")
            << false;
    }
    void whatTheStoreSetAsideAndADeleteOwesAreSaid()
    {
        QFETCH(QString, kind);
        QFETCH(QString, atStart);
        QFETCH(QString, sentence);
        QFETCH(bool, readAtStart);
        QTemporaryDir dir;
        QTemporaryDir keep;
        const QString keepFolder = keep.path() + "/unsaved";
        const QLocale enUS(QLocale::English, QLocale::UnitedStates);
        const auto makeStore = [&] {
            auto store = std::make_unique<FileMeetingPersistence>(dir.path(), clock.get(), enUS, QTimeZone::utc());
            store->setKeepFolders({keepFolder});
            return store;
        };
        Meeting design = record("Design review", 200);
        design.id = QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111"));
        const Meeting budget = record("Budget", 100);
        QString kept;
        std::optional<TestSupport::ReadOnlyMount> refusing;
        if (kind == "journal") {
            // The live meeting's notes went to the journal, and the run was
            // killed; then one byte of the journal's first record changed.
            {
                auto store = makeStore();
                store->save({design, budget}, design.id);
                Meeting typed = design;
                typed.userNotes = QStringLiteral("eight lines of notes");
                store->save({typed, budget}, design.id);
                store->waitForWrites();
            }
            QByteArray journal = readFile(dir.path() + "/meetings.journal");
            QVERIFY(journal.size() > MeetingJournal::headerSize + MeetingJournal::recordOverhead + 4);
            journal[MeetingJournal::headerSize + MeetingJournal::recordOverhead + 4] ^= 0x20;
            writeFile(dir.path() + "/meetings.journal", journal);
        } else if (kind == "store") {
            writeFile(dir.path() + "/meetings.json", R"({"version":4,"meetings":[)");
        } else if (kind == "entries") {
            writeFile(dir.path() + "/meetings.json",
                      R"({"version":4,"liveID":null,"meetings":[{"id":"22222222-2222-4222-8222-222222222222",)"
                      R"("name":"Budget","createdAt":1,"updatedAt":2,"renamedByUser":true},{"id":"x"}]})");
        } else {
            // A quit that couldn't write kept the list; its folder refuses
            // writes since.
            if (!g_privateMounts)
                QSKIP("a read-only folder for root needs a mount namespace of its own");
            {
                auto store = makeStore();
                store->save({design, budget}, std::nullopt);
                store->flush();
            }
            kept = UnsavedMeetings::keep({keepFolder}, dir.path(), {design, budget}, std::nullopt, clock->now(), {}).path;
            QVERIFY(!kept.isEmpty());
            refusing.emplace(keepFolder);
            QVERIFY(refusing->isOn());
        }
        const QString expected = QString(sentence).replace("%1", dir.path()).replace("%2", kept);
        const auto notices = [](const MeetingController &meetings) {
            return meetings.property("setAsideNotices").toStringList();
        };
        const auto unfinished = [](const MeetingController &meetings) {
            return meetings.property("unfinishedDelete").toString();
        };
        {
            MeetingController meetings(makeStore(), *clock);
            QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
            if (kind == "delete") {
                meetings.deleteMeeting(design.id);
                TestSupport::waitUntil([&] { return !unfinished(meetings).isEmpty(); });
                QCOMPARE(unfinished(meetings), expected);
                QCOMPARE(notices(meetings), QStringList());
                // The folder takes writes again: the next write finishes the
                // delete, and the sentence goes.
                refusing.reset();
                meetings.rename(budget.id, QStringLiteral("Budget for icons"));
                QVERIFY(TestSupport::waitUntil([&] { return unfinished(meetings).isEmpty(); }));
                QVERIFY(!readFile(kept).contains("Design review"));
                return;
            }
            // Said from the start, where it still is.
            QCoreApplication::processEvents();
            QCOMPARE(notices(meetings), QStringList{QString(atStart).replace("%1", dir.path())});
            if (readAtStart) {
                QVERIFY(QMetaObject::invokeMethod(&meetings, "dismissSetAsideNotice", Q_ARG(int, 0)));
                QCOMPARE(notices(meetings), QStringList());
                meetings.newMeeting();
                meetings.persistence().flush();
                QCoreApplication::processEvents();
                QVERIFY(QFileInfo::exists(
                    QString(expected).section(QStringLiteral("“"), -1).section(QStringLiteral("”"), 0, 0)));
                QCOMPARE(notices(meetings), QStringList());
                return;
            }
            // The first write sets aside what the load could not read.
            meetings.newMeeting();
            TestSupport::waitUntil(
                [&] { return notices(meetings) != QStringList{QString(atStart).replace("%1", dir.path())}; });
            QCOMPARE(notices(meetings), QStringList{expected});
            QCOMPARE(unfinished(meetings), QString());
            QVERIFY(QMetaObject::invokeMethod(&meetings, "dismissSetAsideNotice", Q_ARG(int, 0)));
            QCOMPARE(notices(meetings), QStringList());
            meetings.newMeeting();
            meetings.persistence().flush();
            QCoreApplication::processEvents();
            QCOMPARE(notices(meetings), QStringList());
        }
        // The next start has nothing more to set aside, and says nothing.
        MeetingController meetings(makeStore(), *clock);
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        meetings.newMeeting();
        meetings.persistence().flush();
        QCoreApplication::processEvents();
        QCOMPARE(notices(meetings), QStringList());
    }

    // A file that was moved away by hand before the first write has nothing
    // left to set aside: its notice goes, and none stays on the new store.
    void aPendingNoticeGoesWithItsFile()
    {
        QTemporaryDir dir;
        writeFile(dir.path() + "/meetings.json", R"({"version":4,"meetings":[)");
        MeetingController meetings(
            std::make_unique<FileMeetingPersistence>(dir.path(), clock.get(),
                                                     QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc()),
            *clock);
        QVERIFY(TestSupport::waitUntil([&] { return meetings.isLoaded(); }));
        QCoreApplication::processEvents();
        QCOMPARE(meetings.setAsideNotices().size(), 1);

        QVERIFY(QFile::rename(dir.path() + "/meetings.json", dir.path() + "/moved-by-hand.json"));
        meetings.newMeeting();
        meetings.persistence().flush();
        QVERIFY(TestSupport::waitUntil([&] { return meetings.setAsideNotices().isEmpty(); }));
        QVERIFY(QFileInfo::exists(dir.path() + "/meetings.json"));
    }

    // The quit's flush answers whether everything is on the disk, and if not,
    // where the store kept it.
    void theFlushAtQuitSaysWhereTheMeetingsWent()
    {
        const Meeting live = record("Live", 100);
        auto &meetings = make({live}, live.id);
        QVERIFY(!meetings.flushNow());

        store->failing = WriteTrouble{QStringLiteral("/data/sessions"), QStringLiteral("No space left on device"), {}, {}};
        store->keepIn = QStringLiteral("/run/user/1000/Kestro/unsaved-meetings/meetings-1.json");
        meetings.setNotes(QStringLiteral("last words"), live.id);
        const auto trouble = meetings.flushNow();
        QVERIFY(trouble);
        QCOMPARE(trouble->folder, QStringLiteral("/data/sessions"));
        QCOMPARE(trouble->keptIn, store->keepIn);
        QCOMPARE(store->savedLists.last().first().userNotes, QStringLiteral("last words"));
    }
};

int main(int argc, char **argv)
{
    // Before any thread starts, so the read-only mounts stay the test's own.
    g_privateMounts = TestSupport::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestMeetingSaveTrouble test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_meetingsavetrouble.moc"
