// The meeting controller while its store can't write: the failure is said in one
// sentence naming the folder, the whole list is handed over again until a write
// works, and the quit's flush answers where the unsaved meetings went.
#include "meetings/MeetingController.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTest>

namespace {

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

QTEST_GUILESS_MAIN(TestMeetingSaveTrouble)
#include "tst_meetingsavetrouble.moc"
