// The meeting page's rules on a real meeting controller with an in-memory store and a
// manual clock: which tab shows, the reading column, the search state, the summary's
// progress and the actions.
#include "meetings/MeetingController.h"
#include "meetings/MeetingOverlay.h"
#include "meetings/MeetingPersisting.h"
#include "pages/meeting/MeetingPage.h"
#include "pages/meeting/SummaryTab.h"
#include "pages/meeting/TranscriptTint.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Stands in for real storage: it hands the controller whatever a test put in stored and
// storedLive, and keeps the last list it was asked to write. The live id passed to save is
// ignored, so a test can check the meetings written but not which one was live.
class CountingStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    std::optional<QUuid> storedLive;
    // Counted from the first save on, including those made while a meeting starts, so a test reads
    // it after its setup and compares the difference.
    int saves = 0;
    QList<Meeting> lastSaved;

    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return storedLive; }
    void save(const QList<Meeting> &meetings, const std::optional<QUuid> &) override
    {
        ++saves;
        lastSaved = meetings;
    }
};

// Answers a snapshot request inside the call and with no value, so nothing that asks for the
// page's state is left waiting.
class NoPage final : public MeetingOverlay
{
public:
    void setMeeting(const std::optional<Meeting> &) override {}
    void pageSnapshot(SnapshotAnswer answer) override { answer(std::nullopt); }
};

// Gives one entry per text under context.entries, empty texts included, so a text's index in the
// list is also its line index in the transcript. The times start at 1.75e12, a thousand times the
// fixture clock's 1750000000, and go up by 1000 a line.
QJsonObject stateWithLines(const QStringList &texts)
{
    QJsonArray entries;
    for (int i = 0; i < texts.size(); ++i)
        entries.append(QJsonObject{{"type", "line"}, {"ts", 1.75e12 + i * 1000.0}, {"text", texts.at(i)}});
    return QJsonObject{{"context", QJsonObject{{"entries", entries}}}};
}

// Nothing in the meeting itself says that it has ended. It counts as ended because no fixture
// names its id as the live one; pass its id as live and the same value opens as a running meeting.
Meeting ended(const QStringList &texts)
{
    Meeting meeting = Meeting::create(1750000000.0, std::nullopt, {});
    meeting.name = QStringLiteral("Weekly");
    meeting.state = stateWithLines(texts);
    return meeting;
}

// The order of the members matters: they are destroyed from the last to the first, so the
// controller goes before the overlay and the clock it was given. The store pointer is borrowed
// from the controller, which owns the object.
struct Fixture
{
    ManualClock clock{1750000000.0};
    NoPage page;
    CountingStore *store = nullptr;
    std::unique_ptr<MeetingController> meetings;

    explicit Fixture(const QList<Meeting> &stored = {}, std::optional<QUuid> live = std::nullopt)
    {
        // The raw pointer is taken before the move, which leaves owned empty. The store is filled
        // before the controller exists, so a load made in the controller's constructor already
        // finds the meetings.
        auto owned = std::make_unique<CountingStore>();
        store = owned.get();
        store->stored = stored;
        store->storedLive = live;
        meetings = std::make_unique<MeetingController>(std::move(owned), clock);
        meetings->setOverlay(&page);
    }
    // Runs before any member is destroyed, so the controller lets go of the overlay while both
    // still exist.
    ~Fixture() { meetings->setOverlay(nullptr); }

    // Starts a meeting and gives its id.
    QUuid startLive()
    {
        // The live id need not be set when newMeeting returns, so the helper lets events run until
        // it is there before reading it.
        meetings->newMeeting();
        TestSupport::waitUntil([&] { return meetings->liveID().has_value(); });
        return *meetings->liveID();
    }
};

} // namespace

class MeetingPageTest : public QObject
{
    Q_OBJECT

private slots:
    void liveOpensOnNotesWithTheOtherTabsDisabled()
    {
        Fixture fixture;
        const QUuid id = fixture.startLive();
        MeetingPage page(fixture.meetings.get(), id, true, fixture.clock);
        QCOMPARE(page.tab(), MeetingTab::notes);
        QVERIFY(!page.enabled(MeetingTab::summary));
        QVERIFY(!page.enabled(MeetingTab::transcript));
        QVERIFY(page.enabled(MeetingTab::notes));
        QCOMPARE(MeetingPage::disabledHint, QStringLiteral("Ready when the meeting ends"));

        // A pick of a disabled tab is dropped without a change, so the page stays on the notes.
        page.pick(MeetingTab::summary);
        QCOMPARE(page.tab(), MeetingTab::notes);

        // Ending shows the summary; continuing goes back to the notes.
        page.setLive(false);
        QCOMPARE(page.tab(), MeetingTab::summary);
        page.pick(MeetingTab::transcript);
        QCOMPARE(page.tab(), MeetingTab::transcript);
        // The transcript tab is open at this point and is disabled again once the meeting is live,
        // so staying there would leave the user on a tab they could not have picked.
        page.setLive(true);
        QCOMPARE(page.tab(), MeetingTab::notes);
    }

    void anEndedMeetingOpensOnTheSummary()
    {
        Fixture fixture({ended({"hello"})});
        MeetingPage page(fixture.meetings.get(), fixture.meetings->meetings().first().id, false, fixture.clock);
        QCOMPARE(page.tab(), MeetingTab::summary);
        QVERIFY(page.enabled(MeetingTab::summary));
    }

    // openLine and openTranscript reach the transcript of a live meeting although pick refuses it.
    // Each jump carries the clock's time, so two jumps to the same line are different values and
    // the second is announced as well.
    void openLineWhileLiveShowsTheTranscriptAndJumpsEachTime()
    {
        Fixture fixture;
        const QUuid id = fixture.startLive();
        MeetingPage page(fixture.meetings.get(), id, true, fixture.clock);
        QSignalSpy jumps(&page, &MeetingPage::jumpChanged);

        page.openLine(4);
        QCOMPARE(page.tab(), MeetingTab::transcript);
        QVERIFY(!page.enabled(MeetingTab::transcript)); // shown under a disabled item
        const TranscriptJump first = *page.jump();
        QCOMPARE(first.line, 4);
        QCOMPARE(first.at, fixture.clock.now());
        QCOMPARE(page.tintedLine(), 4); // the line shows tinted for a moment

        fixture.clock.advance(0.01);
        page.openLine(4);
        QCOMPARE(jumps.count(), 2);
        QVERIFY(*page.jump() != first);

        // Opening the transcript keeps the jump.
        page.pick(MeetingTab::notes);
        page.openTranscript();
        QCOMPARE(page.tab(), MeetingTab::transcript);
        QCOMPARE(page.jump()->line, 4);
        // The second jump was made at 0.01 s and the clock now stands at 2.01 s, so its two
        // seconds are just over. Opening the transcript again in between did not restart the tint.
        fixture.clock.advance(2.0);
        QCOMPARE(page.tintedLine(), -1);
    }

    // Pins the limit from both sides: an age of exactly 2.0 s is too old, while 1.9 s still
    // scrolls and tints. An absent jump does neither.
    void aJumpTwoSecondsOldIsNotFollowed()
    {
        ManualClock clock;
        TranscriptTint tint(clock);
        QSignalSpy scrolls(&tint, &TranscriptTint::scrollTo);
        tint.follow(TranscriptJump{5, clock.now() - 2.0});
        tint.follow(std::nullopt);
        QCOMPARE(scrolls.count(), 0);
        QVERIFY(!tint.tinted());

        tint.follow(TranscriptJump{5, clock.now() - 1.9});
        QCOMPARE(scrolls.count(), 1);
        QCOMPARE(scrolls.first().first().toInt(), 5);
        QCOMPARE(tint.tinted(), std::optional<int>(5));
    }

    void aTintIsClearedOnlyForItsOwnLine()
    {
        ManualClock clock;
        TranscriptTint tint(clock);
        tint.follow(TranscriptJump{5, clock.now()});
        clock.advance(1.0);
        tint.follow(TranscriptJump{8, clock.now()});
        QCOMPARE(tint.tinted(), std::optional<int>(8));
        clock.advance(1.0); // line 5's wait ends: line 8 keeps its tint
        QCOMPARE(tint.tinted(), std::optional<int>(8));
        clock.advance(1.0);
        QVERIFY(!tint.tinted());
    }

    // The page item may be handed another meeting: it opens as a new page would, and
    // nothing of the old meeting's search, jump or tint follows.
    void anotherMeetingOpensAsANewPage_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<MeetingTab>("tab");
        QTest::addRow("ended") << false << MeetingTab::summary;
        QTest::addRow("live") << true << MeetingTab::notes;
    }

    void anotherMeetingOpensAsANewPage()
    {
        QFETCH(bool, live);
        QFETCH(MeetingTab, tab);
        const Meeting first = ended({"cat and cat", "a cat"});
        Meeting second = ended({"cat again"});
        second.name = QStringLiteral("Other");
        // The controller's live id is set to match what the page is told through setLive further
        // down, so both agree in the live row.
        Fixture fixture({first, second}, live ? std::optional(second.id) : std::nullopt);
        MeetingPage page(fixture.meetings.get(), first.id, false, fixture.clock);
        page.pick(MeetingTab::transcript);
        page.setQuery(QStringLiteral("cat"));
        page.setCurrent(2);
        page.openLine(1);
        QCOMPARE(page.total(), 3);
        QCOMPARE(page.tintedLine(), 1);
        // The spies are made after the old meeting's search and jump, so they count only what the
        // switch to the other meeting announces.
        QSignalSpy tabs(&page, &MeetingPage::tabChanged);
        QSignalSpy queries(&page, &MeetingPage::queryChanged);

        // The tab is read only after both calls, because whether the meeting is live decides
        // between the notes and the summary.
        page.setMeetingIDText(second.id.toString());
        page.setLive(live);
        QCOMPARE(page.tab(), tab);
        QCOMPARE(page.query(), QString());
        QCOMPARE(page.current(), 0);
        QCOMPARE(page.total(), 0);
        QCOMPARE(page.jump(), std::nullopt);
        QCOMPARE(page.tintedLine(), -1);
        QVERIFY(tabs.count() > 0);
        QVERIFY(queries.count() > 0);
        // The old jump's wait ends without touching a tint of the new page's, even on a
        // line with the same id.
        fixture.clock.advance(0.5);
        page.openLine(1);
        // With the old jump at 0 s and the new one at 0.5 s, the clock now stands at 2.1 s: the
        // old wait ended at 2.0 s and the new one runs until 2.5 s.
        fixture.clock.advance(1.6);
        QCOMPARE(page.tintedLine(), 1);
        // Its own search finds its own lines.
        page.setQuery(QStringLiteral("cat"));
        QCOMPARE(page.total(), 1);
    }

    // From some width on the column stays 792 wide and is centred, with the left edge rounded
    // down: (1133 - 792) / 2 = 170.5 gives 170. At 800 it is narrower, with 35 to its left and 26
    // to its right. The page stops being compact between 1133 and 1134.
    void column_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("columnWidth");
        QTest::addColumn<bool>("compact");
        QTest::addRow("800") << 800.0 << 35.0 << 739.0 << true;
        QTest::addRow("1000") << 1000.0 << 104.0 << 792.0 << true;
        QTest::addRow("1133") << 1133.0 << 170.0 << 792.0 << true;
        QTest::addRow("1134") << 1134.0 << 171.0 << 792.0 << false;
    }

    void column()
    {
        QFETCH(double, width);
        QFETCH(double, x);
        QFETCH(double, columnWidth);
        QFETCH(bool, compact);
        Fixture fixture;
        // The id belongs to no meeting of the controller; the column and the compact flag must
        // come out right from the width alone.
        MeetingPage page(fixture.meetings.get(), QUuid::createUuid(), false, fixture.clock);
        page.setWidth(width);
        QCOMPARE(page.column().x, x);
        QCOMPARE(page.column().width, columnWidth);
        QCOMPARE(page.compact(), compact);
    }

    void searchOnlyOnTheTranscriptTab()
    {
        Fixture fixture({ended({"cat and cat", "", "no", "Caf\u00e9 cat"})});
        const QUuid id = fixture.meetings->meetings().first().id;
        MeetingPage page(fixture.meetings.get(), id, false, fixture.clock);

        page.setQuery(QStringLiteral("cat"));
        QCOMPARE(page.total(), 0); // summary tab: no matches computed
        page.pick(MeetingTab::transcript);
        QCOMPARE(page.total(), 3);
        QCOMPARE(page.matches().last(), (TranscriptMatch{3, TextRange{5, 3}}));

        page.setCurrent(2);
        // Finds the capitalised "Caf" too, so the search ignores case. The current index was 2 and
        // would lie outside the single hit if it were kept.
        page.setQuery(QStringLiteral("caf"));
        QCOMPARE(page.current(), 0); // a new query starts at the first hit
        QCOMPARE(page.total(), 1);

        // Query and current outlive a tab change.
        page.setQuery(QStringLiteral("cat"));
        page.setCurrent(1);
        page.pick(MeetingTab::notes);
        // Leaving the tab drops the matches to none, yet this must not reset the current index as
        // a shrunken result does in fewerHitsResetTheCurrentIndex.
        QCOMPARE(page.total(), 0);
        page.pick(MeetingTab::transcript);
        QCOMPARE(page.query(), QStringLiteral("cat"));
        QCOMPARE(page.current(), 1);
    }

    void fewerHitsResetTheCurrentIndex()
    {
        Fixture fixture;
        const QUuid id = fixture.startLive();
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten.append(QStringLiteral("a line"));
        fixture.meetings->applyState(stateWithLines(ten), id);
        MeetingPage page(fixture.meetings.get(), id, true, fixture.clock);
        // The meeting is live, so pick would be refused here; openTranscript is the way in, and
        // matches are computed only on that tab.
        page.openTranscript();
        page.setQuery(QStringLiteral("line"));
        QCOMPARE(page.total(), 10);
        page.setCurrent(7);

        // The live transcript is replaced: ten hits become three and 7 points at none.
        fixture.meetings->applyState(stateWithLines({"line", "line", "line"}), id);
        QCOMPARE(page.total(), 3);
        QCOMPARE(page.current(), 0);

        // A current index still inside the hits stays.
        page.setCurrent(2);
        fixture.meetings->applyState(stateWithLines({"line", "line", "line", "line"}), id);
        QCOMPARE(page.total(), 4);
        QCOMPARE(page.current(), 2);
    }

    void retry_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("onboarding");
        QTest::addRow("sign in") << int(MeetingController::WrapFailure::signIn) << true;
        QTest::addRow("other") << int(MeetingController::WrapFailure::other) << false;
    }

    // A failed sign-in cannot be cured by writing again, so retry sends the user back to
    // onboarding and the wrap-up count stays at 1. After another failure retry runs the wrap-up a
    // second time.
    void retry()
    {
        QFETCH(int, failure);
        QFETCH(bool, onboarding);
        Fixture fixture({ended({"hello"})});
        const QUuid id = fixture.meetings->meetings().first().id;
        int wrapUps = 0;
        // Fails as soon as it runs, with the failure of the data row, and counts its runs.
        fixture.meetings->wrapUp = [&](QUuid, QJsonObject, QString, QString) -> QCoro::Task<MeetingController::WrapResult> {
            ++wrapUps;
            co_return MeetingController::WrapResult{std::nullopt, std::nullopt, MeetingController::WrapFailure(failure)};
        };
        MeetingPage page(fixture.meetings.get(), id, false, fixture.clock);
        QSignalSpy resumed(&page, &MeetingPage::resumeOnboarding);
        QSignalSpy progress(&page, &MeetingPage::progressChanged);

        fixture.meetings->startWrapUp(id);
        QVERIFY(TestSupport::waitUntil([&] { return page.failure().has_value(); }));
        QCOMPARE(*page.failure(), failure);
        QCOMPARE(page.failureCode(), failure);
        QVERIFY(!page.writing());
        QVERIFY(progress.count() > 0);

        page.retry();
        QCOMPARE(resumed.count(), onboarding ? 1 : 0);
        QVERIFY(TestSupport::waitUntil([&] { return wrapUps == (onboarding ? 1 : 2); }));
    }

    void summaryViewFollowsTheWrapUp()
    {
        Fixture fixture({ended({"hello"})});
        const QUuid id = fixture.meetings->meetings().first().id;
        Clock &clock = fixture.clock;
        fixture.meetings->wrapUp = [&clock](QUuid, QJsonObject, QString,
                                            QString) -> QCoro::Task<MeetingController::WrapResult> {
            // Sleeps on the manual clock, so the summary stays in its writing state until the test
            // itself moves the time on by ten seconds.
            co_await clock.sleep(std::chrono::seconds(10));
            co_return MeetingController::WrapResult{std::nullopt, std::nullopt, MeetingController::WrapFailure::other};
        };
        MeetingPage page(fixture.meetings.get(), id, false, fixture.clock);
        QCOMPARE(page.summaryView(), int(SummaryTab::View::empty));

        fixture.meetings->startWrapUp(id);
        QVERIFY(TestSupport::waitUntil([&] { return page.writing(); }));
        QCOMPARE(page.summaryView(), int(SummaryTab::View::writing));
        fixture.clock.advance(10);
        QVERIFY(TestSupport::waitUntil([&] { return page.failure().has_value(); }));
        QCOMPARE(page.summaryView(), int(SummaryTab::View::failed));
    }

    void theSubtitleIsReadAgainOnItsSchedule()
    {
        Fixture fixture({ended({"hello"})});
        const QUuid id = fixture.meetings->meetings().first().id;
        MeetingPage page(fixture.meetings.get(), id, false, fixture.clock);
        QVERIFY(!page.subtitle().isEmpty());
        QVERIFY(!page.subtitle().startsWith(QStringLiteral("Live now")));
        QSignalSpy refreshed(&page, &MeetingPage::subtitleChanged);

        // An ended meeting's subtitle is read again after an hour: nothing at 3599 s, one signal
        // at 3600 s.
        fixture.clock.advance(3599);
        QCOMPARE(refreshed.count(), 0);
        fixture.clock.advance(1);
        QCOMPARE(refreshed.count(), 1);

        // Live (continued), it is read again as its minutes turn, and only then: what
        // it showed last is what it would read at every moment.
        fixture.meetings->continueMeeting(id);
        QVERIFY(TestSupport::waitUntil([&] { return fixture.meetings->liveID() == id; }));
        page.setLive(true);
        QVERIFY(page.subtitle().startsWith(QStringLiteral("Live now")));
        QString shown = page.subtitle();
        connect(&page, &MeetingPage::subtitleChanged, this, [&] { shown = page.subtitle(); });
        fixture.clock.advance(2); // off the turns, which fall on the half minute
        refreshed.clear();
        // Sixty steps of 5 s make 300 s, hence the five refreshes expected below. After each step
        // the text last announced is compared with a fresh read, so a refresh that comes late or
        // is missing shows up.
        for (int step = 0; step < 60; ++step) {
            fixture.clock.advance(5);
            QCOMPARE(shown, page.subtitle());
        }
        QCOMPARE(refreshed.count(), 5);

        fixture.meetings->endMeeting();
        QVERIFY(TestSupport::waitUntil([&] { return !fixture.meetings->liveID(); }));
        page.setLive(false);
        refreshed.clear();
        fixture.clock.advance(60);
        QCOMPARE(refreshed.count(), 0);
    }

    void tenEditsWriteTheNotesOnceASecondAfterTheLast()
    {
        Fixture fixture;
        const QUuid id = fixture.startLive();
        MeetingPage page(fixture.meetings.get(), id, true, fixture.clock);
        const int before = fixture.store->saves;
        QString text;
        // The edits fall at 0, 0.5 and so on up to 4.5 s, and the clock ends at 5.0 s. Each edit
        // starts the one-second wait anew, so nothing has been saved yet; the controller has the
        // text already, and the half second that follows brings the one save.
        for (int i = 0; i < 10; ++i) {
            text.append(QChar(u'a' + i));
            page.notesChanged(text);
            fixture.clock.advance(0.5);
        }
        QCOMPARE(fixture.meetings->meeting(id)->userNotes, text);
        QCOMPARE(fixture.store->saves, before);
        fixture.clock.advance(0.5);
        QVERIFY(TestSupport::waitUntil([&] { return fixture.store->saves == before + 1; }));
        QCOMPARE(fixture.store->lastSaved.first().userNotes, text);
    }

    void renameAndEnd()
    {
        Fixture fixture;
        const QUuid id = fixture.startLive();
        MeetingPage page(fixture.meetings.get(), id, true, fixture.clock);
        page.commitRename(QStringLiteral("Planning"));
        QCOMPARE(fixture.meetings->meeting(id)->name, QStringLiteral("Planning"));
        page.endMeeting();
        QVERIFY(TestSupport::waitUntil([&] { return !fixture.meetings->liveID(); }));
    }
};

// Runs on a core application without a GUI, so nothing in these tests may need a window or a font.
QTEST_GUILESS_MAIN(MeetingPageTest)
#include "tst_meetingpage.moc"
