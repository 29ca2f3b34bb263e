// The meeting notifications and the prompts service, over a fake notification center.
#include "meetings/CalendarSource.h"
#include "FakeNotificationCenter.h"
#include "support/ManualClock.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingNotifier.h"
#include "meetings/MeetingPrompts.h"
#include "support/TestSupport.h"

#include <QTest>

using Prompt = MeetingPrompter::Prompt;

// Checks how prompts become posted notifications and how the answers come back, first with the
// notifier alone and then with the prompts service joined to a meeting controller. In the service
// tests a tick reads the fake calendar, a resulting prompt lands in the fake center, and a
// simulated answer there travels back and starts or continues a meeting. Each test builds its own
// rig, so no state passes from one to the next. The object under test owns the fake center, while
// the rig keeps a plain pointer to inspect it and to send answers.
Q_DECLARE_METATYPE(MeetingPrompter::Prompt)

namespace {

// Event starts and the rigs' clocks are set from this one base, so wording such as "Started" or
// "Starts soon" depends on the offsets alone.
constexpr double t0 = 1750000000.0;

// Lasts 1800 s and has three attendees (the fifth value), so the prompter accepts it whenever its
// start is near enough.
CalendarEvent calEvent(const QString &key, const QString &title, double start)
{
    return CalendarEvent{key, title, start, start + 1800, 3, true, false, false};
}

// The trailing arguments default to nothing. They are positional, so a prompt with a resume ID but
// no app has to pass std::nullopt for the app.
Prompt prompt(const QString &id, Prompt::Reason reason, std::optional<CalendarEvent> event = std::nullopt,
              std::optional<QString> app = std::nullopt, std::optional<QUuid> resume = std::nullopt)
{
    return Prompt{id, reason, std::move(event), std::move(app), resume};
}

class FakeCalendar final : public CalendarSource
{
public:
    QList<CalendarEvent> list;
    // Counts the reads of the calendar, which lets a test show that a tick returned before looking
    // at it.
    int asked = 0;
    // An empty list doubles as "no calendar connected", so filling the list changes both answers
    // at once.
    bool noneConnected() const override { return list.isEmpty(); }
    // The time is ignored and the whole list returned; picking the event that matters is left to
    // the code under test.
    QList<CalendarEvent> events(double) override
    {
        ++asked;
        return list;
    }
};

// Saves are dropped, so changes exist only in the controller's own list. Fill `stored` before the
// store is moved into the controller, because the rig keeps no pointer to it afterwards.
class MemoryStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return std::nullopt; }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}
};

// A notifier over a fake center.
struct NotifierRig
{
    // Declared before the notifier, which is built with it. Members are destroyed in reverse
    // order, so the clock also outlives the notifier.
    ManualClock clock{t0};
    // Allocated here and handed to the notifier's unique_ptr on the next line, so this pointer
    // must stay declared first and must not be deleted.
    FakeNotificationCenter *fake = new FakeNotificationCenter;
    MeetingNotifier notifier{std::unique_ptr<NotificationCenter>(fake), clock};
};

// The prompts service with a fake calendar and center, and a controller over
// the given meetings (started unless told otherwise).
struct PromptsRig
{
    ManualClock clock{t0};
    FakeCalendar calendar;
    FakeNotificationCenter *fake = nullptr;
    std::unique_ptr<MeetingPrompts> prompts;
    std::unique_ptr<MeetingController> meetings;

    // Pass false for `start` when a test has to tick, or change the fake's authorization status,
    // before the service starts.
    explicit PromptsRig(const QList<Meeting> &stored = {}, bool start = true)
    {
        auto center = std::make_unique<FakeNotificationCenter>();
        // Taken before the move below, which leaves `center` empty.
        fake = center.get();
        prompts = std::make_unique<MeetingPrompts>(calendar, std::move(center), clock);
        auto store = std::make_unique<MemoryStore>();
        store->stored = stored;
        meetings = std::make_unique<MeetingController>(std::move(store), clock);
        if (start)
            prompts->start(*meetings);
    }

    // Zoom on the microphone from t0 until `until`, a tick every 2 s.
    void zoomCall(double until)
    {
        // Each call counts from t0 again and leaves the rig's clock alone, since the time goes in
        // as an argument. With `until` at 6 the ticks fall at 0, 2, 4 and 6 s, and the last is the
        // first one past the five-second hold.
        for (double t = 0; t <= until; t += 2)
            prompts->tick(false, {"us.zoom.xos"}, t0 + t);
    }
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and the
// slot without that ending then runs once for each row.
class TestMeetingNotifier : public QObject
{
    Q_OBJECT

private slots:
    void bodies_data()
    {
        QTest::addColumn<Prompt>("given");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("category");

        // Starts 10 s before the time that bodies() passes in, while the next one starts 30 s
        // after it; that difference alone chooses "Started" or "Starts soon".
        const CalendarEvent begun = calEvent("google:a", "Standup", t0 - 10);
        const CalendarEvent ahead = calEvent("google:b", "Review", t0 + 30);
        // A random ID is enough, as the resume rows depend on an ID being there and not on its
        // value.
        const QUuid earlier = QUuid::createUuid();
        using R = Prompt::Reason;
        QTest::addRow("starts soon, begun, new") << prompt("google:a", R::startsSoon, begun) << "Standup"
                                                 << "Started. Open a Quillo meeting note?"
                                                 << "kestro.meeting.start";
        QTest::addRow("starts soon, ahead, new") << prompt("google:b", R::startsSoon, ahead) << "Review"
                                                 << "Starts soon. Open a Quillo meeting note?"
                                                 << "kestro.meeting.start";
        QTest::addRow("starts soon, begun, resume")
            << prompt("google:a", R::startsSoon, begun, std::nullopt, earlier) << "Standup"
            << "Started. Continue your Quillo notes?"
            << "kestro.meeting.continue";
        // Without an event there is no title to borrow, so "Meeting" is expected.
        QTest::addRow("in a call, Zoom, new")
            << prompt("call:1", R::inCall, std::nullopt, QStringLiteral("Zoom")) << "Meeting"
            << "You're in a call in Zoom. Open a Quillo meeting note?"
            << "kestro.meeting.start";
        QTest::addRow("in a call, no app, new") << prompt("call:1", R::inCall) << "Meeting"
                                                << "You're in a call. Open a Quillo meeting note?"
                                                << "kestro.meeting.start";
        // An event and an app together: the title comes from the event, the body names the app,
        // and the resume ID turns "in a call" into "back in".
        QTest::addRow("in a call, Teams, resume")
            << prompt("google:a", R::inCall, begun, QStringLiteral("Teams"), earlier) << "Standup"
            << "You're back in Teams. Continue your Quillo notes?"
            << "kestro.meeting.continue";
        // With no event there is no start time to compare with now, and the expected wording is
        // the one for a begun event.
        QTest::addRow("starts soon without event") << prompt("x", R::startsSoon) << "Meeting"
                                                   << "Started. Open a Quillo meeting note?"
                                                   << "kestro.meeting.start";
    }

    void bodies()
    {
        QFETCH(Prompt, given);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, category);
        // Called on the class with an explicit time, so no rig or clock is needed. The time must
        // be the t0 that the rows were written against.
        const auto content = MeetingNotifier::notificationContent(given, t0);
        QCOMPARE(content.title, title);
        QCOMPARE(content.body, body);
        QCOMPARE(content.category, category);
        QVERIFY(content.sound);
    }

    void setupRegistersBothCategoriesAndClearsOldOnes()
    {
        NotifierRig rig;
        FakeNotificationCenter &fake = *rig.fake;
        MeetingNotifier &notifier = rig.notifier;
        notifier.setup();
        // Exactly one clearing, so notifications left by an earlier run don't stay up beside new
        // ones.
        QCOMPARE(fake.removedAll, 1);
        QCOMPARE(fake.categories.size(), 2);
        const auto &start = fake.categories.at(0);
        QCOMPARE(start.identifier, QStringLiteral("kestro.meeting.start"));
        // Looked up by position: the accepting action comes first and the dismissing one second.
        QCOMPARE(start.actions.at(0).identifier, QStringLiteral("kestro.meeting.accept"));
        QCOMPARE(start.actions.at(0).title, QStringLiteral("Start Meeting"));
        QVERIFY(start.actions.at(0).foreground);
        QCOMPARE(start.actions.at(1).identifier, QStringLiteral("kestro.meeting.dismiss"));
        QCOMPARE(start.actions.at(1).title, QStringLiteral("Not Now"));
        // macOS reports a closed notification only when its category asks for that, and answers()
        // expects a close to count as a dismissal.
        QVERIFY(start.customDismiss);
        QCOMPARE(fake.categories.at(1).identifier, QStringLiteral("kestro.meeting.continue"));
        QCOMPARE(fake.categories.at(1).actions.at(0).title, QStringLiteral("Continue Meeting"));
    }

    void theSamePromptTwicePostsOnce()
    {
        NotifierRig rig;
        FakeNotificationCenter &fake = *rig.fake;
        MeetingNotifier &notifier = rig.notifier;
        const CalendarEvent ahead = calEvent("google:b", "Review", t0 + 30);

        notifier.show(prompt("google:b", Prompt::Reason::startsSoon, ahead));
        // The event starts at t0 + 30, so at t0 + 60 a text built afresh would begin with
        // "Started".
        rig.clock.advance(60); // the event begins meanwhile: the posted text stays
        const QUuid resume = QUuid::createUuid();
        // Same ID, but now with a resume ID, which would also change the wording and the category
        // if the prompt were posted again.
        notifier.show(prompt("google:b", Prompt::Reason::startsSoon, ahead, std::nullopt, resume));
        QCOMPARE(fake.posted.size(), 1);
        QCOMPARE(fake.posted.first().content.body, QStringLiteral("Starts soon. Open a Quillo meeting note?"));
        QVERIFY(fake.removed.isEmpty());
        QCOMPARE(notifier.showing()->resume, std::optional<QUuid>(resume)); // the stored copy is refreshed
    }

    void anotherPromptReplacesAndNoneWithdraws()
    {
        NotifierRig rig;
        FakeNotificationCenter &fake = *rig.fake;
        MeetingNotifier &notifier = rig.notifier;
        notifier.show(prompt("google:a", Prompt::Reason::startsSoon));
        notifier.show(prompt("google:b", Prompt::Reason::startsSoon));
        // The notification of the earlier prompt is withdrawn by its ID, so only one is up at a
        // time.
        QCOMPARE(fake.removed, QStringList{"google:a"});
        QCOMPARE(fake.up, QStringList{"google:b"});
        notifier.show(std::nullopt);
        QCOMPARE(fake.removed, (QStringList{"google:a", "google:b"}));
        QVERIFY(!notifier.showing());
        // Nothing is showing any more, so a second empty prompt must not withdraw google:b again.
        notifier.show(std::nullopt);
        QCOMPARE(fake.removed.size(), 2);
    }

    void aRefusedPostCountsAsShowing()
    {
        NotifierRig rig;
        FakeNotificationCenter &fake = *rig.fake;
        MeetingNotifier &notifier = rig.notifier;
        fake.addError = QStringLiteral("not allowed");
        LogCapture log;
        notifier.show(prompt("call:1", Prompt::Reason::inCall));
        notifier.show(prompt("call:1", Prompt::Reason::inCall));
        // The fake records the refused attempt too. The second show() has the same ID and makes no
        // new attempt, so a refusal isn't repeated with every tick.
        QCOMPARE(fake.posted.size(), 1);
        QVERIFY(notifier.showing());
        QVERIFY(log.contains("notification failed: not allowed"));
    }

    void answers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("outcome"); // 1 accept, -1 dismiss, 0 nothing

        QTest::addRow("accept button") << "kestro.meeting.accept" << 1;
        // The platform's default action, a click on the notification itself, counts the same as
        // the accept button.
        QTest::addRow("clicked the notification") << QString::fromLatin1(NotificationCenter::defaultAction) << 1;
        QTest::addRow("not now") << "kestro.meeting.dismiss" << -1;
        QTest::addRow("closed") << QString::fromLatin1(NotificationCenter::dismissAction) << -1;
        // An unknown action calls neither callback and leaves the prompt showing.
        QTest::addRow("something else") << "snooze" << 0;
    }

    void answers()
    {
        QFETCH(QString, action);
        QFETCH(int, outcome);
        NotifierRig rig;
        FakeNotificationCenter &fake = *rig.fake;
        MeetingNotifier &notifier = rig.notifier;
        QList<Prompt> accepted;
        QStringList dismissed;
        notifier.onAccept = [&](const Prompt &p) { accepted.append(p); };
        notifier.onDismiss = [&](const QString &id) { dismissed.append(id); };
        const Prompt shown = prompt("call:3", Prompt::Reason::inCall, std::nullopt, QStringLiteral("Zoom"));
        notifier.show(shown);

        // The callbacks have run by the time this returns, so the checks below need no event loop.
        fake.answer("call:3", action);

        QCOMPARE(accepted.size(), outcome == 1 ? 1 : 0);
        QCOMPARE(dismissed.size(), outcome == -1 ? 1 : 0);
        if (outcome == 1)
            QCOMPARE(accepted.first(), shown);
        if (outcome == -1)
            QCOMPARE(dismissed.first(), QStringLiteral("call:3"));
        // Accepting and dismissing both end the prompt and take the notification down; with
        // outcome 0 both stay.
        QCOMPARE(bool(notifier.showing()), outcome == 0);
        QCOMPARE(fake.up.isEmpty(), outcome != 0);
    }

    void anAnswerToAnOldNotificationIsOnlyLogged()
    {
        NotifierRig rig;
        FakeNotificationCenter &fake = *rig.fake;
        MeetingNotifier &notifier = rig.notifier;
        int calls = 0;
        notifier.onAccept = [&](const Prompt &) { ++calls; };
        notifier.show(prompt("google:new", Prompt::Reason::startsSoon));
        LogCapture log;
        // The answer's ID is compared with the prompt now showing. google:old isn't google:new, so
        // onAccept isn't called and the newer prompt stays.
        fake.answer("google:old", "kestro.meeting.accept");
        QCOMPARE(calls, 0);
        QVERIFY(notifier.showing());
        QVERIFY(log.contains("notification google:old is no longer current"));
    }

    // --- The prompts service -------------------------------------------------

    void aTickBeforeStartDoesNothing()
    {
        PromptsRig rig({}, false);
        rig.prompts->tick(true, {}, t0);
        // Zero reads show that the tick stopped before it gathered anything, not merely that it
        // found no event.
        QCOMPARE(rig.calendar.asked, 0);
        QVERIFY(rig.fake->posted.isEmpty());
        QVERIFY(!rig.prompts->prompter().callID());
    }

    void acceptingStartsOrContinues()
    {
        const CalendarEvent standup = calEvent("google:s", "Standup", t0 + 30);
        // A meeting from one day (86400 s) before with the same event key, which makes the prompt
        // offer to continue it.
        const Meeting earlier = Meeting::create(t0 - 86400, standup, {});
        PromptsRig rig({earlier});
        // Set after the service has started; the calendar is read during the tick, so this is
        // early enough.
        rig.calendar.list = {standup};
        int windows = 0;
        rig.prompts->showMainWindow = [&] { ++windows; };

        rig.prompts->tick(std::nullopt, {}, t0);
        QCOMPARE(rig.fake->posted.size(), 1);
        QCOMPARE(rig.fake->posted.first().content.category, QStringLiteral("kestro.meeting.continue"));

        LogCapture log;
        rig.fake->answer("google:s", "kestro.meeting.accept");
        QCOMPARE(windows, 1);
        // The earlier meeting itself goes live again, rather than a new one for the same event.
        QCOMPARE(rig.meetings->liveID(), std::optional<QUuid>(earlier.id));
        QVERIFY(log.contains("prompt accepted: starts soon"));
        // The log gives the reason for the prompt but keeps the event's key out.
        QVERIFY(!log.contains("google:s"));
        QVERIFY(rig.prompts->prompter().covered().contains("google:s"));

        // While live, ticks raise nothing.
        rig.prompts->tick(std::nullopt, {}, t0 + 2);
        QCOMPARE(rig.fake->posted.size(), 1);
    }

    void acceptingAfterTheResumeMeetingWasDeletedStartsANewOne()
    {
        const CalendarEvent standup = calEvent("google:s", "Standup", t0 + 30);
        const Meeting earlier = Meeting::create(t0 - 86400, standup, {});
        PromptsRig rig({earlier});
        rig.calendar.list = {standup};

        rig.prompts->tick(std::nullopt, {}, t0);
        // The notification still up carries the ID of the meeting deleted here, so accepting has
        // to cope with an ID that no longer leads anywhere.
        rig.meetings->deleteMeeting(earlier.id);
        rig.fake->answer("google:s", "kestro.meeting.accept");
        // The deleted meeting is gone and one new meeting has taken its place, named after the
        // event and carrying its key.
        QCOMPARE(rig.meetings->meetings().size(), 1);
        QCOMPARE(rig.meetings->liveMeeting()->eventKey, std::optional<QString>(QStringLiteral("google:s")));
        QCOMPARE(rig.meetings->liveMeeting()->name, QStringLiteral("Standup"));
    }

    void anInCallPromptWithoutEventStartsAPlainMeeting()
    {
        PromptsRig rig;
        // Three ticks at 0, 2 and 4 s are too early; the one at 6 s makes it a call, hence a
        // single post.
        rig.zoomCall(6);
        QCOMPARE(rig.fake->posted.size(), 1);
        QCOMPARE(rig.fake->posted.first().identifier, QStringLiteral("call:1"));
        QCOMPARE(rig.fake->posted.first().content.body,
                 QStringLiteral("You're in a call in Zoom. Open a Quillo meeting note?"));
        LogCapture log;
        rig.fake->answer("call:1", QString::fromLatin1(NotificationCenter::defaultAction));
        QVERIFY(rig.meetings->liveMeeting());
        QVERIFY(!rig.meetings->liveMeeting()->eventKey);
        QVERIFY(log.contains("prompt accepted: in a call"));
    }

    void notNowHoldsForTheRun()
    {
        PromptsRig rig;
        rig.zoomCall(6);
        rig.fake->answer("call:1", "kestro.meeting.dismiss");
        // Ticks from t0 again up to 60 s, far past the hold, yet the dismissed call:1 isn't posted
        // a second time.
        rig.zoomCall(60);
        QCOMPARE(rig.fake->posted.size(), 1);
        QVERIFY(!rig.meetings->liveID());
    }

    void liveMeetingWithdrawsTheNotification()
    {
        PromptsRig rig;
        rig.calendar.list = {calEvent("google:s", "Standup", t0 + 30)};
        rig.prompts->tick(std::nullopt, {}, t0);
        QCOMPARE(rig.fake->up, QStringList{"google:s"});
        // The service learns of the live meeting at its next tick, which is why one follows before
        // the check.
        rig.meetings->newMeeting(); // started from the menu instead
        rig.prompts->tick(std::nullopt, {}, t0 + 2);
        QVERIFY(rig.fake->up.isEmpty());
    }

    void accessIsRefreshedAtStartAndAfterARequest()
    {
        PromptsRig rig({}, false);
        rig.fake->status = NotificationCenter::Authorization::denied;
        rig.prompts->start(*rig.meetings);
        // Polls while events are processed, since the status asked for at the start may arrive
        // later.
        QTRY_COMPARE(rig.prompts->notificationAccess(), MeetingNotifier::Access::denied);

        LogCapture log;
        rig.fake->status = NotificationCenter::Authorization::notDetermined;
        rig.prompts->requestAccess();
        QCOMPARE(rig.fake->requests, 1);
        // The request was granted, so the access has moved on from notDetermined without a further
        // call.
        QCOMPARE(rig.prompts->notificationAccess(), MeetingNotifier::Access::authorized);
        QVERIFY(log.contains("notifications allowed"));

        rig.fake->status = NotificationCenter::Authorization::denied;
        rig.fake->requestError = QStringLiteral("no server");
        rig.prompts->requestAccess();
        QVERIFY(log.contains("notification access failed: no server"));
        // After a failed request the access follows the center's current status instead of staying
        // at the earlier "authorized".
        QCOMPARE(rig.prompts->notificationAccess(), MeetingNotifier::Access::denied);
    }
};

// Runs with a QCoreApplication: there is an event loop for QTRY_COMPARE, but no display is needed.
QTEST_GUILESS_MAIN(TestMeetingNotifier)
#include "tst_meetingnotifier.moc"
#include "moc_FakeNotificationCenter.cpp"
