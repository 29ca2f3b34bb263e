// The meeting controller: the switch of the live meeting with a card page that
// answers at once, late or never; the wrap-up with a scripted backend; the edits.
#include "NestedState.h"
#include "platform/base/Clock.h"
#include "platform/base/NextSignal.h"
#include "support/ManualClock.h"
#include "meetings/LiveMinutes.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingStoreLimits.h"
#include "meetings/MeetingInfo.h"
#include "support/TestSupport.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <future>
#include <memory>
#include <thread>

using WrapResult = MeetingController::WrapResult;
using WrapFailure = MeetingController::WrapFailure;

namespace {

// Points at the fixture's list only while a test runs: init() sets it and cleanup() clears it
// again. The fakes append from different objects into this one list, so a test can compare the
// order of a save, an overlay change and a wrap-up, which separate counters could not show.
QStringList *g_events = nullptr; // what happened, in order, across the fakes

// Drops the event when no list is set, so a fake that is called outside a running test does no
// harm.
void note(const QString &event)
{
    if (g_events)
        g_events->append(event);
}

// Eight characters are enough to tell the few meetings of a test apart and keep a failed
// comparison of events readable. An absent id gives "none", so the end of a live meeting reads
// "save live=none".
QString shortID(const std::optional<QUuid> &id)
{
    return id ? id->toString(QUuid::WithoutBraces).left(8) : QStringLiteral("none");
}

// Works in memory on the calling thread. A save only records what it was given and does not change
// `stored` or `storedLive`, so these keep telling what the controller started from.
class FakeStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    std::optional<QUuid> storedLive;
    // Counts the calls of save(). Many tests read it before and after a step to prove that the
    // step wrote exactly once or not at all.
    int saves = 0;
    int flushes = 0;
    // Grows together with savedLive: entry i of both lists comes from the same save, so a test can
    // ask which meeting was live in a given write.
    QList<QList<Meeting>> savedLists;
    QList<std::optional<QUuid>> savedLive;

    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return storedLive; }
    void save(const QList<Meeting> &meetings, const std::optional<QUuid> &liveID) override
    {
        ++saves;
        savedLists.append(meetings);
        savedLive.append(liveID);
        // Only the live id goes into the event. That is enough to tell the save made before the
        // live meeting is let go from the one made after it.
        note(QStringLiteral("save live=") + shortID(liveID));
    }
    void flush() override { ++flushes; }
};

// A store whose load is answered on a thread of its own once the test opens the gate.
class GatedStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    std::optional<QUuid> storedLive;
    int saves = 0;
    QList<QList<Meeting>> savedLists;
    // A one-shot latch: the loader thread waits on its future, and open() fulfils it. It can be
    // neither closed nor used for a second load.
    std::promise<void> gate;
    std::thread loader;

    // Destroying a std::thread that is still joinable ends the program, and joining one that still
    // waits at the gate would hang. So a test that never opened the gate has it opened here first.
    // The join comes before the members go, since the thread reads them.
    ~GatedStore() override
    {
        if (loader.joinable()) {
            open();
            loader.join();
        }
    }
    // Fulfilling a std::promise twice throws, and both a test and the destructor may call this.
    // The flag makes the second call do nothing. It is a plain bool because only the test's own
    // thread reads or writes it.
    void open()
    {
        if (!opened) {
            opened = true;
            gate.set_value();
        }
    }
    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return storedLive; }
    // Starts the thread and returns at once with a future that stays unfulfilled until open(). It
    // can be called once per store, because a second get_future() on the gate would throw. The
    // promise is shared so that it lives on in the thread after this function has returned.
    std::shared_future<Loaded> loadInBackground(std::function<void()> ready) override
    {
        auto answer = std::make_shared<std::promise<Loaded>>();
        loader = std::thread([this, answer, ready, opening = gate.get_future()] {
            opening.wait();
            // The answer is set before ready() is called, so whoever reacts to the notice finds
            // the future already fulfilled. Both run on the loader thread; bringing the notice
            // over to the controller's thread is up to the callback.
            answer->set_value({stored, storedLive});
            ready();
        });
        return answer->get_future().share();
    }
    void save(const QList<Meeting> &meetings, const std::optional<QUuid> &) override
    {
        ++saves;
        savedLists.append(meetings);
    }

private:
    bool opened = false;
};

class FakeOverlay final : public MeetingOverlay
{
public:
    // With atOnce the answer is called inside pageSnapshot(), so a whole switch runs within one
    // call. With late it is kept until answerLate(). With never it is neither called nor kept.
    enum class Mode { atOnce, late, never };
    Mode mode = Mode::atOnce;
    // What the page answers with; nullopt stands for a page that has nothing to give. It is read
    // when the answer is made, not when the snapshot is asked for, so a late answer carries the
    // value of that later moment.
    std::optional<QJsonObject> pageState;
    QList<SnapshotAnswer> waiting;
    int snapshots = 0;
    // One entry for each setMeeting() call, in order; nullopt records that the overlay was told of
    // no meeting.
    QList<std::optional<QUuid>> shown;

    void setMeeting(const std::optional<Meeting> &meeting) override
    {
        shown.append(meeting ? std::optional<QUuid>(meeting->id) : std::nullopt);
        note(QStringLiteral("overlay ") + shortID(meeting ? std::optional<QUuid>(meeting->id) : std::nullopt));
    }
    void pageSnapshot(SnapshotAnswer answer) override
    {
        ++snapshots;
        if (mode == Mode::atOnce)
            answer(pageState);
        else if (mode == Mode::late)
            waiting.append(std::move(answer));
    }
    // The list is copied and emptied before the first answer is called. An answer may lead the
    // controller to ask for another snapshot, which would append to the list being walked; this
    // way it waits for the next call, and no answer is given twice.
    void answerLate()
    {
        const auto answers = waiting;
        waiting.clear();
        for (const SnapshotAnswer &answer : answers)
            answer(pageState);
    }
};

// A backend whose wrap-up answers only when the test releases it.
class WrapScript : public QObject
{
    Q_OBJECT
public:
    struct Call
    {
        QUuid id;
        QJsonObject state;
        QString name;
        QString notes;
    };
    QList<Call> calls;
    // Answers released but not yet fetched, by meeting. An answer released before anyone waits for
    // it is kept and found at once.
    QHash<QUuid, WrapResult> results;

    // The result is stored before the signal goes out, because a waiting coroutine looks for it as
    // soon as it wakes. The signal names no meeting: it wakes every waiter, and those whose result
    // is not there go back to waiting.
    void release(const QUuid &id, const WrapResult &result)
    {
        results.insert(id, result);
        emit released();
    }

signals:
    void released();
};

// Takes its arguments by value, since the coroutine goes on after the call that started it has
// returned and references could dangle by then.
QCoro::Task<WrapResult> scriptedWrap(QPointer<WrapScript> script, QUuid id)
{
    // Looped because one signal serves all meetings: a release for another id wakes this coroutine
    // too. The pointer is tested again on each round, as the script can be deleted while the
    // coroutine is suspended.
    while (script && !script->results.contains(id))
        co_await Signals::next(script.data(), &WrapScript::released);
    if (!script)
        co_return WrapResult{};
    // The result is taken out, not copied, so a retry for the same meeting waits for a release of
    // its own and does not get the old answer again.
    co_return script->results.take(id);
}

// Fails inside the coroutine and not in the call itself: the exception is held in the returned
// task and comes out where the controller awaits it.
QCoro::Task<WrapResult> throwingWrap()
{
    throw std::runtime_error("no backend");
    // Not reached, but it has to stay: this co_return is what makes the function a coroutine.
    // Without it the exception would leave the call directly, before there is a task to await.
    co_return WrapResult{};
}

// Builds a meeting with a known place in the list, which is sorted by updatedAt. The same time is
// passed to Meeting::create() as its start, which the live minutes count from. Tests can pass
// nullopt as the state to get a meeting that has nothing to wrap up.
Meeting record(const QString &name, double updatedAt, std::optional<QJsonObject> state = QJsonObject{{"v", 0}})
{
    Meeting meeting = Meeting::create(updatedAt, std::nullopt, {});
    meeting.name = name;
    // Marks the name as given, not default. Tests that expect the backend's title to be taken
    // build their meeting with Meeting::create() directly instead, so that it keeps its default
    // name.
    meeting.hasDefaultName = false;
    meeting.updatedAt = updatedAt;
    meeting.state = std::move(state);
    return meeting;
}

// The shape a finished wrap-up's state has here: the lead sits under notes, then summary. A test
// that needs a link in the answer adds it to the same "notes" object.
QJsonObject summaryState(const QString &lead)
{
    return {{"notes", QJsonObject{{"summary", QJsonObject{{"lead", lead}}}}}};
}

} // namespace

// One fixture serves all tests. init() gives each a fresh clock, overlay and script; the test then
// calls make(), or builds a controller of its own around a GatedStore. Time passes only through
// clock->advance(), so deadlines and delayed saves are checked without real waiting.
class TestMeetingController : public QObject
{
    Q_OBJECT

    QStringList events;
    // Declared before the controller, which keeps a reference to it, so that it is destroyed after
    // it.
    std::unique_ptr<ManualClock> clock;
    // Not owned: it points into the store that the controller owns, and is valid only until the
    // next make() or cleanup().
    FakeStore *store = nullptr;
    FakeOverlay overlay;
    WrapScript *script = nullptr;
    std::unique_ptr<MeetingController> controller;

    // A controller over the given meetings, with the overlay set and the scripted wrap-up.
    MeetingController &make(const QList<Meeting> &meetings, std::optional<QUuid> live, bool withOverlay = true)
    {
        auto fake = std::make_unique<FakeStore>();
        fake->stored = meetings;
        fake->storedLive = live;
        // The pointer is kept before ownership moves into the controller, so the test can go on
        // reading the counters.
        store = fake.get();
        // A second make() in the same test destroys the earlier controller and its store.
        // References returned by the first call are dangling from then on, and the save counter
        // starts again at zero.
        controller = std::make_unique<MeetingController>(std::move(fake), *clock);
        if (withOverlay)
            controller->setOverlay(&overlay);
        // The hook holds a guarded pointer and not the fixture's raw one, so a wrap-up that is
        // still waiting when cleanup() deletes the script finds null instead of a dead object.
        QPointer<WrapScript> scriptRef(script);
        // Runs up to the wait before it returns, so the call is on record as soon as the
        // controller has asked. That is why tests can check script->calls right after
        // endMeeting(), without running events.
        controller->wrapUp = [scriptRef](QUuid id, QJsonObject state, QString name, QString notes) {
            if (scriptRef)
                scriptRef->calls.append({id, state, name, notes});
            note(QStringLiteral("wrapUp ") + shortID(id));
            return scriptedWrap(scriptRef, id);
        };
        // Called only for a wrap-up that counts as a success, so its event doubles as the proof of
        // success; after failures and dropped answers the tests check that it is not there.
        controller->onWrapped = [](const QUuid &id) { note(QStringLiteral("wrapped ") + shortID(id)); };
        return *controller;
    }

private slots:
    void init()
    {
        events.clear();
        g_events = &events;
        clock = std::make_unique<ManualClock>(1750000000.0);
        // Assigning a new object resets the mode, the page state, the counter and any answers
        // still waiting from the test before.
        overlay = FakeOverlay();
        script = new WrapScript;
    }

    void cleanup()
    {
        // The controller goes first because it uses the clock, the overlay and the hook's script.
        // The event list stays set until the end, so whatever the fakes note while things are torn
        // down still has somewhere to go.
        controller.reset();
        delete script;
        script = nullptr;
        g_events = nullptr;
    }

    void startupDropsAStoredLiveIDThatNamesNoMeeting()
    {
        const Meeting a = record("A", 100);
        auto &meetings = make({a}, QUuid::createUuid());
        // The id is random and so matches none of the stored meetings. Dropping it at startup does
        // not cause a write of its own, hence no saves.
        QVERIFY(!meetings.liveID());
        QCOMPARE(store->saves, 0);
    }

    void startupSortsNewestFirst()
    {
        const Meeting old = record("old", 100), fresh = record("fresh", 200);
        // Handed over oldest first, so the order checked next is the controller's own sorting and
        // not that of the input.
        auto &meetings = make({old, fresh}, fresh.id);
        QCOMPARE(meetings.meetings().first().id, fresh.id);
        QCOMPARE(meetings.liveID(), std::optional<QUuid>(fresh.id));
        meetings.showLiveOnOverlay();
        // Exactly one entry: setting the overlay in make() tells it nothing, and only
        // showLiveOnOverlay() does.
        QCOMPARE(overlay.shown, (QList<std::optional<QUuid>>{fresh.id}));
    }

    void endingTheLiveMeetingRunsInOrder()
    {
        const Meeting older = record("older", 50);
        const Meeting live = record("live", 100);
        auto &meetings = make({older, live}, live.id);
        overlay.pageState = QJsonObject{{"v", 7}};
        LogCapture log;

        meetings.endMeeting();

        const QString id = shortID(live.id);
        // The order protects the meeting. Its last page state is written while it is still marked
        // live, then the end is written, then the overlay is cleared, and only then does the slow
        // wrap-up begin. A stop at any point before the answer leaves a store that already holds
        // the final state.
        QCOMPARE(events, (QStringList{"save live=" + id, "save live=none", "overlay none", "wrapUp " + id}));
        // The first save already holds the page's state, with the meeting still live.
        QCOMPARE(store->savedLists.first().first().state, std::optional<QJsonObject>(QJsonObject{{"v", 7}}));
        QVERIFY(!meetings.liveID());
        QCOMPARE(meetings.meetings().first().id, live.id);
        QCOMPARE(meetings.meetings().first().updatedAt, clock->now());
        // Taking in the page's state counts as one revision. Ending adds none, as the tests with
        // an empty page answer show, where the revision stays 0.
        QCOMPARE(meetings.meetings().first().revision, 1);
        QVERIFY(meetings.wrapping().contains(live.id));
        QCOMPARE(script->calls.size(), 1);
        // The wrap-up gets the state just taken from the page, {"v": 7}, and not the {"v": 0} the
        // meeting was stored with.
        QCOMPARE(script->calls.first().state, QJsonObject({{"v", 7}}));
        QVERIFY(log.contains("meeting ended " + live.id.toString(QUuid::WithoutBraces).toUpper()));
    }

    void aNewMeetingWhileAnotherIsLive()
    {
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id);
        LogCapture log;
        clock->advance(30);

        meetings.newMeeting();

        QCOMPARE(meetings.meetings().size(), 2);
        // These references point into the controller's list, so they are good only as long as
        // nothing changes it; the test takes no further action on the meetings after this.
        const Meeting &created = meetings.meetings().at(0);
        const Meeting &ended = meetings.meetings().at(1);
        QCOMPARE(ended.id, live.id);
        QCOMPARE(meetings.liveID(), std::optional<QUuid>(created.id));
        // Both meetings get the time of the switch, so the time alone does not decide which comes
        // first; the new one is still expected at the front.
        QCOMPARE(created.updatedAt, ended.updatedAt);
        QCOMPARE(created.updatedAt, clock->now());
        const QStringList lines = log.messages("meeting");
        QCOMPARE(lines.filter("meeting started").size(), 1);
        // A switch to a new meeting is logged as a start only. The meeting that was live is
        // wrapped up all the same, as the next checks show.
        QCOMPARE(lines.filter("meeting ended").size(), 0);
        QCOMPARE(script->calls.size(), 1);
        QCOMPARE(script->calls.first().id, live.id);
        QCOMPARE(overlay.shown.last(), std::optional<QUuid>(created.id));
    }

    void continuingKeepsTheOrderOfTheTwo()
    {
        const Meeting live = record("live", 100), earlier = record("earlier", 50);
        auto &meetings = make({live, earlier}, live.id);
        overlay.pageState = std::nullopt; // the page has nothing: the stored state stays

        meetings.continueMeeting(earlier.id);

        QCOMPARE(meetings.liveID(), std::optional<QUuid>(earlier.id));
        // Both meetings are stamped with the same time, and with equal times they keep the order
        // they had: 100 stood before 50, so the ended meeting stays ahead of the one that is live
        // now.
        QCOMPARE(meetings.meetings().at(0).id, live.id);
        QCOMPARE(meetings.meetings().at(1).id, earlier.id);
        QCOMPARE(meetings.meetings().at(0).updatedAt, meetings.meetings().at(1).updatedAt);
        // The page gave nothing, so the state is untouched and the revision does not move,
        // although updatedAt did.
        QCOMPARE(meetings.meetings().at(0).revision, 0);
    }

    void noOpSwitches()
    {
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id);
        LogCapture log;
        // Neither the meeting that is live already nor an unknown id starts a switch: the page is
        // not even asked, so nothing is saved or logged.
        meetings.continueMeeting(live.id);
        meetings.continueMeeting(QUuid::createUuid());
        QCOMPARE(overlay.snapshots, 0);
        QCOMPARE(store->saves, 0);
        QVERIFY(log.messages("meeting").isEmpty());

        // A new controller with the same meeting but none live. The store is new as well, so its
        // counter begins at zero again.
        auto &idle = make({live}, std::nullopt);
        idle.endMeeting();
        QCOMPARE(store->saves, 0);
    }

    void twoEndsBeforeThePageAnswersEndOnce()
    {
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id);
        overlay.mode = FakeOverlay::Mode::late;
        LogCapture log;

        meetings.endMeeting();
        meetings.endMeeting();
        meetings.newMeeting(); // dropped too while the page is asked
        QVERIFY(meetings.isSwitching());
        // The second and third call are dropped, not queued: there is one question to the page,
        // and after the answer one end, one wrap-up and still a single meeting.
        QCOMPARE(overlay.snapshots, 1);
        overlay.answerLate();

        QVERIFY(!meetings.isSwitching());
        QVERIFY(!meetings.liveID());
        QCOMPARE(log.messages("meeting").filter("meeting ended").size(), 1);
        QCOMPARE(script->calls.size(), 1);
        QCOMPARE(meetings.meetings().size(), 1);
    }

    void aPageThatNeverAnswersHoldsTheSwitchFiveSeconds()
    {
        const Meeting live = record("live", 100, QJsonObject{{"v", "stored"}});
        auto &meetings = make({live}, live.id);
        // Late and not never, so that the answer is kept and can be delivered after the deadline
        // has passed.
        overlay.mode = FakeOverlay::Mode::late;
        overlay.pageState = QJsonObject{{"v", "late"}};

        meetings.endMeeting();
        // At 4.9 s the switch still waits and the meeting is live; the next 0.1 s reaches the five
        // seconds, and the switch goes through with the stored state.
        clock->advance(4.9);
        QCOMPARE(meetings.liveID(), std::optional<QUuid>(live.id));
        clock->advance(0.1);
        QVERIFY(!meetings.liveID());
        QVERIFY(!meetings.isSwitching());
        QCOMPARE(script->calls.first().state, QJsonObject({{"v", "stored"}}));

        // The page's answer after the deadline changes nothing.
        const int saves = store->saves;
        // The kept answer belongs to a switch that is already over. It must not replace the state
        // that the wrap-up was sent with, nor cause a save.
        overlay.answerLate();
        QCOMPARE(meetings.meeting(live.id)->state, std::optional<QJsonObject>(QJsonObject{{"v", "stored"}}));
        QCOMPARE(store->saves, saves);

        // The next switch works as usual.
        overlay.mode = FakeOverlay::Mode::atOnce;
        // Proves that the expired question left no switch open, which would make the controller
        // drop this call.
        meetings.continueMeeting(live.id);
        QCOMPARE(meetings.liveID(), std::optional<QUuid>(live.id));
    }

    void withoutAnOverlayTheSwitchAppliesAtOnce()
    {
        const Meeting live = record("live", 100, QJsonObject{{"v", 1}});
        auto &meetings = make({live}, live.id, false);
        meetings.newMeeting();
        QCOMPARE(meetings.meetings().size(), 2);
        // With no page to ask, the meeting ends with the state it had, and everything is done
        // before newMeeting() returns.
        QCOMPARE(meetings.meeting(live.id)->state, std::optional<QJsonObject>(QJsonObject{{"v", 1}}));
        QCOMPARE(overlay.snapshots, 0);
    }

    void anOverlayThatIsGoneCountsAsNone()
    {
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id, false);
        auto lifetime = std::make_unique<QObject>();
        // The second argument is an object whose life stands for the overlay's. The fake itself
        // stays alive here, so only the end of that object can make overlay() null.
        meetings.setOverlay(&overlay, lifetime.get());
        QVERIFY(meetings.overlay());
        lifetime.reset();
        QVERIFY(!meetings.overlay());
        meetings.endMeeting();
        QCOMPARE(overlay.snapshots, 0);
        QVERIFY(!meetings.liveID());
    }

    void aLatePageStateForAnEndedMeetingIsDropped()
    {
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id);
        overlay.pageState = QJsonObject{{"v", "final"}};
        meetings.endMeeting();
        script->release(live.id, {QStringLiteral("Title"), summaryState("done"), std::nullopt});
        // Waits until the summary is in place, because that is what a late page state would
        // overwrite. The answer resumes a coroutine, so the check runs events until it has been
        // dealt with.
        QTRY_VERIFY(meetings.wrapping().isEmpty());
        const int saves = store->saves;
        LogCapture log;

        meetings.applyState(QJsonObject{{"v", "late"}}, live.id);

        QCOMPARE(meetings.meeting(live.id)->state, std::optional<QJsonObject>(summaryState("done")));
        QCOMPARE(store->saves, saves);
        // The refusal is logged, so a state that arrives after the end does not vanish without a
        // trace.
        QCOMPARE(log.messages("meeting").filter("dropped").size(), 1);
    }

    void pageStateMovesTheLiveMeetingToTheFront()
    {
        const Meeting live = record("live", 100), newer = record("newer", 200);
        auto &meetings = make({live, newer}, live.id);
        clock->advance(10);
        // The live meeting starts behind the newer one, 100 against 200. Taking in the state
        // stamps it with the present time, which moves it to the front, raises its revision and
        // saves once.
        meetings.applyState(QJsonObject{{"v", 2}}, live.id);
        QCOMPARE(meetings.meetings().first().id, live.id);
        QCOMPARE(meetings.meetings().first().revision, 1);
        QCOMPARE(store->saves, 1);
    }

    // The page never publishes: a state it saves without the link (a page
    // downloaded apart from the app, or made before Share) leaves a shared
    // meeting its link, and one made before Stop sharing brings no link back.
    void aPageStateLeavesTheMeetingsLink_data()
    {
        QTest::addColumn<QString>("had");      // the meeting's link; empty: none
        QTest::addColumn<QJsonValue>("notes"); // the page state's "notes"; undefined: none
        const QJsonObject summary{{"summary", QJsonObject{{"lead", "From the page."}}}};
        QJsonObject withNull = summary;
        withNull.insert("link", QJsonValue::Null);
        QJsonObject withOther = summary;
        withOther.insert("link", QJsonObject{{"slug", "stale"}});
        // An undefined value cannot be stored under a key, so it serves as the sign that the state
        // has no "notes" at all, which differs from notes without a link.
        QTest::addRow("shared, no notes") << "s1" << QJsonValue(QJsonValue::Undefined);
        QTest::addRow("shared, notes without a link") << "s1" << QJsonValue(summary);
        QTest::addRow("shared, the link null") << "s1" << QJsonValue(withNull);
        QTest::addRow("shared, another link") << "s1" << QJsonValue(withOther);
        QTest::addRow("not shared, a link withdrawn since") << "" << QJsonValue(withOther);
        QTest::addRow("not shared, no link") << "" << QJsonValue(summary);
    }
    void aPageStateLeavesTheMeetingsLink()
    {
        QFETCH(QString, had);
        QFETCH(QJsonValue, notes);
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id);
        if (!had.isEmpty())
            meetings.setLink("https://example.invalid/n/" + had, had, live.id);
        // Created after setLink(), so it counts only what the page's state sets off.
        QSignalSpy unlinking(&meetings, &MeetingController::unlinking);

        QJsonObject state{{"v", "page"}};
        if (!notes.isUndefined())
            state.insert("notes", notes);
        meetings.applyState(state, live.id);

        const Meeting after = *meetings.meeting(live.id);
        QCOMPARE(after.slug().value_or(QString()), had);
        // Shows that the state was taken and not refused: only the link is held to the meeting's
        // own, while the rest, the summary included, is the page's.
        QCOMPARE(after.state->value("v").toString(), QStringLiteral("page"));
        if (notes.isObject())
            QCOMPARE(after.state->value("notes").toObject().value("summary"), notes.toObject().value("summary"));
        // The written list is checked too, as a link corrected only in memory would be wrong again
        // after a restart.
        const auto saved = std::find_if(store->savedLists.last().cbegin(), store->savedLists.last().cend(),
                                        [&](const Meeting &one) { return one.id == live.id; });
        QCOMPARE(saved->slug().value_or(QString()), had);
        QCOMPARE(unlinking.size(), 0);
        if (had.isEmpty() && !notes.toObject().contains("link"))
            QVERIFY(!after.state->value("notes").toObject().contains("link")); // nothing added
    }

    // A page state the store could not read back, whether the page's message or
    // its snapshot at a switch brings it, is refused with a log line, and the
    // meeting keeps its last state; the deepest the store keeps is taken.
    void pageStatesDeeperThanTheStoreKeepsAreRefused_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("levels");
        QTest::addColumn<bool>("taken");
        for (const char *way : {"message", "snapshot"}) {
            // The limit itself is allowed: stateDepth levels are taken and stateDepth + 1 is
            // refused. The third depth is refused as well, because what counts is the store's
            // limit for states, not what can be parsed.
            QTest::addRow("%s: the deepest the store keeps", way) << way << MeetingStoreLimits::stateDepth << true;
            QTest::addRow("%s: a level deeper", way) << way << MeetingStoreLimits::stateDepth + 1 << false;
            QTest::addRow("%s: as deep as Qt's parser takes", way) << way << MeetingStoreLimits::readDepth << false;
        }
    }
    void pageStatesDeeperThanTheStoreKeepsAreRefused()
    {
        QFETCH(QString, way);
        QFETCH(int, levels);
        QFETCH(bool, taken);
        // Differs from the state sent, so the comparison at the end can tell a kept state from one
        // that was taken.
        const QJsonObject lastGood = nestedState(3, "last good");
        const Meeting live = record("live", 100, lastGood);
        auto &meetings = make({live}, live.id);
        const QJsonObject state = nestedState(levels);
        LogCapture log;

        if (way == "message") {
            // Moves the time off the meeting's 100, so the check below sees whether a refused
            // state stamped the meeting after all.
            clock->advance(10);
            meetings.applyState(state, live.id);
            QCOMPARE(store->saves, taken ? 1 : 0);
            QCOMPARE(meetings.meeting(live.id)->revision, taken ? 1 : 0);
            QCOMPARE(meetings.meeting(live.id)->updatedAt, taken ? clock->now() : 100.0);
        } else {
            overlay.pageState = state;
            // Refusing the snapshot does not stop the end of the meeting: it goes through with the
            // last good state, and that state is what the wrap-up is sent.
            meetings.endMeeting();
            QVERIFY(!meetings.liveID());
            QCOMPARE(script->calls.size(), 1); // the wrap-up goes on with the state kept
            QCOMPARE(script->calls.first().state, taken ? state : lastGood);
        }

        const QJsonObject expected = taken ? state : lastGood;
        QCOMPARE(meetings.meeting(live.id)->state, std::optional<QJsonObject>(expected));
        if (store->saves > 0)
            QCOMPARE(store->savedLists.last().first().state, std::optional<QJsonObject>(expected));
        const QStringList refusals = log.messages("meeting").filter("refused");
        QCOMPARE(refusals.size(), taken ? 0 : 1);
        // The log line has to name the limit, so that a reader of the log can tell why the state
        // was refused.
        if (!taken)
            QVERIFY2(refusals.first().contains(QString::number(MeetingStoreLimits::stateDepth)),
                     qPrintable(refusals.first()));
    }

    // The views of the live meeting's minutes read them again on one turn of the
    // controller's clock, made as the figure changes and at no other time; a start
    // that comes with the page's state moves the turns along; with no live meeting
    // the clock rests.
    void theLiveMinutesTurnWithTheirFigure()
    {
        // Started 20.5 s ago: the steps below never land on a turn.
        const Meeting live = record("live", clock->now() - 20.5);
        auto &meetings = make({live}, live.id, false);
        QSignalSpy turned(meetings.liveMinutes(), &LiveMinutes::turned);
        const auto figure = [&] { return MeetingInfo::minutes(*meetings.liveMeeting(), true, clock->now()); };
        // What a view that reads again only on a turn shows.
        std::optional<int> shown = figure();
        connect(meetings.liveMinutes(), &LiveMinutes::turned, this, [&] { shown = figure(); });
        for (int second = 0; second < 300; ++second) {
            clock->advance(1);
            QCOMPARE(shown, figure());
        }
        // After 300 steps the age is 320.5 s. Turns came past 90, 150, 210 and 270 s, and the next
        // is due at 330 s. There is none at 30 s, because the figure is already 1 from the start.
        QCOMPARE(turned.count(), 4); // at 1.5, 2.5, 3.5 and 4.5 minutes
        QCOMPARE(*shown, 5);

        // The card page's state tells an earlier start: 9 min 50 s ago.
        QJsonObject state{{"context", QJsonObject{{"startedAt", (clock->now() - 590) * 1000.0}}}};
        meetings.applyState(state, live.id);
        shown = figure(); // a change of the meetings is read again by the views themselves
        QCOMPARE(*shown, 10);
        turned.clear();
        // The figure becomes 11 at 10.5 minutes, which is 630 s and so 40 s from here. At 39.9 s
        // nothing has turned; 0.2 s later it has, once. A turn still planned from the old start
        // would come at another time.
        clock->advance(39.9);
        QCOMPARE(turned.count(), 0);
        clock->advance(0.2);
        QCOMPARE(turned.count(), 1);
        QCOMPARE(*shown, 11);

        meetings.endMeeting();
        QVERIFY(!meetings.liveID());
        turned.clear();
        clock->advance(600);
        QCOMPARE(turned.count(), 0);
    }

    void wrapUpSuccess_data()
    {
        QTest::addColumn<bool>("answerHasLink");
        QTest::addRow("link kept") << true;
        QTest::addRow("link lost") << false;
    }

    void wrapUpSuccess()
    {
        QFETCH(bool, answerHasLink);
        // Made without record(), so that the name is still the default one and the backend's title
        // can take its place.
        Meeting live = Meeting::create(100, std::nullopt, {});
        live.state = QJsonObject{{"v", 1}};
        live.shareURL = QStringLiteral("https://example.invalid/n/abc");
        auto &meetings = make({live}, live.id);
        // The page adds nothing at the end, so the revision of 1 checked below comes from the
        // wrap-up's answer alone.
        overlay.pageState = std::nullopt;
        meetings.endMeeting();

        QJsonObject state = summaryState("All agreed.");
        if (answerHasLink) {
            QJsonObject notes = state.value("notes").toObject();
            notes.insert("link", QJsonObject{{"slug", "abc"}});
            state.insert("notes", notes);
        }
        LogCapture log;
        script->release(live.id, {QStringLiteral("Roadmap review"), state, std::nullopt});
        QTRY_VERIFY(meetings.wrapping().isEmpty());

        const Meeting wrapped = *meetings.meeting(live.id);
        QCOMPARE(wrapped.state, std::optional<QJsonObject>(state));
        QCOMPARE(wrapped.revision, 1);
        // The share URL stays only if the answer's notes still carry the link. An answer without
        // it takes the URL away, so no address is shown for a link the notes do not have.
        QCOMPARE(bool(wrapped.shareURL), answerHasLink);
        QCOMPARE(wrapped.name, QStringLiteral("Roadmap review"));
        QVERIFY(!meetings.wrapFailures().contains(live.id));
        // onWrapped comes last, after the save, so whoever listens to it finds the finished
        // meeting already handed to the store.
        QCOMPARE(events.last(), "wrapped " + shortID(live.id));
        QVERIFY(log.contains("meeting named from its notes"));
        QCOMPARE(store->savedLists.last().first().name, QStringLiteral("Roadmap review"));
    }

    // A wrap-up sent while the meeting was shared answers with the link it saw.
    // Withdrawn meanwhile (Stop sharing, or a withdrawal still owed), that link
    // never comes back: the summary is taken with the link the meeting has now.
    // A link a later answer brings of its own is taken.
    void aWrapUpAnswerNeverBringsBackAWithdrawnLink_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("shown"); // the slug after the answer; empty: none
        QTest::addRow("Stop sharing") << "stop"
                                      << "";
        QTest::addRow("a withdrawal owed") << "owed"
                                           << "";
        QTest::addRow("Stop sharing, then shared anew") << "stop, share s2"
                                                        << "s2";
        // The backend gave the slug again: it names the new page, the meeting's.
        QTest::addRow("Stop sharing, then shared anew with the same slug") << "stop, share s1"
                                                                           << "s1";
    }

    void aWrapUpAnswerNeverBringsBackAWithdrawnLink()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, shown);
        const QHash<QString, QString> urls{{"s1", "https://example.invalid/n/s1"}, {"s2", "https://example.invalid/n/s2"}};
        // The wrap-up runs on a meeting that is not live, started by retryWrapUp(). The live one
        // is only there to show that the two do not get in each other's way.
        const Meeting live = record("live", 200), ended = record("ended", 100);
        auto &meetings = make({live, ended}, live.id);
        meetings.setLink(urls["s1"], "s1", ended.id);
        // The answer's name and failure stay empty, so only the state and its link are at work
        // here.
        const auto answerWith = [](const QString &lead, const QString &slug) {
            QJsonObject state = summaryState(lead);
            QJsonObject notes = state.value("notes").toObject();
            notes.insert("link", QJsonObject{{"slug", slug}});
            state.insert("notes", notes);
            return WrapResult{std::nullopt, state, std::nullopt};
        };

        // Sent while the link is s1. Everything up to the release happens while the answer is out.
        meetings.retryWrapUp(ended.id);
        if (meanwhile == "owed") {
            // The link is dropped here by its slug, for a withdrawal that is still owed, and not
            // by a setLink() on the meeting. The outcome for the late answer has to be the same.
            meetings.dropLinks({"s1"});
        } else {
            meetings.setLink(std::nullopt, QString(), ended.id);
            if (meanwhile.endsWith("share s2"))
                meetings.setLink(urls["s2"], "s2", ended.id);
            else if (meanwhile.endsWith("share s1"))
                meetings.setLink(urls["s1"], "s1", ended.id);
        }
        // Read after the edits to the link, which raise the revision themselves; what follows must
        // be exactly one more, for the answer.
        const int revision = meetings.meeting(ended.id)->revision;
        LogCapture log;
        script->release(ended.id, answerWith("All agreed.", "s1"));
        QTRY_VERIFY(meetings.wrapping().isEmpty());

        const Meeting after = *meetings.meeting(ended.id);
        QCOMPARE(after.slug().value_or(QString()), shown);
        QCOMPARE(after.shareURL, shown.isEmpty() ? std::nullopt : std::optional<QString>(urls[shown]));
        QCOMPARE(after.state->value("notes").toObject().value("summary").toObject().value("lead").toString(),
                 QStringLiteral("All agreed."));
        QCOMPARE(after.revision, revision + 1);
        // The answer brings s1 in every row. Where s1 was withdrawn, this is logged once; where s1
        // was shared anew, the slug is the meeting's present link and there is nothing to say.
        QCOMPARE(log.messages("meeting").filter("withdrawn link").size(), shown == "s1" ? 0 : 1);
        const auto saved = std::find_if(store->savedLists.last().cbegin(), store->savedLists.last().cend(),
                                        [&](const Meeting &one) { return one.id == ended.id; });
        QCOMPARE(saved->slug().value_or(QString()), shown);

        // A link the backend's answer brings of its own is taken.
        meetings.retryWrapUp(ended.id);
        // s3 was never withdrawn from this meeting, so the rule for withdrawn links does not touch
        // it, and it replaces whatever link the meeting had.
        script->release(ended.id, answerWith("Its own.", "s3"));
        QTRY_VERIFY(meetings.wrapping().isEmpty());
        QCOMPARE(meetings.meeting(ended.id)->slug(), std::optional<QString>("s3"));
    }

    // The wrap-up is sent with the meeting's link of that moment. A link
    // published after that is one the answer can't know of, and stays; a link
    // the answer goes without (or with another in its place) leaves its page
    // public, and is said owed a withdrawal before the meeting is saved
    // without it. A new link in place of another says the same of that one.
    void aLinkTheMeetingLetsGoIsOwedAWithdrawal_data()
    {
        QTest::addColumn<QString>("whenSent");  // the link when the wrap-up is sent; empty: none
        QTest::addColumn<QString>("meanwhile"); // published while it is out; empty: none
        QTest::addColumn<QString>("answered");  // the answer's link; empty: none
        QTest::addColumn<QString>("shown");     // the link after it
        QTest::addColumn<QStringList>("owed");
        QTest::addRow("shared while it was out") << ""
                                                 << "s1"
                                                 << ""
                                                 << "s1" << QStringList();
        // The answer was made without knowing of s1, so s1 stays. Its own s3 is not taken, yet it
        // names a page of its own, and so s3 is the one owed a withdrawal.
        QTest::addRow("shared while it was out, answered with another") << ""
                                                                        << "s1"
                                                                        << "s3"
                                                                        << "s1" << QStringList{"s3"};
        // Here s1 is owed from the moment s2 replaces it, before the answer arrives. The answer
        // without a link then changes nothing, so s1 is said once and not twice.
        QTest::addRow("shared anew while it was out") << "s1"
                                                      << "s2"
                                                      << ""
                                                      << "s2" << QStringList{"s1"};
        QTest::addRow("shared when sent, answered without") << "s1"
                                                            << ""
                                                            << ""
                                                            << "" << QStringList{"s1"};
        QTest::addRow("shared when sent, answered with another") << "s1"
                                                                 << ""
                                                                 << "s3"
                                                                 << "s3" << QStringList{"s1"};
        QTest::addRow("shared when sent, answered with it") << "s1"
                                                            << ""
                                                            << "s1"
                                                            << "s1" << QStringList();
        QTest::addRow("never shared, answered with one") << ""
                                                         << ""
                                                         << "s3"
                                                         << "s3" << QStringList();
    }

    void aLinkTheMeetingLetsGoIsOwedAWithdrawal()
    {
        QFETCH(QString, whenSent);
        QFETCH(QString, meanwhile);
        QFETCH(QString, answered);
        QFETCH(QString, shown);
        QFETCH(QStringList, owed);
        const auto url = [](const QString &slug) { return "https://example.invalid/n/" + slug; };
        const Meeting live = record("live", 200), ended = record("ended", 100);
        auto &meetings = make({live, ended}, live.id);
        if (!whenSent.isEmpty())
            meetings.setLink(url(whenSent), whenSent, ended.id);
        QStringList said;
        int savesWhenSaid = -1;
        // Notes how many saves there were when the signal came, which lets the test prove that the
        // withdrawal was announced before the write and not after it.
        connect(&meetings, &MeetingController::unlinking, this, [&](const QStringList &slugs) {
            said += slugs;
            savesWhenSaid = store->saves;
        });

        meetings.retryWrapUp(ended.id);
        if (!meanwhile.isEmpty())
            meetings.setLink(url(meanwhile), meanwhile, ended.id);
        // Separates what the new link set off from what the answer will set off. Only the latter
        // is measured against the save count below.
        const QStringList owedBefore = said; // a new link in place of another
        QJsonObject state = summaryState("All agreed.");
        if (!answered.isEmpty()) {
            QJsonObject notes = state.value("notes").toObject();
            notes.insert("link", QJsonObject{{"slug", answered}});
            state.insert("notes", notes);
        }
        const int saves = store->saves;
        script->release(ended.id, WrapResult{std::nullopt, state, std::nullopt});
        QTRY_VERIFY(meetings.wrapping().isEmpty());

        const Meeting after = *meetings.meeting(ended.id);
        QCOMPARE(after.state->value("notes").toObject().value("summary").toObject().value("lead").toString(),
                 QStringLiteral("All agreed."));
        QCOMPARE(after.slug().value_or(QString()), shown);
        // The URL a publish answered stays only with its own link.
        const QString current = meanwhile.isEmpty() ? whenSent : meanwhile;
        // If the answer brings s3, the slug is s3 but there is no URL for it, as only setLink()
        // provides one. The old URL must not stay beside the new slug, so an empty one is
        // expected.
        QCOMPARE(after.shareURL.value_or(QString()), !shown.isEmpty() && shown == current ? url(shown) : QString());
        const auto saved = std::find_if(store->savedLists.last().cbegin(), store->savedLists.last().cend(),
                                        [&](const Meeting &one) { return one.id == ended.id; });
        QCOMPARE(saved->slug().value_or(QString()), shown);
        QCOMPARE(said, owed);
        // Tested only if the answer itself let a link go. The count at the signal then has to be
        // the one from before the release, so the debt is known before the store loses sight of
        // the link.
        if (said.size() > owedBefore.size())
            QCOMPARE(savesWhenSaid, saves); // owed before the meeting is saved without it
    }

    // A slug the backend gives again after its page was withdrawn names a
    // public page again: a wrap-up answer without it lets it go owed, as any
    // link the meeting shows.
    void aLinkGivenAgainIsOwedWhenAWrapUpLetsItGo()
    {
        const QString url = "https://example.invalid/n/s1";
        const Meeting live = record("live", 200), ended = record("ended", 100);
        auto &meetings = make({live, ended}, live.id);
        meetings.setLink(url, "s1", ended.id);
        meetings.setLink(std::nullopt, QString(), ended.id); // Stop sharing answered
        // Sharing again lifts the mark of the earlier withdrawal. If s1 still counted as
        // withdrawn, the wrap-up would let it go in silence and its page would stay public.
        meetings.setLink(url, "s1", ended.id);               // Share, the same slug again
        QStringList said;
        connect(&meetings, &MeetingController::unlinking, this, [&](const QStringList &slugs) { said += slugs; });

        meetings.retryWrapUp(ended.id);
        script->release(ended.id, WrapResult{std::nullopt, summaryState("Without it."), std::nullopt});
        QTRY_VERIFY(meetings.wrapping().isEmpty());

        QVERIFY(!meetings.meeting(ended.id)->slug());
        QCOMPARE(said, QStringList{"s1"});
    }

    void wrapUpFailures_data()
    {
        QTest::addColumn<bool>("withState");
        QTest::addColumn<int>("failure");  // -1 none
        QTest::addColumn<int>("recorded"); // -1 none

        // A missing state makes the wrap-up a failure even if the backend names no kind; it is
        // then recorded as `other`.
        QTest::addRow("no state, no kind") << false << -1 << int(WrapFailure::other);
        QTest::addRow("no state, sign-in") << false << int(WrapFailure::signIn) << int(WrapFailure::signIn);
        // The state decides: when there is one, the reported kind is ignored and nothing is
        // recorded.
        QTest::addRow("state and sign-in is a success") << true << int(WrapFailure::signIn) << -1;
    }

    void wrapUpFailures()
    {
        QFETCH(bool, withState);
        QFETCH(int, failure);
        QFETCH(int, recorded);
        Meeting live = Meeting::create(100, std::nullopt, {});
        live.state = QJsonObject{{"v", 1}};
        auto &meetings = make({live}, live.id);
        overlay.pageState = std::nullopt;
        meetings.endMeeting();
        const int saves = store->saves;

        // The name comes without a state. The title is taken even when the wrap-up fails, and that
        // is why a failure leads to a save as well.
        WrapResult result{QStringLiteral("Named anyway"), std::nullopt, std::nullopt};
        if (withState)
            result.state = summaryState("x");
        if (failure >= 0)
            result.failure = WrapFailure(failure);
        script->release(live.id, result);
        QTRY_VERIFY(meetings.wrapping().isEmpty());

        QCOMPARE(store->saves, saves + 1);
        QCOMPARE(meetings.meeting(live.id)->name, QStringLiteral("Named anyway"));
        if (recorded < 0) {
            QVERIFY(!meetings.wrapFailures().contains(live.id));
            QCOMPARE(events.last(), "wrapped " + shortID(live.id));
        } else {
            QCOMPARE(meetings.wrapFailures().value(live.id), WrapFailure(recorded));
            // After a failure the meeting keeps the state it ended with, so it can be sent again.
            QCOMPARE(meetings.meeting(live.id)->state, std::optional<QJsonObject>(QJsonObject{{"v", 1}}));
            QVERIFY(!events.last().startsWith("wrapped"));
        }
    }

    // A wrap-up's state the store could not read back is a failed wrap-up, said
    // in the log: the meeting keeps its state and can be wrapped up again.
    void aWrapUpStateDeeperThanTheStoreKeepsIsAFailure()
    {
        Meeting live = Meeting::create(100, std::nullopt, {});
        live.state = QJsonObject{{"v", 1}};
        auto &meetings = make({live}, live.id);
        overlay.pageState = std::nullopt;
        meetings.endMeeting();
        LogCapture log;

        // One level past the limit. It is given proper notes as well, so that the depth is the
        // only thing that can make the answer fail.
        QJsonObject deep = nestedState(MeetingStoreLimits::stateDepth + 1);
        deep.insert("notes", summaryState("Too deep").value("notes"));
        script->release(live.id, {QStringLiteral("Deep notes"), deep, std::nullopt});
        QTRY_VERIFY(meetings.wrapping().isEmpty());

        QCOMPARE(meetings.wrapFailures().value(live.id), WrapFailure::other);
        QCOMPARE(meetings.meeting(live.id)->state, std::optional<QJsonObject>(QJsonObject{{"v", 1}}));
        // A refused state is not a change of the meeting: its revision stays 0, and what the store
        // was given is the old state.
        QCOMPARE(meetings.meeting(live.id)->revision, 0);
        QCOMPARE(store->savedLists.last().first().state, std::optional<QJsonObject>(QJsonObject{{"v", 1}}));
        QVERIFY(!events.last().startsWith("wrapped"));
        QCOMPARE(log.messages("meeting").filter("refused").size(), 1);

        // A failure closes nothing: the same meeting can be sent again, and an answer that fits
        // clears the recorded failure.
        meetings.retryWrapUp(live.id);
        script->release(live.id, {std::nullopt, summaryState("Fits"), std::nullopt});
        QTRY_VERIFY(meetings.wrapping().isEmpty());
        QCOMPARE(meetings.meeting(live.id)->state, std::optional<QJsonObject>(summaryState("Fits")));
        QVERIFY(!meetings.wrapFailures().contains(live.id));
    }

    void aThrowingHookCountsAsAFailure()
    {
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id);
        // Replaces the scripted hook from make(). An exception must not leave the meeting in
        // wrapping(), where it would block later retries; it ends as a failure of kind `other`.
        meetings.wrapUp = [](QUuid, QJsonObject, QString, QString) { return throwingWrap(); };
        meetings.endMeeting();
        QTRY_VERIFY(meetings.wrapping().isEmpty());
        QCOMPARE(meetings.wrapFailures().value(live.id), WrapFailure::other);
    }

    void aRenameDuringTheWrapUpWins()
    {
        Meeting live = Meeting::create(100, std::nullopt, {});
        live.state = QJsonObject{{"v", 1}};
        auto &meetings = make({live}, live.id);
        meetings.endMeeting();
        // The meeting still had its default name when the wrap-up was sent, so whether to take the
        // title has to be decided when the answer arrives. The rename costs only the title; the
        // state is still taken.
        meetings.rename(live.id, QStringLiteral("My own name"));
        script->release(live.id, {QStringLiteral("Backend title"), summaryState("x"), std::nullopt});
        QTRY_VERIFY(meetings.wrapping().isEmpty());
        QCOMPARE(meetings.meeting(live.id)->name, QStringLiteral("My own name"));
        QCOMPARE(meetings.meeting(live.id)->state, std::optional<QJsonObject>(summaryState("x")));
    }

    void answersForAMeetingLiveAgainOrDeletedAreDropped_data()
    {
        QTest::addColumn<bool>("deleteIt");
        QTest::addRow("continued") << false;
        QTest::addRow("deleted") << true;
    }

    void answersForAMeetingLiveAgainOrDeletedAreDropped()
    {
        QFETCH(bool, deleteIt);
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id);
        overlay.pageState = std::nullopt;
        meetings.endMeeting();
        if (deleteIt)
            meetings.deleteMeeting(live.id);
        else
            meetings.continueMeeting(live.id);
        // Counted after the delete or the switch, which save on their own account, so the
        // comparison covers only the answer.
        const int saves = store->saves;

        script->release(live.id, {QStringLiteral("T"), summaryState("x"), std::nullopt});
        QTRY_VERIFY(meetings.wrapping().isEmpty());
        // A dropped answer leaves no save, no failure and no onWrapped. For a continued meeting
        // this matters most: the summary would otherwise overwrite the state of a meeting that is
        // live again.
        QCOMPARE(store->saves, saves);
        QVERIFY(meetings.wrapFailures().isEmpty());
        QVERIFY(!events.last().startsWith("wrapped"));
        if (!deleteIt)
            QCOMPARE(meetings.meeting(live.id)->state, live.state);
    }

    void retries()
    {
        const Meeting live = record("live", 100), other = record("other", 50);
        auto &meetings = make({live, other}, live.id);
        meetings.retryWrapUp(live.id); // live: nothing
        QCOMPARE(script->calls.size(), 0);
        meetings.retryWrapUp(other.id);
        // While a wrap-up runs, a second one for the same meeting is not started, so two answers
        // cannot compete for it.
        meetings.retryWrapUp(other.id); // running: nothing
        QCOMPARE(script->calls.size(), 1);

        const Meeting stateless = record("stateless", 10, std::nullopt);
        auto &second = make({stateless}, std::nullopt);
        // Without a state there is nothing to send. The call is ignored and not counted as a
        // failure.
        second.retryWrapUp(stateless.id);
        QVERIFY(second.wrapping().isEmpty());
        QVERIFY(second.wrapFailures().isEmpty());
    }

    void fiveEditsGiveOneSave()
    {
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id);
        for (int i = 1; i <= 5; ++i) {
            meetings.setNotes(QStringLiteral("note %1").arg(i), live.id);
            // Each edit starts the quiet second over. The last turn of the loop also advances 0.2
            // s, so 0.2 + 0.79 = 0.99 s is still too early, and the final 0.01 s brings the save.
            clock->advance(0.2);
        }
        QCOMPARE(store->saves, 0);
        clock->advance(0.79);
        QCOMPARE(store->saves, 0);
        clock->advance(0.01);
        QCOMPARE(store->saves, 1);
        QCOMPARE(store->savedLists.last().first().userNotes, QStringLiteral("note 5"));
        // Notes do not count as activity of the meeting: neither its time nor its revision
        // changes, so typing does not reorder the list.
        QCOMPARE(meetings.meeting(live.id)->updatedAt, 100.0);
        QCOMPARE(meetings.meeting(live.id)->revision, 0);

        meetings.setNotes(QStringLiteral("note 5"), live.id); // same text: no save
        clock->advance(2);
        QCOMPARE(store->saves, 1);
    }

    void notesOfAMeetingThatIsNotLiveAreIgnored()
    {
        const Meeting live = record("live", 100), other = record("other", 50);
        auto &meetings = make({live, other}, live.id);
        meetings.setNotes(QStringLiteral("x"), other.id);
        clock->advance(2);
        QCOMPARE(store->saves, 0);
        QCOMPARE(meetings.meeting(other.id)->userNotes, QString());
    }

    void pendingNotesAreSavedAtQuit()
    {
        const Meeting live = record("live", 100);
        auto &meetings = make({live}, live.id);
        meetings.setNotes(QStringLiteral("last words"), live.id);
        // Writes the pending notes without waiting for the quiet second and also flushes the
        // store. The delayed save is done with by this, so the two seconds below bring no second
        // one.
        meetings.flushNow();
        QCOMPARE(store->saves, 1);
        QCOMPARE(store->flushes, 1);
        QCOMPARE(store->savedLists.last().first().userNotes, QStringLiteral("last words"));
        clock->advance(2);
        QCOMPARE(store->saves, 1);
    }

    void setLinkWithoutStateOrURL()
    {
        const Meeting bare = record("bare", 100, std::nullopt);
        auto &meetings = make({bare}, std::nullopt);
        // Without a URL the slug is ignored and the link is written as null. The meeting has no
        // state, so one is created to hold it: {"notes": {"link": null}}.
        meetings.setLink(std::nullopt, QStringLiteral("unused"), bare.id);
        const Meeting after = *meetings.meeting(bare.id);
        QCOMPARE(after.state, std::optional<QJsonObject>(QJsonObject{{"notes", QJsonObject{{"link", QJsonValue()}}}}));
        QVERIFY(!after.shareURL);
        QCOMPARE(after.revision, 1);
        QCOMPARE(store->saves, 1);

        meetings.setLink(QStringLiteral("https://example.invalid/n/s1"), QStringLiteral("s1"), bare.id);
        // The slug is read back after a link has been set over the null, in the state that the
        // first call created.
        QCOMPARE(meetings.meeting(bare.id)->slug(), std::optional<QString>(QStringLiteral("s1")));
    }

    void deleting()
    {
        const Meeting live = record("live", 300), a = record("a", 200), b = record("b", 100);
        auto &meetings = make({live, a, b}, live.id);
        QList<QUuid> deleted;
        meetings.onDelete = [&](const Meeting &meeting) { deleted.append(meeting.id); };
        LogCapture log;

        // The live meeting cannot be deleted, so the list keeps its three entries and onDelete is
        // not called.
        meetings.deleteMeeting(live.id);
        QCOMPARE(meetings.meetings().size(), 3);
        // Clears the list except for the live meeting. onDelete runs once for each meeting
        // removed, in list order, and the log has one line with the count.
        meetings.deleteMeetings();
        QCOMPARE(meetings.meetings().size(), 1);
        QCOMPARE(meetings.meetings().first().id, live.id);
        QCOMPARE(deleted, (QList<QUuid>{a.id, b.id}));
        QVERIFY(log.contains("deleted 2 meetings"));
    }

    void blankRenameChangesNothing()
    {
        const Meeting a = record("a", 100), b = record("b", 200);
        auto &meetings = make({a, b}, std::nullopt);
        // Nothing but spaces counts as no name at all: there is no save, and the meeting does not
        // move.
        meetings.rename(a.id, QStringLiteral("   "));
        QCOMPARE(store->saves, 0);
        QCOMPARE(meetings.meetings().first().id, b.id);
        meetings.rename(a.id, QStringLiteral("Planning"));
        // Unlike an edit of the notes, a rename stamps the meeting with the present time, so it
        // passes the one from 200.
        QCOMPARE(meetings.meetings().first().id, a.id);
        QVERIFY(meetings.meetings().first().renamedByUser);
    }

    void refusedStart()
    {
        auto &meetings = make({}, std::nullopt);
        // Asked before anything is created. A refusal raises setupNudges() by one, so that the
        // interface can react, and leaves both the list and the store alone.
        meetings.mayGoLive = [] { return false; };
        LogCapture log;
        meetings.newMeeting();
        QCOMPARE(meetings.setupNudges(), 1);
        QVERIFY(meetings.meetings().isEmpty());
        QVERIFY(log.contains("new meeting refused: setup isn't done"));
        QCOMPARE(store->saves, 0);
    }

    void resumeForEvent()
    {
        Meeting live = record("live", 300), newer = record("newer", 200), older = record("older", 100);
        live.eventKey = newer.eventKey = older.eventKey = QStringLiteral("google:x");
        auto &meetings = make({older, newer, live}, live.id);
        // The live meeting has the same key and is the newest, but it is left out because it needs
        // no resuming. Of the other two the newer wins, 200 against 100, so there is one entry per
        // key.
        QCOMPARE(meetings.resumeForEvent(), (QHash<QString, QUuid>{{QStringLiteral("google:x"), newer.id}}));
    }

    // --- Loading off the main thread ----------------------------------------

    void theListArrivesWhenTheStoreHasReadIt()
    {
        const Meeting old = record("old", 100), fresh = record("fresh", 200);
        auto gated = std::make_unique<GatedStore>();
        gated->stored = {old, fresh};
        gated->storedLive = fresh.id;
        GatedStore *store = gated.get();
        MeetingController meetings(std::move(gated), *clock);
        meetings.setOverlay(&overlay);
        QSignalSpy loaded(&meetings, &MeetingController::loadedChanged);
        QSignalSpy changed(&meetings, &MeetingController::meetingsChanged);
        QSignalSpy live(&meetings, &MeetingController::liveIDChanged);

        QVERIFY(!meetings.isLoaded());
        QVERIFY(meetings.meetings().isEmpty());
        meetings.showLiveOnOverlay(); // told once the list is there
        // Writing here would replace the stored meetings with an empty list, since the controller
        // does not know them yet.
        meetings.flushNow();          // nothing to write yet, and never an empty list
        QVERIFY(overlay.shown.isEmpty());
        QCOMPARE(store->saves, 0);

        store->open();
        // The notice comes from the loader thread, so it takes a running event loop to arrive.
        QTRY_VERIFY(meetings.isLoaded());
        // The arrival is announced once through each signal, and the overlay now gets the one call
        // it was promised before the load. Nothing is saved, as reading changed nothing.
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(live.size(), 1);
        QCOMPARE(meetings.meetings().first().id, fresh.id);
        QCOMPARE(meetings.liveID(), std::optional<QUuid>(fresh.id));
        QCOMPARE(overlay.shown, (QList<std::optional<QUuid>>{fresh.id}));
        QCOMPARE(store->saves, 0);
    }

    void aListReadIsTakenInBeforeItsNotice()
    {
        const Meeting stored = record("stored", 100);
        auto gated = std::make_unique<GatedStore>();
        gated->stored = {stored};
        GatedStore *store = gated.get();
        MeetingController meetings(std::move(gated), *clock);
        QSignalSpy changed(&meetings, &MeetingController::meetingsChanged);
        QSignalSpy loaded(&meetings, &MeetingController::loadedChanged);

        // Still reading: nothing is taken, and nothing waits.
        meetings.takeLoadIfDone();
        QVERIFY(!meetings.isLoaded());
        QVERIFY(meetings.meetings().isEmpty());

        store->open();
        // Answered on the store's thread; its notice is not delivered while no events run.
        const QDeadlineTimer deadline(TestSupport::hangMs);
        // Sleeps instead of running events, so the notice stays undelivered and only
        // takeLoadIfDone() can have brought the list in. The deadline keeps a failure from hanging
        // the run.
        while (!meetings.isLoaded() && !deadline.hasExpired()) {
            meetings.takeLoadIfDone();
            QThread::msleep(1);
        }
        QVERIFY(meetings.isLoaded());
        QCOMPARE(meetings.meetings().size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(loaded.size(), 1);
        // The notice finds the load already taken in. Taking it twice would announce the list
        // again and could undo changes made since.
        QCoreApplication::processEvents(); // the late notice changes nothing
        QCOMPARE(changed.size(), 1);
        QCOMPARE(loaded.size(), 1);
        meetings.takeLoadIfDone();
        QCOMPARE(changed.size(), 1);
    }

    void anActionBeforeTheListArrivesWaitsForIt()
    {
        const Meeting stored = record("stored", 100);
        auto gated = std::make_unique<GatedStore>();
        gated->stored = {stored};
        GatedStore *store = gated.get();
        MeetingController meetings(std::move(gated), *clock);
        QVERIFY(!meetings.isLoaded());

        store->open(); // answered on the store's thread; the notice is not delivered yet
        // The gate is open, but the answer may not be there yet. The action has to wait for the
        // load itself, because acting on the empty list would save one meeting over the stored
        // ones.
        meetings.newMeeting();
        QVERIFY(meetings.isLoaded());
        QCOMPARE(meetings.meetings().size(), 2);
        QCOMPARE(store->saves, 1);
        QCOMPARE(store->savedLists.first().size(), 2); // the stored meeting is kept
        QCoreApplication::processEvents();             // the late notice changes nothing
        QCOMPARE(meetings.meetings().size(), 2);
    }

    // --- Writes while a meeting is live ------------------------------------

    void pageStatesOfALiveMeetingAreSavedAsTheyCome()
    {
        auto &meetings = make({}, std::nullopt);
        meetings.newMeeting();
        const QUuid live = *meetings.liveID();
        QCOMPARE(store->saves, 1); // the switch

        for (int i = 0; i < 10; ++i) {
            clock->advance(0.5);
            meetings.applyState(QJsonObject{{"n", i}}, live);
            // One save for each state: the first makes two with that of the switch, and ten make
            // eleven. The states come half a second apart, closer than the quiet second for notes,
            // so any holding back would show here.
            QCOMPARE(store->saves, 2 + i);
            QCOMPARE(store->savedLive.last(), std::optional<QUuid>(live));
            QCOMPARE(store->savedLists.last().first().state, std::optional<QJsonObject>(QJsonObject{{"n", i}}));
            QCOMPARE(store->savedLists.last().first().revision, i + 1);
        }
        clock->advance(30); // nothing is held back for later
        QCOMPARE(store->saves, 11);
    }

    // The notes wait for their quiet second, and no longer; a page state in
    // between takes them along.
    void notesAreSavedASecondAfterTheLastEdit_data()
    {
        QTest::addColumn<bool>("pageSaves");
        QTest::addRow("alone") << false;
        QTest::addRow("a page state in between") << true;
    }
    void notesAreSavedASecondAfterTheLastEdit()
    {
        QFETCH(bool, pageSaves);
        auto &meetings = make({}, std::nullopt);
        meetings.newMeeting();
        const QUuid live = *meetings.liveID();
        clock->advance(2);
        meetings.applyState(QJsonObject{{"n", 1}}, live);
        clock->advance(2);
        int saves = store->saves;
        meetings.setNotes(QStringLiteral("bud"), live);
        clock->advance(0.5);
        meetings.setNotes(QStringLiteral("budget"), live);
        QCOMPARE(store->saves, saves);
        if (pageSaves) {
            clock->advance(0.5);
            meetings.applyState(QJsonObject{{"n", 2}}, live);
            // The base count goes up with this save, so the checks below mean the same in both
            // rows.
            QCOMPARE(store->saves, ++saves);
            QCOMPARE(store->savedLists.last().first().userNotes, QStringLiteral("budget"));
            // The page's save does not call off the delayed one. Since the last edit 0.5 + 0.49 =
            // 0.99 s have passed, as in the other row, and the next 0.01 s still brings the notes'
            // own save.
            clock->advance(0.49);
        } else {
            clock->advance(0.99);
        }
        QCOMPARE(store->saves, saves);
        clock->advance(0.01);
        QCOMPARE(store->saves, saves + 1);
        QCOMPARE(store->savedLists.last().first().userNotes, QStringLiteral("budget"));
        QCOMPARE(store->savedLists.last().first().state, std::optional<QJsonObject>(QJsonObject{{"n", pageSaves ? 2 : 1}}));
        clock->advance(30);
        QCOMPARE(store->saves, saves + 1);
    }

    void eventsThatMustNotBeLostWriteAtOnce_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addRow("end") << "end";
        QTest::addRow("switch") << "switch";
        QTest::addRow("delete") << "delete";
        QTest::addRow("quit") << "quit";
        QTest::addRow("wrap-up") << "wrap-up";
    }
    void eventsThatMustNotBeLostWriteAtOnce()
    {
        QFETCH(QString, event);
        const Meeting other = record("other", 50);
        auto &meetings = make({other}, std::nullopt);
        // With nothing from the page there is no extra save for its state, so each of the events
        // is expected to write exactly once.
        overlay.pageState = std::nullopt;
        if (event == "wrap-up") {
            meetings.continueMeeting(other.id);
            meetings.newMeeting(); // "other" ends and waits for its wrap-up
        } else {
            meetings.newMeeting();
        }
        const QUuid live = *meetings.liveID();
        clock->advance(1);
        meetings.applyState(QJsonObject{{"last", true}}, live);
        clock->advance(1);
        // The clock is not moved after this, so the quiet second cannot run out. A save that
        // follows can only come from the event under test.
        meetings.setNotes(QStringLiteral("last words"), live); // still in its quiet second
        const int saves = store->saves;

        if (event == "end")
            meetings.endMeeting();
        else if (event == "switch")
            meetings.continueMeeting(other.id);
        else if (event == "delete")
            meetings.deleteMeeting(other.id);
        else if (event == "quit")
            meetings.flushNow();
        else
            script->release(other.id, WrapResult{std::nullopt, QJsonObject{{"summary", 1}}, std::nullopt});

        // Four of the events save before they return; the wrap-up's answer is handled in a
        // coroutine and may need events to run first.
        QTRY_COMPARE(store->saves, saves + 1);
        // Whichever meeting the event is about, the write covers the whole list, so the live
        // meeting's pending notes and its last state have to be in it.
        const QList<Meeting> written = store->savedLists.last();
        const auto it = std::find_if(written.cbegin(), written.cend(), [&](const Meeting &m) { return m.id == live; });
        QVERIFY(it != written.cend());
        QCOMPARE(it->userNotes, QStringLiteral("last words"));
        QCOMPARE(it->state, std::optional<QJsonObject>(QJsonObject{{"last", true}}));
    }
};

// Runs without a GUI but with a QCoreApplication, which the waiting checks and the notices from
// the loader thread need in order to be delivered.
QTEST_GUILESS_MAIN(TestMeetingController)
#include "tst_meetingcontroller.moc"
