// The call and event detection step, driven by a synthetic timeline.
#include "meetings/MeetingApps.h"
#include "meetings/MeetingPrompter.h"

#include <QTest>

using Prompt = MeetingPrompter::Prompt;

// Feeds the prompter made-up observations at chosen times and checks when a prompt appears, what
// it carries and when it goes away. An observation says what is true at one moment: the apps on
// the microphone, the camera, the events and whether a meeting is live. The prompter remembers the
// rest between steps, namely the microphone hold, the current call and the declined and covered
// IDs, so the order and the times of the steps decide the outcome. Time comes in as an argument,
// so nothing here waits.
Q_DECLARE_METATYPE(CalendarEvent)
using Observation = MeetingPrompter::Observation;

namespace {

constexpr double t0 = 1750000000.0;

// The title is the key in capitals, and the three flags are off. Three attendees make the event
// qualify unless a test asks for fewer.
CalendarEvent calEvent(const QString &key, double start, double end, int attendees = 3)
{
    return CalendarEvent{key, key.toUpper(), start, end, attendees, false, false, false};
}

// The camera and the live meeting keep their defaults; a test that needs them sets them on the
// returned value.
Observation mic(const QStringList &apps, const QList<CalendarEvent> &events = {})
{
    Observation observation;
    observation.micApps = apps;
    observation.events = events;
    return observation;
}

Observation quiet(const QList<CalendarEvent> &events = {})
{
    return mic({}, events);
}

// Steps every 2 s from `from` to `to` (both included) with the same observation;
// the prompt of the last step.
std::optional<Prompt> run(MeetingPrompter &prompter, const Observation &observation, double from, double to)
{
    // Prompts from earlier steps are overwritten, so an empty result speaks only for the last
    // step.
    std::optional<Prompt> last;
    // The small tolerance keeps the final step in when adding up the times lands a hair above
    // `to`. From 0 to 6 this steps at 0, 2, 4 and 6.
    for (double t = from; t <= to + 1e-9; t += 2.0)
        last = prompter.step(observation, t0 + t);
    return last;
}

} // namespace

class TestMeetingPrompter : public QObject
{
    Q_OBJECT

private slots:
    void appNames_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("name"); // empty: no call app

        QTest::addRow("zoom") << "us.zoom.xos"
                              << "Zoom";
        QTest::addRow("teams2 exact") << "com.microsoft.teams2"
                                      << "Teams";
        // A longer identifier matches when a dot follows the known one, which takes in helper
        // processes.
        QTest::addRow("teams2 helper") << "com.microsoft.teams2.helper"
                                       << "Teams";
        // Here the known name simply runs on without a dot, so it is a different app.
        QTest::addRow("teams prefix without dot") << "com.microsoft.teamsX"
                                                  << "";
        QTest::addRow("chrome helper") << "com.google.Chrome.helper"
                                       << "Chrome";
        QTest::addRow("unknown") << "com.example.recorder"
                                 << "";
        QTest::addRow("pid only") << "pid 4242"
                                  << "";
        QTest::addRow("linux zoom") << "zoom"
                                    << "Zoom";
        QTest::addRow("linux chromium") << "chromium"
                                        << "Chrome";
        QTest::addRow("linux firefox esr") << "firefox-esr"
                                           << "Firefox";
        QTest::addRow("linux msedge") << "msedge"
                                      << "Edge";
        QTest::addRow("linux brave") << "brave"
                                     << "Brave";
        QTest::addRow("flatpak chromium") << "org.chromium.Chromium"
                                          << "Chrome";
        // The Linux name is "zoom" in lower case, and matching doesn't fold case.
        QTest::addRow("case matters") << "Zoom"
                                      << "";
    }

    void appNames()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, name);
        QCOMPARE(MeetingApps::appName(identifier).value_or(QString()), name);
    }

    void micHoldOfFourSecondsRaisesNothing()
    {
        MeetingPrompter prompter;
        // Steps at 0, 2 and 4 s give a hold of 4 s, one short of the five that make a call.
        QVERIFY(!run(prompter, mic({"us.zoom.xos"}), 0, 4));
        QCOMPARE(prompter.micHeldSince(), std::optional<double>(t0));
        // A single step without a call app drops the hold entirely; a later one would have to
        // count from zero.
        QVERIFY(!prompter.step(quiet(), t0 + 6));
        QVERIFY(!prompter.micHeldSince());
        QVERIFY(!prompter.callID());
    }

    void zoomBecomesACallAfterFiveSeconds()
    {
        MeetingPrompter prompter;
        QVERIFY(!prompter.step(mic({"us.zoom.xos"}), t0 + 0));
        QVERIFY(!prompter.step(mic({"us.zoom.xos"}), t0 + 2));
        QVERIFY(!prompter.step(mic({"us.zoom.xos"}), t0 + 4));
        // Steps come every 2 s, so the five-second mark is first seen as passed at 6 s.
        const auto prompt = prompter.step(mic({"us.zoom.xos"}), t0 + 6);
        QVERIFY(prompt);
        // Calls are numbered from 1 within one prompter, and the number serves as the prompt's ID
        // while no event is attached.
        QCOMPARE(prompt->id, QStringLiteral("call:1"));
        QCOMPARE(prompt->reason, Prompt::Reason::inCall);
        QCOMPARE(prompt->app, std::optional<QString>(QStringLiteral("Zoom")));
        QVERIFY(!prompt->event);
        QVERIFY(!prompt->resume);
    }

    void holdOfExactlyFiveSecondsCounts()
    {
        MeetingPrompter prompter;
        QVERIFY(!prompter.step(mic({"zoom"}), t0));
        // Just short of the limit, while the next step at exactly 5.0 counts. A double near t0
        // still resolves well under a microsecond, so the two times stay distinct.
        QVERIFY(!prompter.step(mic({"zoom"}), t0 + 4.999));
        QVERIFY(prompter.step(mic({"zoom"}), t0 + 5.0));
    }

    void switchingKnownAppsKeepsTheHold()
    {
        MeetingPrompter prompter;
        QVERIFY(!prompter.step(mic({"us.zoom.xos"}), t0));
        // The unknown app listed first doesn't break the hold, and neither does the change from
        // Zoom to Teams.
        QVERIFY(!prompter.step(mic({"com.example.other", "com.microsoft.teams"}), t0 + 2));
        // Teams has been seen for only 4 s, but the hold runs from Zoom's start at t0 and is 6 s
        // long. The prompt names the app on the microphone now.
        const auto prompt = prompter.step(mic({"com.microsoft.teams"}), t0 + 6);
        QVERIFY(prompt);
        QCOMPARE(prompt->app, std::optional<QString>(QStringLiteral("Teams")));
    }

    void watchedCameraStartsACallAtOnce()
    {
        MeetingPrompter prompter;
        Observation observation = quiet();
        // The camera alone is enough and needs no five-second hold, so the very first step gives a
        // prompt. With nothing on the microphone there is no app to name.
        observation.kestroCameraWatched = true;
        const auto prompt = prompter.step(observation, t0);
        QVERIFY(prompt);
        QCOMPARE(prompt->id, QStringLiteral("call:1"));
        QVERIFY(!prompt->app);

        observation.kestroCameraWatched = std::nullopt;
        QVERIFY(prompter.step(observation, t0 + 2)); // still in its grace period
    }

    void unknownMicUsersNeverStartACall()
    {
        MeetingPrompter prompter;
        // Thirty seconds is six times the needed hold, so it is the apps and not the time that
        // keep this from being a call.
        QVERIFY(!run(prompter, mic({"com.example.recorder", "pid 77"}), 0, 30));
        QVERIFY(!prompter.callID());
    }

    void gracePeriod()
    {
        MeetingPrompter prompter;
        run(prompter, mic({"us.zoom.xos"}), 0, 6); // call from t = 6
        // Ends at t = 8; the prompt stays for 120 s after the end.
        QVERIFY(prompter.step(quiet(), t0 + 8));
        QVERIFY(prompter.step(quiet(), t0 + 8 + 119.9));
        // The end is counted from the quiet step at 8 s, not from the last microphone step at 6 s.
        // At 127.9 s the call still stands, and at 128 s, exactly 120 s after its end, it is over.
        QVERIFY(!prompter.step(quiet(), t0 + 8 + 120));
        QVERIFY(!prompter.callID());
    }

    void comebackWithinGraceKeepsTheCall()
    {
        MeetingPrompter prompter;
        run(prompter, mic({"us.zoom.xos"}), 0, 6);
        prompter.decline(QStringLiteral("call:1"));
        QVERIFY(!prompter.step(quiet(), t0 + 10)); // ended at 10
        // Back after 100 s: the same call, still declined.
        QVERIFY(!run(prompter, mic({"us.zoom.xos"}), 110, 130));
        // The call kept its ID, and that is why the earlier decline still applies.
        QCOMPARE(prompter.callID(), std::optional<QString>(QStringLiteral("call:1")));
    }

    void comebackAfterGraceIsANewCall()
    {
        MeetingPrompter prompter;
        run(prompter, mic({"us.zoom.xos"}), 0, 6);
        prompter.cover(QStringLiteral("call:1"));
        prompter.decline(QStringLiteral("call:1"));
        QVERIFY(!prompter.step(quiet(), t0 + 10));
        // 130 s after the end at 10 s, so the 120 s of grace are over and the call is dropped.
        QVERIFY(!prompter.step(quiet(), t0 + 140));
        // The hold starts afresh at 142 s and reaches 6 s at the last step.
        const auto prompt = run(prompter, mic({"us.zoom.xos"}), 142, 148);
        QVERIFY(prompt);
        QCOMPARE(prompt->id, QStringLiteral("call:2"));
        // A new call clears what was covered but keeps what was declined. The old decline doesn't
        // silence call:2, as the ID is another.
        QVERIFY(prompter.declined().contains(QStringLiteral("call:1")));
        QVERIFY(prompter.covered().isEmpty());
    }

    void declinedCallCarriesToItsEvent()
    {
        MeetingPrompter prompter;
        run(prompter, mic({"us.zoom.xos"}), 0, 6);
        prompter.decline(QStringLiteral("call:1"));
        // An event becomes current (starts within 60 s): attached, and declined too.
        const QList<CalendarEvent> events{calEvent("google:standup", t0 + 60, t0 + 1800)};
        // At 8 s the event is 52 s ahead, inside the 60 s window, so it attaches to the running
        // call and takes over its decline.
        QVERIFY(!prompter.step(mic({"us.zoom.xos"}, events), t0 + 8));
        QVERIFY(prompter.declined().contains(QStringLiteral("google:standup")));
        // The event began 10 s ago and would normally be prompted for, but its own key is now
        // declined.
        QVERIFY(!prompter.step(mic({"us.zoom.xos"}, events), t0 + 70));
    }

    void callTakesTheEventsIdAndResume()
    {
        MeetingPrompter prompter;
        const QUuid earlier = QUuid::createUuid();
        Observation observation = mic({"us.zoom.xos"}, {calEvent("google:a", t0 - 30, t0 + 1800)});
        // Resume IDs are looked up by event key, so the call finds this one only through its
        // attached event.
        observation.resumeForEvent.insert(QStringLiteral("google:a"), earlier);
        const auto prompt = run(prompter, observation, 0, 6);
        QVERIFY(prompt);
        // With an event attached the prompt uses the event's key instead of call:1, while the
        // reason stays "in a call".
        QCOMPARE(prompt->id, QStringLiteral("google:a"));
        QCOMPARE(prompt->reason, Prompt::Reason::inCall);
        QCOMPARE(prompt->resume, std::optional<QUuid>(earlier));
    }

    void liveMeetingCoversTheCall()
    {
        MeetingPrompter prompter;
        const QList<CalendarEvent> events{calEvent("google:a", t0 - 30, t0 + 1800)};
        prompter.cover(QStringLiteral("google:a")); // accepted its starts-soon prompt
        QVERIFY(!prompter.step(quiet(events), t0));
        Observation live = mic({"us.zoom.xos"}, events);
        // A live meeting covers whatever would be prompted for, so the call counts as handled even
        // after the meeting ends.
        live.meetingLive = true;
        QVERIFY(!run(prompter, live, 2, 10)); // the call starts: covered cleared, then covered again
        QVERIFY(prompter.covered().contains(QStringLiteral("google:a")));
        // The meeting ends while the call goes on: nothing is raised.
        QVERIFY(!run(prompter, mic({"us.zoom.xos"}, events), 12, 30));
    }

    void currentEventChoice()
    {
        MeetingPrompter prompter;
        Observation observation = quiet({calEvent("google:early", t0 - 600, t0 + 600),
                                         calEvent("google:late", t0 - 60, t0 + 600),
                                         calEvent("google:soon", t0 + 30, t0 + 600)});
        // The camera puts the prompter in a call at once, and the prompt's ID then tells which
        // event was attached.
        observation.kestroCameraWatched = true;
        // Among begun events the latest start wins, 60 s ago over 600 s ago. A begun event also
        // goes before one still ahead, even though google:soon is nearer in time.
        QCOMPARE(prompter.step(observation, t0)->id, QStringLiteral("google:late"));

        MeetingPrompter other;
        Observation soon = quiet({calEvent("google:b", t0 + 50, t0 + 600), calEvent("google:a", t0 + 20, t0 + 600),
                                  calEvent("google:c", t0 + 20, t0 + 600)});
        soon.kestroCameraWatched = true;
        QCOMPARE(other.step(soon, t0)->id, QStringLiteral("google:a")); // earliest, ties by list order
    }

    void upcomingBoundaries_data()
    {
        QTest::addColumn<double>("startOffset");
        QTest::addColumn<bool>("prompted");

        // Both ends of the window count: 300 s after the start and 60 s before it still give a
        // prompt, and one second further gives none.
        QTest::addRow("started 300 s ago") << -300.0 << true;
        QTest::addRow("started 301 s ago") << -301.0 << false;
        QTest::addRow("starts in 60 s") << 60.0 << true;
        QTest::addRow("starts in 61 s") << 61.0 << false;
        QTest::addRow("starts now") << 0.0 << true;
    }

    void upcomingBoundaries()
    {
        QFETCH(double, startOffset);
        QFETCH(bool, prompted);
        MeetingPrompter prompter;
        // The event ends an hour after t0 in each row, so only its start decides.
        const auto prompt = prompter.step(quiet({calEvent("google:e", t0 + startOffset, t0 + 3600)}), t0);
        QCOMPARE(bool(prompt), prompted);
        if (prompt) {
            QCOMPARE(prompt->reason, Prompt::Reason::startsSoon);
            QVERIFY(!prompt->app);
        }
    }

    void eventsThatDontQualify_data()
    {
        QTest::addColumn<CalendarEvent>("entry");
        // Each event here departs from a qualifying one in a single respect, and each starts right
        // at t0, so timing can't be what rules it out.
        CalendarEvent one = calEvent("google:one", t0, t0 + 600, 1);
        CalendarEvent allDay = calEvent("google:day", t0, t0 + 600);
        allDay.allDay = true;
        CalendarEvent declined = calEvent("google:no", t0, t0 + 600);
        declined.declined = true;
        QTest::addRow("one attendee") << one;
        QTest::addRow("all day") << allDay;
        QTest::addRow("declined") << declined;
    }

    void eventsThatDontQualify()
    {
        QFETCH(CalendarEvent, entry);
        MeetingPrompter prompter;
        Observation observation = quiet({entry});
        QVERIFY(!prompter.step(observation, t0));
        // A second way in: the call now gives a prompt of its own, which shows whether the event
        // was refused there too.
        observation.kestroCameraWatched = true;
        const auto prompt = prompter.step(observation, t0 + 2);
        QVERIFY(prompt);
        QVERIFY(!prompt->event); // never attached to the call
    }

    void oneAttendeeWithVideoQualifies()
    {
        MeetingPrompter prompter;
        CalendarEvent video = calEvent("google:video", t0, t0 + 600, 1);
        // A video link makes up for the missing attendees; the same event without it is refused
        // above.
        video.hasVideoLink = true;
        QVERIFY(prompter.step(quiet({video}), t0));
    }

    void liveMeetingRaisesNothing()
    {
        MeetingPrompter prompter;
        Observation observation = mic({"us.zoom.xos"}, {calEvent("google:a", t0, t0 + 600)});
        observation.meetingLive = true;
        // The hold passes five seconds at the 6 s step, so a call does start here and only the
        // live meeting keeps it silent.
        QVERIFY(!run(prompter, observation, 0, 20));
        QVERIFY(prompter.covered().contains(QStringLiteral("google:a")));
    }
};

QTEST_GUILESS_MAIN(TestMeetingPrompter)
#include "tst_meetingprompter.moc"
