// The meeting dock and the camera preview as a presenter meets them: the try page
// and the settings without a camera, a question whose request is still out when
// the presenter leaves the meeting page, a change to a calendar event confirmed
// on its card, and a quit while a confirmed event's answer is on its way.
//
// An ended meeting with saved state is on disk before the app starts, as a meeting
// of an earlier run would be. Google's credential goes into the app's connector
// store directly: its sign-in runs in a browser, which a journey has none of.
#include "journeys/Journey.h"

#include "connectors/ConnectorStore.h"
#include "connectors/Credential.h"
#include "meetings/FileMeetingPersistence.h"
#include "meetings/MeetingController.h"
#include "meetings/Meeting.h"
#include "support/DevBackend.h"
#include "support/FakeGoogleCalendar.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonArray>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>

namespace {

const QString meetingName = QStringLiteral("Launch review");

// The ended meeting the dock asks about: a few transcript lines in its state, and
// the wrap-up's notes when given.
void storeEndedMeeting(const QJsonObject &notes = {})
{
    const double now = double(QDateTime::currentSecsSinceEpoch()) - 3600;
    Meeting meeting = Meeting::create(now, std::nullopt, {});
    meeting.name = meetingName;
    QJsonArray entries;
    for (int i = 0; i < 3; ++i)
        entries.append(QJsonObject{{"type", "line"},
                                   {"ts", (now + 60 * i) * 1000},
                                   {"text", QStringLiteral("Ana owns the launch, part %1.").arg(i)}});
    QJsonObject state{{"context", QJsonObject{{"entries", entries}}}};
    if (!notes.isEmpty())
        state.insert(QStringLiteral("notes"), notes);
    meeting.state = state;
    FileMeetingPersistence store;
    store.save({meeting}, std::nullopt);
    store.flush();
}

// Welcome, permissions, try page, tools: the invite code, then straight on.
// `onTryPage` runs while the try page shows.
void signInAndSetUp(Journey::App &app, const std::function<void()> &onTryPage = {})
{
    QVERIFY(app.enterInviteCode());
    QVERIFY(app.waitForText(QStringLiteral("Allow access")));
    QVERIFY(TestSupport::waitUntil([&] {
        QQuickItem *forward = app.named(QStringLiteral("forward"));
        return forward && forward->isEnabled();
    }));
    app.click(app.named(QStringLiteral("forward")));
    QVERIFY(app.waitForText(QStringLiteral("Try it")));
    if (onTryPage)
        onTryPage();
    QVERIFY(app.clickText(QStringLiteral("Skip")));
    QVERIFY(app.clickText(QStringLiteral("Later")));
    QVERIFY(app.waitUntilGone(QStringLiteral("Later")));
}

void storeGoogleCredential(Journey::App &app, const QString &scope)
{
    Credential credential;
    credential.accessToken = QStringLiteral("journey-google-token");
    credential.account = QStringLiteral("presenter@example.org");
    credential.scopes = QStringList{scope};
    app.instance().model.connectors()->storeCredential(credential, QStringLiteral("google"));
}

QJsonObject toolCalls(const QString &name, const QJsonObject &args, const QString &summary)
{
    const QJsonObject call{{"id", "call-1"}, {"name", name}, {"args", args}, {"summary", summary}};
    return {{"type", "tool_calls"}, {"messages", QJsonArray()}, {"calls", QJsonArray{call}}};
}

// The meeting's page, and a question in its dock.
void ask(Journey::App &app, const QString &question)
{
    QVERIFY(app.clickText(meetingName));
    QQuickItem *input = app.waitForNamed(QStringLiteral("questionInput"));
    QVERIFY(input);
    app.click(input);
    app.type(question);
    app.key(Qt::Key_Return);
}

} // namespace

class TestJourneyDock : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        Journey::World::get().freshStart();
        Journey::World::get().backend().server().clearRequests();
    }

    // This machine has no camera: the try page's preview says so, and the settings'
    // thumbnail still shows what the call would see.
    void previewWithoutACameraSaysSo()
    {
        Journey::App app;
        signInAndSetUp(app, [&] { QVERIFY(app.waitForText(QStringLiteral("No camera found"))); });
        if (QTest::currentTestFailed())
            return;
        app.shortcut(QKeySequence(QStringLiteral("Ctrl+,")));
        QVERIFY(app.waitForText(QStringLiteral("None found")));
        QVERIFY(app.waitForNamed(QStringLiteral("thumbnail")));
    }

    // The presenter leaves the meeting page while the answer is still coming: the
    // request ends with the page.
    void leavingThePageEndsTheQuestion_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::addRow("Ctrl+, opens the settings") << false;
        QTest::addRow("Reconnect opens the connectors page") << true;
    }

    void leavingThePageEndsTheQuestion()
    {
        QFETCH(bool, reconnect);
        FakeHttpServer &server = Journey::World::get().backend().server();
        storeEndedMeeting();
        Journey::App app;
        signInAndSetUp(app);
        if (QTest::currentTestFailed())
            return;
        if (reconnect) {
            // Google without the calendar's write scope: the change fails and asks
            // for a new sign-in; the next step then stays out.
            storeGoogleCredential(app, QStringLiteral("https://www.googleapis.com/auth/calendar.readonly"));
            server.enqueue("POST", QStringLiteral("/v1/ask"),
                           HttpResponse::json(200, toolCalls(QStringLiteral("calendar__create_event"),
                                                             {{"title", "Launch party"}, {"start", "2026-12-18T15:00:00"}},
                                                             QStringLiteral("Put the launch party on the calendar"))));
        }
        server.enqueue("POST", QStringLiteral("/v1/ask"), HttpResponse::held());
        ask(app, QStringLiteral("Who owns the launch?"));
        if (QTest::currentTestFailed())
            return;
        if (reconnect) {
            QVERIFY(app.clickText(QStringLiteral("Do it")));
            QVERIFY(app.waitForText(QStringLiteral("Google needs you to sign in again.")));
        }
        QVERIFY(TestSupport::waitUntil([&] { return server.heldOpen() == 1; }));

        if (reconnect) {
            QVERIFY(app.clickText(QStringLiteral("Reconnect")));
            QVERIFY(app.waitForNamed(QStringLiteral("connectorsPage")));
        } else {
            app.shortcut(QKeySequence(QStringLiteral("Ctrl+,")));
            QVERIFY(app.waitForNamed(QStringLiteral("settingsPage")));
        }
        QVERIFY2(TestSupport::waitUntil([&] { return server.heldOpen() == 0; }),
                 "the question's request is still open");
    }

    // Two next steps share a text but not an owner: the second's "Let Quillo do it"
    // asks with the second's owner and due date.
    void aNextStepIsAskedWithItsOwnOwner()
    {
        const QJsonArray steps{
            QJsonObject{{"text", "Send the deck"}, {"owner", "Ana"}, {"due", "Friday"}, {"doable", true}},
            QJsonObject{{"text", "Send the deck"}, {"owner", "Bo"}, {"due", "Monday"}, {"doable", true}}};
        storeEndedMeeting(QJsonObject{{"summary", QJsonObject{{"lead", "We split the deck."}, {"nextSteps", steps}}}});
        Journey::App app;
        signInAndSetUp(app);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(app.clickText(meetingName));
        QVERIFY(app.waitForText(QStringLiteral("We split the deck.")));
        QList<QQuickItem *> buttons;
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("doIt") && item->isVisible())
                buttons.append(item);
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(app.window()->contentItem());
        QCOMPARE(buttons.size(), 2);
        std::sort(buttons.begin(), buttons.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        // Pressed and released as a hand does, a moment apart: the dock decides on a
        // click outside it only after the press has been handled.
        QQuickItem *second = buttons.at(1);
        const QPoint centre = second->mapToScene(QPointF(second->width() / 2, second->height() / 2)).toPoint();
        QTest::mousePress(app.window(), Qt::LeftButton, Qt::NoModifier, centre);
        Journey::App::pause(100);
        QTest::mouseRelease(app.window(), Qt::LeftButton, Qt::NoModifier, centre);

        // The agent is asked the second step's question.
        const QString question = QStringLiteral(
            "Do this next step from the meeting: Send the deck (owner: Bo, due: Monday)");
        FakeHttpServer &server = Journey::World::get().backend().server();
        QVERIFY(TestSupport::waitUntil([&] { return server.count(QStringLiteral("/v1/ask")) > 0; }));
        const QByteArray asked = server.requests(QStringLiteral("/v1/ask")).first().body;
        QVERIFY2(asked.contains(question.toUtf8()), asked.constData());
        QVERIFY(!asked.contains("owner: Ana"));
    }

    // In a dev run the backend's own agent puts an event on the calendar with the
    // name, day and time the question gives; "Do it" creates it.
    void aDevRunPutsAnEventOnTheCalendar()
    {
        DevBackend &backend = Journey::World::get().backend();
        FakeGoogleCalendar &calendar = backend.googleCalendar();
        storeEndedMeeting();
        Journey::App app;
        signInAndSetUp(app);
        if (QTest::currentTestFailed())
            return;
        storeGoogleCredential(app, QStringLiteral("https://www.googleapis.com/auth/calendar"));
        const qsizetype before = calendar.events.size();
        ask(app, QStringLiteral("Put \"Launch party\" on the calendar tomorrow at 3pm"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(app.waitForText(QStringLiteral("Do it")), qPrintable(app.texts().join(QStringLiteral(" | "))));
        bool shown = false;
        for (const QString &text : app.texts())
            shown = shown || text.startsWith(QStringLiteral("Put \u201cLaunch party\u201d on the calendar"));
        QVERIFY2(shown, qPrintable(app.texts().join(QStringLiteral(" | "))));
        QVERIFY(app.clickText(QStringLiteral("Do it")));
        QVERIFY(TestSupport::waitUntil([&] { return calendar.events.size() == before + 1; }));
        const QJsonObject event = calendar.events.last();
        QCOMPARE(event.value(QStringLiteral("summary")).toString(), QStringLiteral("Launch party"));
        const QDateTime start = QDateTime::fromString(
            event.value(QStringLiteral("start")).toObject().value(QStringLiteral("dateTime")).toString(), Qt::ISODate);
        QCOMPARE(start.toLocalTime(), QDateTime(QDate::currentDate().addDays(1), QTime(15, 0)));
    }

    // A change to a calendar event shows the event it goes by, which stays as
    // found while the presenter edits the rest; "Do it" changes that event.
    void eventChangeGoesByTheEventShown()
    {
        DevBackend &backend = Journey::World::get().backend();
        FakeGoogleCalendar &calendar = backend.googleCalendar();
        QVERIFY(!calendar.events.isEmpty());
        const QJsonObject event = calendar.events.first();
        const QString eventID = event.value(QStringLiteral("id")).toString();
        const QString eventTitle = event.value(QStringLiteral("summary")).toString();
        storeEndedMeeting();
        Journey::App app;
        signInAndSetUp(app);
        if (QTest::currentTestFailed())
            return;
        storeGoogleCredential(app, QStringLiteral("https://www.googleapis.com/auth/calendar"));
        backend.server().enqueue("POST", QStringLiteral("/v1/ask"),
                                 HttpResponse::json(200, toolCalls(QStringLiteral("calendar__update_event"),
                                                                   {{"eventId", eventID},
                                                                    {"event", "The sync on Friday"},
                                                                    {"title", "Launch review follow-up"}},
                                                                   QStringLiteral("Rename the event"))));
        ask(app, QStringLiteral("Rename the follow-up"));
        if (QTest::currentTestFailed())
            return;

        QVERIFY(app.waitForText(QStringLiteral("Rename the event")));
        QVERIFY(app.clickText(QStringLiteral("Edit")));
        QQuickItem *title = app.waitForNamed(QStringLiteral("singleEditor"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), QStringLiteral("Launch review follow-up"));
        // The event and its id are shown as text, never as editors.
        QVERIFY(app.showing(eventID));
        QStringList shownEvent;
        for (const QString &text : app.texts()) {
            if (text.startsWith(eventTitle))
                shownEvent.append(text);
        }
        QVERIFY2(!shownEvent.isEmpty(), qPrintable(app.texts().join(QStringLiteral(" | "))));
        int editors = 0;
        std::function<void(QQuickItem *)> count = [&](QQuickItem *item) {
            if (item->objectName() == QLatin1String("singleEditor") && item->isVisible())
                ++editors;
            for (QQuickItem *child : item->childItems())
                count(child);
        };
        count(app.window()->contentItem());
        QCOMPARE(editors, 1);

        app.click(title);
        app.key(Qt::Key_End);
        app.type(QStringLiteral(" 2"));
        QVERIFY(app.clickText(QStringLiteral("Do it")));
        QVERIFY(app.waitForText(QStringLiteral("Done")));
        QCOMPARE(calendar.event(eventID)->value(QStringLiteral("summary")).toString(),
                 QStringLiteral("Launch review follow-up 2"));
    }

    // "Do it" put the launch party on the calendar, whose answer is still on its
    // way when the presenter presses Ctrl+Q, or the desktop's logout sends SIGTERM.
    // At the next start the meeting keeps the event made when the answer came while
    // the quit waited, or says it was sent and its answer not seen when none came in
    // time.
    void quitWithAnEventOnItsWay_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("answered");
        QTest::addRow("answered while the quit waits") << 0 << true;
        QTest::addRow("no answer before the wait ends") << 0 << false;
        QTest::addRow("SIGTERM, answered while the quit waits") << int(SIGTERM) << true;
    }

    void quitWithAnEventOnItsWay()
    {
        QFETCH(int, signal);
        QFETCH(bool, answered);
        DevBackend &backend = Journey::World::get().backend();
        FakeHttpServer &server = backend.server();
        FakeGoogleCalendar &calendar = backend.googleCalendar();
        storeEndedMeeting();
        const QString summary = QStringLiteral("Put the launch party on the calendar");
        {
            Journey::App app;
            signInAndSetUp(app);
            if (QTest::currentTestFailed())
                return;
            storeGoogleCredential(app, QStringLiteral("https://www.googleapis.com/auth/calendar"));
            server.enqueue("POST", QStringLiteral("/v1/ask"),
                           HttpResponse::json(200, toolCalls(QStringLiteral("calendar__create_event"),
                                                             {{"title", "Launch party"},
                                                              {"start", "2026-12-18T15:00:00Z"},
                                                              {"end", "2026-12-18T16:00:00Z"}},
                                                             summary)));
            ask(app, QStringLiteral("Put the launch party on the calendar"));
            if (QTest::currentTestFailed())
                return;
            QVERIFY(app.waitForText(QStringLiteral("Do it")));
            const qsizetype before = calendar.events.size();
            server.holdAnswers();
            QVERIFY(app.clickText(QStringLiteral("Do it")));
            QVERIFY(TestSupport::waitUntil([&] { return calendar.events.size() == before + 1; }));
            // The calendar answers once the quit has begun: the window goes first.
            QObject quitting;
            connect(app.window(), &QWindow::visibleChanged, &quitting, [&server, answered](bool visible) {
                if (!visible && answered)
                    QTimer::singleShot(0, &server, [&server] { server.releaseAnswers(); });
            });
            if (signal != 0)
                app.quitOnSignal(signal);
            else
                app.quit();
        }
        QCOMPARE(server.count(QStringLiteral("/v1/ask")), 1);

        Journey::App next;
        QVERIFY(next.waitForText(meetingName));
        const QList<Meeting> meetings = next.instance().model.meetings()->meetings();
        QCOMPARE(meetings.size(), 1);
        const QList<DidItem> did = meetings.first().appDid;
        QCOMPARE(did.size(), 1);
        if (answered) {
            QCOMPARE(did.first().text, summary);
            QCOMPARE(did.first().status, DidItem::Status::done);
        } else {
            QCOMPARE(did.first().text, QStringLiteral("Sent: put the launch party on the calendar"));
            QCOMPARE(did.first().status, DidItem::Status::failed);
            QCOMPARE(did.first().reason,
                     QStringLiteral("Quillo quit before the answer came, so check whether it went through."));
        }
    }
};

JOURNEY_MAIN(TestJourneyDock)
#include "tst_journey_dock.moc"
