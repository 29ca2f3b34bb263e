// The ask session over a scripted backend, scripted connectors, a fake Slack and a
// real meeting controller in memory: the order of a step's calls, the presenter's
// decisions, cancelling at every point, the limits and the failure sentences.
#include "ask/AppActions.h"
#include "connectors/ProviderHosts.h"
#include "ask/AskConnectors.h"
#include "ask/AskSession.h"
#include "ask/AskSessions.h"

#include "core/AccountError.h"
#include "core/WorkerAPI.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingPersisting.h"
#include "tools/EventInput.h"
#include "tools/MCPError.h"

#include "support/FakeGoogleCalendar.h"
#include "support/FakeGraph.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Hands the controller its meetings from memory and reports no live one. Saving does nothing, so
// stored keeps its first contents; tests read changes such as appDid from the controller instead.
class MemoryStore final : public MeetingPersisting
{
public:
    QList<Meeting> stored;
    QList<Meeting> loadMeetings() override { return stored; }
    std::optional<QUuid> loadLiveID() override { return std::nullopt; }
    void save(const QList<Meeting> &, const std::optional<QUuid> &) override {}
};

// The part after the first double underscore becomes the connector's own name for the tool:
// acme__search gives search. The two acme values are fixed, even when the tool is placed in an
// entry with another id, as builtInsNeedTheirConnector does.
OfferedTool connectorTool(const QString &name, bool writes)
{
    return OfferedTool{name,
                       QStringLiteral("acme"),
                       QStringLiteral("acme"),
                       name.section(QStringLiteral("__"), 1),
                       QStringLiteral("Acme: ") + name,
                       R"({"type":"object"})",
                       writes};
}

ConnectorStore::Entry entry(const QString &id, const QString &name, const QList<OfferedTool> &tools = {})
{
    ConnectorStore::Entry entry;
    entry.spec.id = id;
    entry.spec.name = name;
    entry.tools = tools;
    return entry;
}

// Connectors whose credentials and scopes are set by the test; reads answer
// "<name> says <input>".
class FakeConnectors final : public AskConnectors
{
public:
    QList<ConnectorStore::Entry> list;
    QHash<QString, QStringList> granted; // connector → scopes; present: a credential is stored
    QStringList called;                  // tools that reached callTool
    int holdReads = 0;                   // ms a read takes

    const QList<ConnectorStore::Entry> &entries() const override { return list; }
    // A connector without a credential has no scopes at all, so even an empty list gives false.
    // With a credential, an empty list gives true, and otherwise each scope asked for must be
    // present: google granted only openid fails for the calendar scope.
    bool hasScopes(const QString &id, const QStringList &scopes) const override
    {
        if (!granted.contains(id))
            return false;
        for (const QString &scope : scopes) {
            if (!granted.value(id).contains(scope))
                return false;
        }
        return true;
    }
    // The name is recorded before the delay and the scripted failure, so called also lists reads
    // that then fail. The offered tools and the abort handle are ignored: a delayed read runs its
    // full time.
    QCoro::Task<QString> callTool(QString name, QByteArray input, QList<OfferedTool>, Http::Abort) override
    {
        called.append(name);
        if (holdReads > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(holdReads));
        // Stands for a server that answers with an error; the session should turn it into a result
        // text and go on with the turn.
        if (name.contains(QStringLiteral("broken")))
            throw MCPError::http(500, QStringLiteral("down"));
        co_return name + QStringLiteral(" says ") + QString::fromUtf8(input);
    }
    QCoro::Task<QString> withToken(QString id, std::function<QCoro::Task<QString>(QString token)> operation) override
    {
        // Thrown before the operation starts, so nothing is sent for a connector without a
        // credential.
        if (!granted.contains(id))
            throw MCPError::unauthorized();
        // Awaited here rather than handed back, so that the operation, and whatever it captured,
        // stays alive in this coroutine until it has finished.
        co_return co_await operation(QStringLiteral("token-of-") + id);
    }
};

// One scripted answer of the backend.
struct Scripted
{
    // With neither a step nor an error, the backend fake returns an empty optional, which the
    // session treats as an unusable answer. When both are set, the error wins.
    std::optional<AskStep> step;
    std::exception_ptr error;
    bool hold = false; // answer only when aborted
};

// Without a summary the tool's name stands in for it. The session doesn't show such a name as a
// status; it says "Looking up…" instead, which readStatus relies on.
AskCall call(const QString &id, const QString &name, const QJsonObject &args = {}, const QString &summary = {})
{
    return AskCall{id, name, args, summary.isEmpty() ? name : summary};
}

Scripted calls(const QList<AskCall> &list)
{
    return Scripted{AskStep(AskToolCalls{list, {}}), nullptr};
}

// With no messages, the session adds an answer message of its own to the history. A list given
// here replaces the whole history, as sizeGuard and answerReplacesMessages use it.
Scripted answer(const QString &text, const QList<double> &cites = {}, const QList<QJsonObject> &messages = {})
{
    return Scripted{AskStep(AskAnswer{text, cites, messages}), nullptr};
}

// A template so that the exception is stored under its own type; when it is rethrown, the
// session's handlers can still tell an AccountError from other failures.
template <typename E>
Scripted failure(const E &error)
{
    return Scripted{std::nullopt, std::make_exception_ptr(error)};
}

const QJsonObject slackArgs{{"channel", "#general"}, {"text", "Standup moved"}};

const QString calendarScope = QStringLiteral("https://www.googleapis.com/auth/calendar");
// The events in both fake calendars share this hour, so one expected day text serves the Google
// and the Outlook rows.
const QDateTime syncStart(QDate(2026, 9, 30), QTime(13, 0), QTimeZone::utc());
const QDateTime syncEnd(QDate(2026, 9, 30), QTime(14, 0), QTimeZone::utc());

// The moments used here are in UTC, so the ISO text ends in Z, as in 2026-09-30T13:00:00Z.
QJsonObject googleTime(const QDateTime &moment)
{
    return QJsonObject{{"dateTime", moment.toString(Qt::ISODate)}};
}

} // namespace

class TestAskSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // This one server plays Slack and both calendars. Its request log, held answers and queued
        // answers therefore cover calendar traffic as well, whatever its name suggests.
        QVERIFY(m_slack.listen());
        // The actions reach the fake under the development providers origin.
        ProviderHosts::honourDevelopmentSetting();
        qputenv("KESTRO_DEV_PROVIDERS", m_slack.url().toString(QUrl::RemovePath).toUtf8());
        // The standing answer for a post. A test that needs another one enqueues it, and that
        // answer is used first.
        m_slack.on("POST", QStringLiteral("/slack/api/chat.postMessage"), HttpResponse::json(200, {{"ok", true}}));
        // The calendars behind the built-in event tools, where the same origin puts them.
        m_google = std::make_unique<FakeGoogleCalendar>(m_slack,
                                                        QStringLiteral("/google/calendar/v3/calendars/primary/events"));
        m_graph = std::make_unique<FakeGraph>(m_slack, QStringLiteral("/graph/v1.0"));
    }

    void init()
    {
        // The server and the calendar fakes live as long as the test object, so what an earlier
        // test left in them is cleared here; the connectors and the meeting controller are built
        // anew.
        m_slack.releaseAnswers(); // a test that failed while they were kept back
        m_slack.clearRequests();
        m_script.clear();
        m_sent.clear();
        m_aborted = 0;
        m_connectors = std::make_unique<FakeConnectors>();
        m_connectors->list = {entry(QStringLiteral("slack"), QStringLiteral("Slack")),
                              entry(QStringLiteral("acme"), QStringLiteral("Acme"),
                                    {connectorTool(QStringLiteral("acme__search"), false),
                                     connectorTool(QStringLiteral("acme__broken"), false),
                                     connectorTool(QStringLiteral("acme__delete"), true)})};
        // Slack can post and Acme has a credential without scopes. Google and Microsoft are listed
        // but have no credential until grantCalendars gives them one, so their built-in tools are
        // not offered by default.
        m_connectors->granted.insert(QStringLiteral("slack"), {QStringLiteral("chat:write")});
        m_connectors->granted.insert(QStringLiteral("acme"), {});
        m_connectors->list.append(entry(QStringLiteral("google"), QStringLiteral("Google")));
        m_connectors->list.append(entry(QStringLiteral("microsoft"), QStringLiteral("Microsoft")));

        m_google->events.clear();
        // This event names no organizer and counts as the presenter's own; the next one is
        // organized by somebody else, so changes to it are refused. The ids are given out by the
        // fake, which is why they are kept in members.
        m_googleOwn = m_google->add(
            {{"summary", "Weekly sync"}, {"start", googleTime(syncStart)}, {"end", googleTime(syncEnd)}});
        m_googleOther = m_google->add({{"summary", "Board meeting"},
                                       {"organizer", QJsonObject{{"email", "boss@example.org"}}},
                                       {"start", googleTime(syncStart)},
                                       {"end", googleTime(syncEnd)}});
        const QJsonObject boss{{"emailAddress", QJsonObject{{"name", "Boss"}, {"address", "boss@example.org"}}}};
        // The same pair for Outlook, where isOrganizer decides whose event it is. These ids are
        // fixed, so data rows can name them directly.
        m_graph->events = {
            QJsonObject{{"id", "o1"},
                        {"subject", "Weekly sync"},
                        {"isOrganizer", true},
                        {"type", "singleInstance"},
                        {"start", FakeGraph::utcTime(syncStart)},
                        {"end", FakeGraph::utcTime(syncEnd)}},
            QJsonObject{{"id", "o2"},
                        {"subject", "Board meeting"},
                        {"isOrganizer", false},
                        {"organizer", boss},
                        {"type", "singleInstance"},
                        {"start", FakeGraph::utcTime(syncStart)},
                        {"end", FakeGraph::utcTime(syncEnd)}},
        };
        auto store = std::make_unique<MemoryStore>();
        // The meeting has to be in the store before the store is moved into the controller, and
        // its id is kept because the sessions and the checks find the meeting by it.
        Meeting meeting = Meeting::create(m_clock.now(), std::nullopt, {});
        m_meetingID = meeting.id;
        store->stored = {meeting};
        m_meetings = std::make_unique<MeetingController>(std::move(store), m_clock);
        // Loading finishes only after the constructor has returned. Without this wait a test could
        // look up the meeting before the controller has it.
        QVERIFY(TestSupport::waitUntil([this] { return m_meetings->isLoaded(); }));
    }

    void cleanup()
    {
        // Cancelling first ends cards that still wait, since a turn in progress would otherwise
        // keep the session alive. The session goes before the controller because it was given only
        // a plain pointer to it.
        if (m_session)
            m_session->cancel();
        m_session.reset();
        m_meetings.reset();
    }

    void noSessionWithoutState()
    {
        // The missing state is the only thing wrong here: the meeting exists, and empty notes and
        // no step are allowed elsewhere.
        QVERIFY(!AskSession::make(services(), m_meetingID, std::nullopt, {}, std::nullopt));
    }

    void readsAndWritesInOrder()
    {
        // The writes and reads are mixed on purpose. The reads run first, in their own order,
        // without waiting for a decision on W1, and the cards wait meanwhile; the results still
        // have to come back in the order of the calls.
        m_script = {calls({call("W1", "slack__post_message", slackArgs, "Post to #general"),
                           call("R1", "acme__search", {{"q", "a"}}, "Searching the channel"),
                           call("W2", "slack__post_message", slackArgs, "Post again"), call("R2", "acme__search"),
                           call("R3", "acme__broken")}),
                    answer("Done.", {1750000001000.0, 1750000002000.0})};
        start(QStringLiteral("nextStep"));
        m_session->ask(QStringLiteral("Tell the team"));
        // The session is busy as soon as ask returns, before the backend has answered.
        QVERIFY(m_session->busy());
        // Once the last card waits, the reads are over, so the list of called tools can be
        // compared at once. The posts are not in it, because the built-in Slack action doesn't go
        // through callTool.
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W2") == WriteConfirm::State::waiting; }));
        QCOMPARE(m_connectors->called, (QStringList{"acme__search", "acme__search", "acme__broken"}));
        // W2 is confirmed ahead of the loop, which still waits on W1.
        m_session->confirm(QStringLiteral("W2"));
        // Confirming changes the card at once, although the post itself starts only when the loop
        // gets to W2.
        QCOMPARE(confirmState("W2"), WriteConfirm::State::running);
        QCOMPARE(confirmState("W1"), WriteConfirm::State::waiting);
        m_session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));

        const AskTurn turn = m_session->turns().last();
        QCOMPARE(turn.answer, QStringLiteral("Done."));
        QCOMPARE(turn.cites, (QList<double>{1750000001000.0, 1750000002000.0}));
        QCOMPARE(turn.error, std::nullopt);
        QCOMPARE(confirmState("W1"), WriteConfirm::State::done);
        QCOMPARE(confirmState("W2"), WriteConfirm::State::done);
        QCOMPARE(m_slack.count(QStringLiteral("/slack/api/chat.postMessage")), 2);

        // One tool message, in the backend's order, then the session's own answer message.
        QCOMPARE(m_sent.size(), 2);
        // Question, calls, results and answer make four messages.
        const QJsonArray messages = m_session->messages();
        QCOMPARE(messages.size(), 4);
        QCOMPARE(messages.at(0).toObject(), WorkerAPI::userMessage(QStringLiteral("Tell the team")));
        const QList<AskCall> stepCalls = std::get<AskToolCalls>(*firstStep()).calls;
        QCOMPARE(messages.at(1).toObject(), WorkerAPI::assistantCalls(stepCalls));
        // The order is W1, R1, W2, R2, R3, not the order in which they ran. The failed read is an
        // ordinary result that starts with "error: ", so one broken tool doesn't end the turn.
        const QJsonObject expectedResults = WorkerAPI::toolResults({
            {stepCalls[0], QStringLiteral("Posted to #general.")},
            {stepCalls[1], QStringLiteral("acme__search says {\"q\":\"a\"}")},
            {stepCalls[2], QStringLiteral("Posted to #general.")},
            {stepCalls[3], QStringLiteral("acme__search says {}")},
            {stepCalls[4], QStringLiteral("error: the server answered 500: down")},
        });
        QCOMPARE(messages.at(2).toObject().value("content"), expectedResults.value("content"));
        // The second step carried the question, the calls and their results.
        QCOMPARE(m_sent.at(1).size(), 3);
        QCOMPARE(messages.at(3).toObject(), WorkerAPI::assistantText(QStringLiteral("Done.")));

        // One done item per confirmed call, with the next step it was asked for.
        const QList<DidItem> did = m_meetings->meeting(m_meetingID)->appDid;
        // Three reads and two posts ran, but only the posts are recorded on the meeting.
        QCOMPARE(did.size(), 2);
        QCOMPARE(did.at(0).text, QStringLiteral("Post to #general"));
        QCOMPARE(did.at(0).status, DidItem::Status::done);
        QCOMPARE(did.at(0).step, QStringLiteral("nextStep"));
        // The clock counts seconds and the record milliseconds: 1750000000 becomes 1750000000000.
        QCOMPARE(did.at(0).ts, m_clock.now() * 1000);
    }

    void readStatus()
    {
        // A read that ended at once could set and clear its status between two polls of waitUntil;
        // 200 ms keeps it visible.
        m_connectors->holdReads = 200;
        m_script = {calls({call("R1", "acme__search", {}, "Searching the channel")}), answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil(
            [this] { return m_session->turns().last().status == QStringLiteral("Searching the channel…"); }));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(m_session->turns().last().status, std::nullopt);

        // The same session takes a second question with a new script. This call has no summary of
        // its own, so the general sentence is expected.
        m_script = {calls({call("R2", "acme__search")}), answer("ok")};
        m_session->ask(QStringLiteral("again"));
        QVERIFY(
            TestSupport::waitUntil([this] { return m_session->turns().last().status == QStringLiteral("Looking up…"); }));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
    }

    void declinedEarly()
    {
        m_script = {calls({call("W1", "slack__post_message", slackArgs), call("W2", "slack__post_message", slackArgs)}),
                    answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W2") == WriteConfirm::State::waiting; }));
        // W2 is decided while the loop still waits on W1. The decision must be kept until the loop
        // gets there, without the card waiting a second time.
        m_session->decline(QStringLiteral("W2"));
        QCOMPARE(confirmState("W2"), WriteConfirm::State::declined);
        m_session->decline(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        // A declined call still gets a result, so each call in the step is answered when the next
        // step is sent.
        QCOMPARE(resultTexts(), (QStringList{WorkerAPI::declined(), WorkerAPI::declined()}));
        QCOMPARE(m_slack.count(QStringLiteral("/slack/api/chat.postMessage")), 0);
        QVERIFY(m_meetings->meeting(m_meetingID)->appDid.isEmpty());
        // A decided card takes no second decision.
        m_session->confirm(QStringLiteral("W1"));
        QCOMPARE(confirmState("W1"), WriteConfirm::State::declined);
    }

    void cancelWhileCardWaits()
    {
        // Three cards for three cases at the moment of cancelling: W1 is the one the loop waits
        // on, W2 is undecided behind it, and W3 is already confirmed.
        m_script = {calls({call("W1", "slack__post_message", slackArgs), call("W2", "slack__post_message", slackArgs),
                           call("W3", "slack__post_message", slackArgs)}),
                    answer("never")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W3") == WriteConfirm::State::waiting; }));
        // Do it on W3 ahead of the loop: it still runs after the cancel.
        m_session->confirm(QStringLiteral("W3"));
        // Runs the event loop for a moment, so the cancel arrives after the confirmation has been
        // taken in and not in the same turn of the loop.
        QTest::qWait(20);
        m_session->cancel();
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W3") == WriteConfirm::State::done; }));
        QCOMPARE(confirmState("W1"), WriteConfirm::State::declined);
        QCOMPARE(confirmState("W2"), WriteConfirm::State::declined);
        QCOMPARE(m_slack.count(QStringLiteral("/slack/api/chat.postMessage")), 1);
        QCOMPARE(m_meetings->meeting(m_meetingID)->appDid.size(), 1);
        // No tool message, no answer, no error; the session stays busy for good.
        QCOMPARE(m_session->messages().size(), 2);
        QCOMPARE(m_sent.size(), 1);
        QVERIFY(m_session->busy());
        const AskTurn turn = m_session->turns().last();
        QVERIFY(!turn.answer && !turn.error);
        // A busy session ignores a further question, so no second turn appears.
        m_session->ask(QStringLiteral("more"));
        QCOMPARE(m_session->turns().size(), 1);
    }

    void cancelDuringAction()
    {
        // The delay leaves time to cancel between the request's arrival and its answer. This
        // queued answer is used ahead of the standing one.
        m_slack.enqueue("POST", QStringLiteral("/slack/api/chat.postMessage"),
                        HttpResponse::json(200, {{"ok", true}}).after(300));
        m_script = {calls({call("W1", "slack__post_message", slackArgs, "Post it")}), answer("never")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W1") == WriteConfirm::State::waiting; }));
        m_session->confirm(QStringLiteral("W1"));
        // Counting at the server proves that the post has left. Cancelling earlier would test a
        // card that waits, not an action under way.
        QVERIFY(
            TestSupport::waitUntil([this] { return m_slack.count(QStringLiteral("/slack/api/chat.postMessage")) == 1; }));
        m_session->cancel();
        std::weak_ptr<AskSession> weak = m_session;
        m_session.reset(); // the action holds its session
        // The test has let go of the session, yet the action finishes and records its result on
        // the meeting, because it was already sent.
        QVERIFY(TestSupport::waitUntil([this] { return !m_meetings->meeting(m_meetingID)->appDid.isEmpty(); }));
        QCOMPARE(m_meetings->meeting(m_meetingID)->appDid.first().status, DidItem::Status::done);
        QCOMPARE(m_sent.size(), 1);
        // When the action is over nothing may hold the session any more; a reference left in a
        // callback would keep this from ever expiring.
        QVERIFY(TestSupport::waitUntil([&weak] { return weak.expired(); }));
    }

    void ownerGoesBeforeTheActionsAnswer_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("meetingsGone");
        QTest::addColumn<bool>("quitWaiting");
        QTest::addRow("created, the meetings still there") << false << false << false;
        QTest::addRow("refused, the meetings still there") << true << false << false;
        QTest::addRow("created, the meetings gone too") << false << true << false;
        QTest::addRow("created, the owner's quit waiting") << false << false << true;
    }
    // "Do it" reached the calendar, which has done its part (or refused), but its
    // answer is still on the way when the dock lets the session go and the sessions'
    // owner goes, then the connectors and perhaps the meetings, in the order the
    // app's root object takes them down; the owner may have been waiting for the
    // answer in a quit. The answer comes back to an ended session: nothing is
    // recorded on the meeting, the conversation stays as it was, no next step is
    // asked, the gone owner's quit never settles, and the session, its work over,
    // lets go of itself.
    void ownerGoesBeforeTheActionsAnswer()
    {
        // The session is made through AskSessions and kept in a local variable, not in m_session,
        // so that the test decides when the last outside reference goes.
        QFETCH(bool, refused);
        QFETCH(bool, meetingsGone);
        QFETCH(bool, quitWaiting);
        grantCalendars();
        m_script = {calls({call("W1", "calendar__create_event",
                                {{"title", "Plan"}, {"start", "2026-10-01T10:00:00Z"}, {"end", "2026-10-01T11:00:00Z"}},
                                "Plan it")}),
                    answer("never")};
        std::unique_ptr<AskSessions> owner = sessionsOwner();
        std::shared_ptr<AskSession> session = owner->make(m_meetingID, std::nullopt);
        QVERIFY(session);
        session->ask(QStringLiteral("q"));
        // Asks the session directly, because confirmState looks at m_session, which is empty in
        // this test.
        QVERIFY(TestSupport::waitUntil([&session] {
            const std::optional<WriteConfirm> card = session->findConfirm(QStringLiteral("W1"));
            return card && card->state == WriteConfirm::State::waiting;
        }));
        // Comparing with the size beforehand shows whether the calendar did its part: one event
        // more when it created the event, none more when it refused.
        const qsizetype before = m_google->events.size();
        // Set only now, just before the confirmation, so the failure meets the create request and
        // nothing earlier.
        if (refused)
            m_google->failNext(500);
        // Must come before the confirmation, or the answer could get through before there is
        // anything to hold. The request itself is still received and carried out.
        m_slack.holdAnswers();
        session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return m_slack.answersKept() == 1; }));
        QCOMPARE(m_google->events.size(), before + (refused ? 0 : 1));

        // The dock cancels as it goes; the started action runs on.
        session->cancel();
        QSignalSpy settled(owner.get(), &AskSessions::quitSettled);
        if (quitWaiting) {
            // The bound is the test suite's limit for a hang, far longer than this test takes, so
            // the quit can't settle by running out of time.
            owner->quit(std::chrono::milliseconds(TestSupport::hangMs));
            QVERIFY(owner->actionsRunning());
        }
        QObject watcher;
        int turnChanges = 0;
        // Connected after the cancel, so the changes the cancel itself makes aren't counted; from
        // here on the turns must stay as they are.
        connect(session.get(), &AskSession::turnsChanged, &watcher, [&turnChanges] { ++turnChanges; });
        const std::weak_ptr<AskSession> weak = session;
        session.reset();
        // With the test's reference gone, the action in flight is what keeps the session alive.
        QVERIFY(!weak.expired());
        // The session was given plain pointers to the connectors and the meetings. From here on
        // they may dangle, so the late answer must not lead it to use them.
        owner.reset();
        m_connectors.reset();
        if (meetingsGone)
            m_meetings.reset();
        m_slack.releaseAnswers();
        QVERIFY(TestSupport::waitUntil([&weak] { return weak.expired(); }));
        // One step was sent, and the action's result brings no second one.
        QCOMPARE(m_sent.size(), 1);
        QCOMPARE(turnChanges, 0);
        QCOMPARE(settled.size(), 0);
        if (!meetingsGone)
            QVERIFY(m_meetings->meeting(m_meetingID)->appDid.isEmpty());
    }

    void quitWaitsForTheActionSent_data()
    {
        // At most one of answered, askedAgain and deleted is set in a row, and refused is used
        // only together with answered. The row with all four false is the one in which the wait
        // runs out.
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("askedAgain");
        QTest::addColumn<bool>("deleted");
        QTest::addRow("answered while the quit waits") << true << false << false << false;
        QTest::addRow("refused while the quit waits") << true << true << false << false;
        QTest::addRow("no answer before the wait ends") << false << false << false << false;
        QTest::addRow("asked again while the quit waits") << false << false << true << false;
        QTest::addRow("the meeting deleted while the quit waits") << false << false << false << true;
    }
    // "Do it" on a post has reached Slack, whose answer is still on its way when the
    // app quits; the second card was confirmed ahead of the loop, the third is
    // confirmed while the quit waits. The quit returns at once and the caller's loop
    // carries the wait. The post records what came back, or that it was sent and its
    // answer not seen, when the wait ran out or the quit was asked for again; a
    // deleted meeting's session ends, recording nothing, and the wait is over with it.
    // Neither other card starts, no next step is asked, and an answer that comes
    // after the wait records nothing more.
    void quitWaitsForTheActionSent()
    {
        QFETCH(bool, answered);
        QFETCH(bool, refused);
        QFETCH(bool, askedAgain);
        QFETCH(bool, deleted);
        // Slack reports a refusal in the body of a 200 answer, so the failure has to be read from
        // ok and error, not from the status.
        if (refused)
            m_slack.enqueue("POST", QStringLiteral("/slack/api/chat.postMessage"),
                            HttpResponse::json(200, {{"ok", false}, {"error", "channel_not_found"}}));
        m_script = {calls({call("W1", "slack__post_message", slackArgs, "Post to #general"),
                           call("W2", "slack__post_message", slackArgs, "Post again"),
                           call("W3", "slack__post_message", slackArgs, "Post once more")}),
                    answer("never")};
        const std::unique_ptr<AskSessions> owner = sessionsOwner();
        m_session = owner->make(m_meetingID, QStringLiteral("Tell the team"));
        QVERIFY(m_session);
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W3") == WriteConfirm::State::waiting; }));
        // Held before W1 is confirmed, so its post reaches the server while the answer can't come
        // back until a row releases it.
        m_slack.holdAnswers();
        m_session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return m_slack.answersKept() == 1; }));
        m_session->confirm(QStringLiteral("W2"));
        QCOMPARE(confirmState("W2"), WriteConfirm::State::running);

        // The spy is set up before the quit, so a signal sent from inside quit would be seen too.
        QSignalSpy settled(owner.get(), &AskSessions::quitSettled);
        bool settledAtOnce = false;
        // A timer of zero fires only when the event loop runs again, which is in the waitUntil
        // below. What it does therefore happens after quit has returned, while the quit is
        // waiting.
        QTimer::singleShot(0, this, [this, answered, askedAgain, deleted, &owner, &settled, &settledAtOnce] {
            m_session->confirm(QStringLiteral("W3"));
            if (answered)
                m_slack.releaseAnswers();
            if (askedAgain) {
                owner->quit();
                // Asking again through quit changes nothing by itself; it is quitNow that ends the
                // wait, before it returns.
                QCOMPARE(settled.size(), 0);
                owner->quitNow();
            }
            if (deleted)
                owner->endFor(m_meetingID);
            // Tells a quit that settled inside these calls from one that settled later. A released
            // answer still has to travel back through the network, so the answered rows expect
            // false here.
            settledAtOnce = settled.size() == 1;
        });
        // Unless no answer comes, the wait ends before its bound: one of an hour,
        // which no test run reaches. (How soon after the answer, bench_ask_quit.)
        const bool ends = answered || askedAgain || deleted;
        // 300 ms is the wait the unanswered row has to sit out. The other rows get an hour, so
        // settling at all proves that something other than the bound ended the wait.
        owner->quit(ends ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(300));
        // Quit returns with the wait still open and nothing recorded yet.
        QCOMPARE(settled.size(), 0);
        QVERIFY(m_meetings->meeting(m_meetingID)->appDid.isEmpty());
        // While quitting, the owner makes no new session, so no further action can begin during
        // the wait.
        QVERIFY(!owner->make(m_meetingID, std::nullopt));
        QVERIFY(TestSupport::waitUntil([&settled] { return settled.size() == 1; }));
        QCOMPARE(settledAtOnce, askedAgain || deleted);
        QVERIFY(!owner->actionsRunning());

        const QList<DidItem> did = m_meetings->meeting(m_meetingID)->appDid;
        QCOMPARE(did.size(), deleted ? 0 : 1);
        if (!deleted) {
            QCOMPARE(did.first().ts, m_clock.now() * 1000);
            QCOMPARE(did.first().step, QStringLiteral("Tell the team"));
            QCOMPARE(did.first().reconnect, std::nullopt);
            if (refused) {
                // The record is built from the call's summary with its first letter in lower case:
                // "Post to #general" gives "Couldn’t post to #general", and below "Sent: post to
                // #general".
                QCOMPARE(did.first().text, QStringLiteral("Couldn’t post to #general"));
                QCOMPARE(did.first().status, DidItem::Status::failed);
                QCOMPARE(did.first().reason, QStringLiteral("Slack has no channel #general you can post to."));
                QCOMPARE(confirmState("W1"), WriteConfirm::State::failed);
            } else if (answered) {
                QCOMPARE(did.first().text, QStringLiteral("Post to #general"));
                QCOMPARE(did.first().status, DidItem::Status::done);
                QCOMPARE(did.first().reason, std::nullopt);
                QCOMPARE(confirmState("W1"), WriteConfirm::State::done);
            } else {
                QCOMPARE(did.first().text, QStringLiteral("Sent: post to #general"));
                // An unseen answer counts as failed rather than done, because the post may or may
                // not have gone through; the reason asks the presenter to check.
                QCOMPARE(did.first().status, DidItem::Status::failed);
                QCOMPARE(did.first().reason,
                         QStringLiteral("Quillo quit before the answer came, so check whether it went through."));
            }
        }
        // W2 was confirmed but never started, so its card may not go on showing that it is
        // running.
        QVERIFY(confirmState("W2") != WriteConfirm::State::running);

        // In the rows where the answer is still held, it arrives only now, after the quit has
        // settled. The checks below show that it adds no second record and starts no second post.
        m_slack.releaseAnswers();
        // Its work over, the action and the turn let go of the session: only the
        // test holds it.
        QVERIFY(TestSupport::waitUntil([this] { return m_session.use_count() == 1; }));
        QCOMPARE(m_slack.count(QStringLiteral("/slack/api/chat.postMessage")), 1);
        QCOMPARE(m_meetings->meeting(m_meetingID)->appDid.size(), deleted ? 0 : 1);
        QCOMPARE(m_sent.size(), 1);
        // The question and the calls. No results were added, since the step never got past W1.
        QCOMPARE(m_session->messages().size(), 2);
        // Whatever else the loop runs, the quit settles once.
        QCOMPARE(settled.size(), 1);
    }

    void cancelDuringStep()
    {
        // Held, so the backend answers only after the session calls the abort function the step
        // was given.
        m_script = {Scripted{std::nullopt, nullptr, true}};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return m_sent.size() == 1; }));
        m_session->cancel();
        QVERIFY(TestSupport::waitUntil([this] { return m_aborted == 1; }));
        // The backend fake notices the abort at its next 5 ms poll and then throws; the wait lets
        // that exception arrive, so the check below shows that it isn't reported as an error of
        // the turn.
        QTest::qWait(20);
        const AskTurn turn = m_session->turns().last();
        QVERIFY(!turn.answer && !turn.error);
    }

    void eightSteps()
    {
        // Nine steps are scripted, one more than the limit, so a session that went on too far
        // would send a ninth request and show up in m_sent.
        for (int i = 0; i < 9; ++i)
            m_script.append(calls({call(QStringLiteral("R%1").arg(i), "acme__search")}));
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(m_sent.size(), 8);
        QCOMPARE(m_session->turns().last().error,
                 QStringLiteral("Quillo couldn’t finish that in 8 steps. Try asking for one thing at a time."));
        // The eighth step's results stay: 1 question + 8 × (calls, results).
        QCOMPARE(m_session->messages().size(), 17);
        // The next question goes on with the whole history.
        m_script = {answer("fine")};
        m_session->ask(QStringLiteral("again"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(m_sent.last().size(), 18);
    }

    void sizeGuard()
    {
        // The answer's messages replace the history, which brings it to 200 in one step without
        // asking many questions.
        QList<QJsonObject> many;
        for (int i = 0; i < 200; ++i)
            many.append(WorkerAPI::userMessage(QString::number(i)));
        m_script = {answer("long", {}, many)};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(m_session->messages().size(), 200);
        m_session->ask(QStringLiteral("one more"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        // Still only the first request: the second question is refused before anything is sent,
        // and the turn ends with the error below.
        QCOMPARE(m_sent.size(), 1);
        QCOMPARE(m_session->turns().last().error,
                 QStringLiteral("This conversation is too long to go on. Press Esc and ask again."));
    }

    void stepFailures_data()
    {
        // An index into the list of cases in the test, since an exception can't be written as
        // readably in a data column.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("sentence");
        // The first two rows share the status 400. The error's text tells them apart: only the one
        // about messages means that the conversation is too long.
        QTest::addRow("400 messages") << 0 << "This conversation is too long to go on. Press Esc and ask again.";
        QTest::addRow("400 other") << 1 << "Quillo couldn’t answer that. Check your connection and try again.";
        QTest::addRow("signed out") << 2 << "You’re signed out. Sign in again to ask.";
        QTest::addRow("unusable") << 3 << "Quillo couldn’t answer that. Try asking another way.";
        QTest::addRow("500") << 4 << "Quillo couldn’t answer that. Check your connection and try again.";
    }
    void stepFailures()
    {
        QFETCH(int, which);
        QFETCH(QString, sentence);
        // The order must match the indexes in the data rows. The empty Scripted at index 3 has
        // neither a step nor an error, so the step gives nothing usable.
        const QList<Scripted> cases = {failure(AccountError::server(400, QStringLiteral("too many messages"))),
                                       failure(AccountError::server(400, QStringLiteral("bad state"))),
                                       failure(AccountError::signedOut()), Scripted{},
                                       failure(AccountError::server(500, QStringLiteral("oops")))};
        m_script = {cases.at(which)};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(m_session->turns().last().error, sentence);
        QCOMPARE(m_session->turns().last().answer, std::nullopt);
    }

    void editedChannel()
    {
        m_script = {calls({call("W1", "slack__post_message", slackArgs)}), answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W1") == WriteConfirm::State::waiting; }));
        m_session->edit(QStringLiteral("W1"));
        QVERIFY(m_session->findConfirm(QStringLiteral("W1"))->editing);
        m_session->setFieldValue(QStringLiteral("W1"), QStringLiteral("channel"), QStringLiteral("random"));
        QCOMPARE(m_session->fieldValue(QStringLiteral("W1"), QStringLiteral("channel")), QStringLiteral("random"));
        m_session->confirm(QStringLiteral("W1"));
        // Confirming also closes the editor; the values typed so far are the ones sent.
        QVERIFY(!m_session->findConfirm(QStringLiteral("W1"))->editing);
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(m_slack.requests().last().json().value("channel").toString(), QStringLiteral("random"));
        // The model is told of the change, with the arguments as they were sent, because its own
        // call in the history still says #general. The channel was typed without a #, and the
        // answer puts it in front.
        QCOMPARE(resultTexts(), QStringList{QStringLiteral("The person changed this call before it ran, to "
                                                           "{\"channel\":\"random\",\"text\":\"Standup moved\"}. "
                                                           "Posted to #random.")});
    }

    void unchangedFieldsSendNoNotice()
    {
        // A list element holding a comma and a number past double precision read back as they came.
        const QJsonObject args{{"channel", "#general"},
                               {"text", "hi"},
                               {"tags", QJsonArray{"a, b", "c"}},
                               {"count", QJsonValue(qint64(12345678901234567))}};
        m_script = {calls({call("W1", "slack__post_message", args)}), answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W1") == WriteConfirm::State::waiting; }));
        m_session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        // Without an edit the result stands alone; a notice here would mean that reading the
        // fields back had changed them.
        QCOMPARE(resultTexts(), QStringList{QStringLiteral("Posted to #general.")});
    }

    void callsThatMayNotRun()
    {
        // acme__hidden is listed nowhere; acme__delete is a connector write tool.
        m_script = {calls({call("R1", "acme__hidden"), call("W1", "acme__delete", {{"id", 1}}, "Delete it")}),
                    answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W1") == WriteConfirm::State::waiting; }));
        m_session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        // Neither call may reach the connector. The unlisted one is refused without a card, while
        // the delete gets a card and is refused only after the presenter confirms it.
        QVERIFY(m_connectors->called.isEmpty());
        QCOMPARE(resultTexts(), (QStringList{QStringLiteral("error: acme__hidden isn't connected now"),
                                             QStringLiteral("error: Quillo can’t do that.")}));
        const WriteConfirm card = *m_session->findConfirm(QStringLiteral("W1"));
        QCOMPARE(card.state, WriteConfirm::State::failed);
        QCOMPARE(card.failedText, QStringLiteral("Quillo can’t do that."));
        // Signing in again wouldn't help here, so the card doesn't offer it.
        QCOMPARE(card.reconnect, std::nullopt);
        const DidItem did = m_meetings->meeting(m_meetingID)->appDid.first();
        QCOMPARE(did.text, QStringLiteral("Couldn’t delete it"));
        QCOMPARE(did.status, DidItem::Status::failed);
        QCOMPARE(did.reason, QStringLiteral("Quillo can’t do that."));
    }

    void toolsCutByTheOfferNeverRun()
    {
        // The numbers are padded to two digits, acme__t00 to acme__t44. With the Slack tool in
        // front there are 46, and the limit of 40 leaves room for 39 of them.
        QList<OfferedTool> tools;
        for (int i = 0; i < 45; ++i)
            tools.append(connectorTool(QStringLiteral("acme__t%1").arg(i, 2, 10, QLatin1Char('0')), false));
        // Slack's entry is gone from the list, but its credential is still there, and that is
        // enough for the built-in tool to be offered.
        m_connectors->list = {entry(QStringLiteral("acme"), QStringLiteral("Acme"), tools)};
        const QList<OfferedTool> offered = AskSession::toolList(*m_connectors);
        QCOMPARE(offered.size(), 40);
        QCOMPARE(offered.first().name, QStringLiteral("slack__post_message"));
        // t44 is one of the connector's tools but fell beyond the limit, so a call to it must be
        // refused even though the connector could run it; t00 was offered and runs.
        m_script = {calls({call("R1", "acme__t44"), call("R2", "acme__t00")}), answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(m_connectors->called, QStringList{QStringLiteral("acme__t00")});
        // The tool list went out with the step.
        QCOMPARE(m_tools.size(), 40);
    }

    void builtInsNeedTheirConnector()
    {
        // Without the credential the built-in tool isn't offered, so its name is free for a
        // connector's tool of the same name.
        m_connectors->granted.remove(QStringLiteral("slack"));
        m_connectors->list.append(entry(QStringLiteral("acme2"), QStringLiteral("Acme 2"),
                                        {connectorTool(QStringLiteral("slack__post_message"), false)}));
        const QList<OfferedTool> offered = AskSession::toolList(*m_connectors);
        QStringList names;
        for (const OfferedTool &tool : offered)
            names.append(tool.name);
        QCOMPARE(names, (QStringList{"acme__search", "acme__broken", "acme__delete", "slack__post_message"}));
        // The built-in tool writes and this one doesn't, which shows that the connector's tool is
        // the one in the list.
        QVERIFY(!offered.last().writes);
    }

    void missingScopeAsksForSignIn()
    {
        // The credential stays but without chat:write, unlike removing the entry. The tool is
        // still offered and gets its card; the missing scope shows only when the action starts.
        m_connectors->granted[QStringLiteral("slack")] = QStringList{};
        m_script = {calls({call("W1", "slack__post_message", slackArgs, "Post to #general")}), answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W1") == WriteConfirm::State::waiting; }));
        m_session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        const WriteConfirm card = *m_session->findConfirm(QStringLiteral("W1"));
        QCOMPARE(card.failedText, QStringLiteral("Slack needs you to sign in again."));
        QCOMPARE(card.reconnect, QStringLiteral("slack"));
        QCOMPARE(m_meetings->meeting(m_meetingID)->appDid.first().reconnect, QStringLiteral("slack"));
        // The scope is checked before anything is sent, so the post isn't tried with a token that
        // can't do it.
        QCOMPARE(m_slack.requests().size(), 0);
    }

    void actionRefusals_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("result");
        QTest::addRow("spaced channel") << QJsonObject{{"channel", " general "}, {"text", "x"}}
                                        << "The person changed this call before it ran, to "
                                           "{\"channel\":\"general\",\"text\":\"x\"}. Posted to #general.";
        // The channel must be a string; 5 isn't turned into "5" but counts as missing, just as the
        // absent text does in the next row.
        QTest::addRow("number channel") << QJsonObject{{"channel", 5}, {"text", "x"}}
                                        << "error: Say which channel, and what to post.";
        QTest::addRow("no text") << QJsonObject{{"channel", "#a"}} << "error: Say which channel, and what to post.";
    }
    void actionRefusals()
    {
        QFETCH(QJsonObject, args);
        QFETCH(QString, result);
        m_script = {calls({call("W1", "slack__post_message", args)}), answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W1") == WriteConfirm::State::waiting; }));
        // The spaced channel is edited to its trimmed word; the others go as asked.
        if (args.value("channel").toString().contains(' '))
            m_session->setFieldValue(QStringLiteral("W1"), QStringLiteral("channel"), QStringLiteral("general"));
        m_session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(resultTexts(), QStringList{result});
    }

    void eventChangeShowsTheEventFound_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("eventId");
        QTest::addColumn<QString>("path");
        // "own" stands for an id that isn't known yet: the data function runs before init adds the
        // event, so the test puts in m_googleOwn later.
        QTest::addRow("google") << "calendar__update_event"
                                << "own"
                                << "/google/calendar/v3/calendars/primary/events/";
        QTest::addRow("outlook") << "outlook__update_event"
                                 << "o1"
                                 << "/graph/v1.0/me/events/";
    }
    void eventChangeShowsTheEventFound()
    {
        QFETCH(QString, name);
        QFETCH(QString, eventId);
        QFETCH(QString, path);
        if (eventId == QLatin1String("own"))
            eventId = m_googleOwn;
        grantCalendars();
        // The event text is wrong on purpose, in both name and day, so the card can only be right
        // if it was filled from the calendar.
        const QJsonObject args{{"eventId", eventId}, {"event", "Sync with Orlen, Fri Oct 16"}, {"title", "Renamed"}};
        m_script = {calls({call("W1", name, args, "Rename the sync")}), answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W1") == WriteConfirm::State::waiting; }));
        // The card names the event as the calendar has it, not as the model wrote it.
        const QString found = QStringLiteral("Weekly sync, ") +
                              EventInput::dayText({syncStart, syncEnd}, QTimeZone::systemTimeZone());
        QCOMPARE(m_session->fieldValue(QStringLiteral("W1"), QStringLiteral("event")), found);
        // The lookup shows a status while it runs; it must be gone once the card waits.
        QCOMPARE(m_session->turns().last().status, std::nullopt);
        // Editing cannot move the change to another event.
        m_session->edit(QStringLiteral("W1"));
        // Were the id or the description editable, the card could describe one event while the
        // change went to another.
        m_session->setFieldValue(QStringLiteral("W1"), QStringLiteral("eventId"), QStringLiteral("other"));
        m_session->setFieldValue(QStringLiteral("W1"), QStringLiteral("event"), QStringLiteral("other"));
        QCOMPARE(m_session->fieldValue(QStringLiteral("W1"), QStringLiteral("eventId")), eventId);
        QCOMPARE(m_session->fieldValue(QStringLiteral("W1"), QStringLiteral("event")), found);
        // Reads the card in the form handed to the view, to check that the two fields are marked
        // as read-only there as well as protected in the session.
        const QVariantList fields =
            m_session->turnsList().last().toMap().value("confirms").toList().first().toMap().value("fields").toList();
        QStringList readOnly;
        for (const QVariant &field : fields) {
            if (field.toMap().value("readOnly").toBool())
                readOnly.append(field.toMap().value("key").toString());
        }
        QCOMPARE(readOnly, (QStringList{"event", "eventId"}));

        m_session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(confirmState("W1"), WriteConfirm::State::done);
        // Unchanged as asked: no change notice, and the change went to that event.
        const QString result = resultTexts().value(0);
        // A notice of a change would come first in the text. The event field does differ from what
        // the model wrote, but the session filled that in, not the presenter, so it doesn't count
        // as an edit.
        QVERIFY2(result.startsWith(QStringLiteral("Updated “Renamed”")), qPrintable(result));
        QList<QByteArray> patched;
        // The log also holds the lookup's reads, so only the PATCH requests are picked out. There
        // must be exactly one, on the path of the event shown on the card.
        for (const HttpRequest &request : m_slack.requests()) {
            if (request.method == "PATCH")
                patched.append(request.url.path().toUtf8());
        }
        QCOMPARE(patched, QList<QByteArray>{(path + eventId).toUtf8()});
        QCOMPARE(m_meetings->meeting(m_meetingID)->appDid.size(), 1);
    }

    void eventTheLookupRefuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("eventId");
        QTest::addColumn<QString>("result");
        QTest::addRow("someone else's") << "calendar__delete_event"
                                        << "other"
                                        << "error: “Board meeting” is organized by boss@example.org, not the "
                                           "presenter, so Quillo can't change it.";
        QTest::addRow("no such event")
            << "calendar__update_event"
            << "nope"
            << "error: No event nope on the presenter's primary calendar; find it again with list_events.";
        QTest::addRow("not an id") << "calendar__delete_event"
                                   << "../x"
                                   << "error: ../x isn't an event id; use the one list_events or search_events gave.";
        // The expected text is only the beginning; the test checks how it starts and that it ends
        // with a full stop.
        QTest::addRow("outlook, someone else's") << "outlook__delete_event"
                                                 << "o2"
                                                 << "error: “Board meeting” is organized by Boss";
        QTest::addRow("outlook, no id") << "outlook__update_event"
                                        << ""
                                        << "error: EventId is required: find the event with list_events.";
    }
    void eventTheLookupRefuses()
    {
        QFETCH(QString, name);
        QFETCH(QString, eventId);
        QFETCH(QString, result);
        if (eventId == QLatin1String("other"))
            eventId = m_googleOther;
        grantCalendars();
        m_slack.clearRequests();
        // The second write gives the step a point to stop at: when its card waits, the lookup for
        // W1 has been refused, and the test can see that no card was made for it.
        m_script = {calls({call("W1", name, {{"eventId", eventId}, {"event", "Board meeting"}}, "Cancel the board"),
                           call("W2", "slack__post_message", slackArgs)}),
                    answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W2") == WriteConfirm::State::waiting; }));
        // No card for the refused change; the other write still waits for the presenter.
        QCOMPARE(m_session->findConfirm(QStringLiteral("W1")), std::nullopt);
        QCOMPARE(m_session->turns().last().confirms.size(), 1);
        m_session->decline(QStringLiteral("W2"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        const QString text = resultTexts().value(0);
        QVERIFY2(text.startsWith(result) && text.endsWith(QLatin1Char('.')), qPrintable(text));
        QCOMPARE(resultTexts().value(1), WorkerAPI::declined());
        // Only reads reached the calendars, and nothing was recorded.
        for (const HttpRequest &request : m_slack.requests())
            QCOMPARE(request.method, QByteArray("GET"));
        QVERIFY(m_meetings->meeting(m_meetingID)->appDid.isEmpty());
    }

    void cancelEndsTheLookupInFlight_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("eventId");
        QTest::addColumn<QString>("path");
        QTest::addRow("google") << "calendar__update_event"
                                << "own"
                                << "/google/calendar/v3/calendars/primary/events/";
        QTest::addRow("outlook") << "outlook__delete_event"
                                 << "o1"
                                 << "/graph/v1.0/me/events/";
    }
    // The calendar holds the lookup open; the cancel closes its connection at
    // once, and the turn ends without a card.
    void cancelEndsTheLookupInFlight()
    {
        QFETCH(QString, name);
        QFETCH(QString, eventId);
        QFETCH(QString, path);
        if (eventId == QLatin1String("own"))
            eventId = m_googleOwn;
        grantCalendars();
        // Queued for this event's path only, so it catches the lookup and nothing else. The server
        // keeps the connection open without answering.
        m_slack.enqueue("GET", path + eventId, HttpResponse::held());
        m_script = {calls({call("W1", name, {{"eventId", eventId}, {"title", "Renamed"}}, "Change the sync")}),
                    answer("never")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return m_slack.heldOpen() == 1; }));
        // A change that is being looked up shows its own summary as the status, as a read does.
        QCOMPARE(m_session->turns().last().status, QStringLiteral("Change the sync…"));
        m_session->cancel();
        // The count drops only when the connection is closed, so this shows that the cancel ended
        // the request and didn't merely ignore its answer.
        QVERIFY(TestSupport::waitUntil([this] { return m_slack.heldOpen() == 0; }));
        // Gives the aborted lookup time to come back, in case it would still add a card or an
        // error.
        QTest::qWait(20);
        QCOMPARE(m_session->findConfirm(QStringLiteral("W1")), std::nullopt);
        const AskTurn turn = m_session->turns().last();
        QVERIFY(!turn.answer && !turn.error);
        QCOMPARE(m_sent.size(), 1);
    }

    void eventActions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("done");
        QTest::addRow("google create") << "calendar__create_event"
                                       << QJsonObject{{"title", "Plan"},
                                                      {"start", "2026-10-01T10:00:00Z"},
                                                      {"end", "2026-10-01T11:00:00Z"}}
                                       << "Created Plan." << true;
        QTest::addRow("google refuses") << "calendar__create_event" << QJsonObject{{"title", "Plan"}}
                                        << "error: Title, start and end are required." << false;
        // This result goes on with the day, whose text depends on the system's zone, so only its
        // beginning is compared.
        QTest::addRow("outlook create") << "outlook__create_event"
                                        << QJsonObject{{"title", "Plan"},
                                                       {"start", "2026-10-01T10:00:00Z"},
                                                       {"end", "2026-10-01T11:00:00Z"}}
                                        << "Created “Plan”: " << true;
        QTest::addRow("outlook refuses") << "outlook__create_event" << QJsonObject{{"start", "2026-10-01T10:00:00Z"}}
                                         << "error: Title is required." << false;
        QTest::addRow("google cancel") << "calendar__delete_event" << QJsonObject{{"eventId", "own"}}
                                       << "Cancelled “Weekly sync” on " << true;
    }
    void eventActions()
    {
        QFETCH(QString, name);
        QFETCH(QJsonObject, args);
        QFETCH(QString, result);
        QFETCH(bool, done);
        // Only the cancel row has an eventId; for the others the value is Undefined, which doesn't
        // equal the string, and the arguments stay as they are.
        if (args.value("eventId") == QLatin1String("own"))
            args.insert("eventId", m_googleOwn);
        grantCalendars();
        m_script = {calls({call("W1", name, args, "Plan it")}), answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W1") == WriteConfirm::State::waiting; }));
        m_session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        const QString text = resultTexts().value(0);
        QVERIFY2(text.startsWith(result), qPrintable(text));
        const WriteConfirm card = *m_session->findConfirm(QStringLiteral("W1"));
        QCOMPARE(card.state, done ? WriteConfirm::State::done : WriteConfirm::State::failed);
        // A refusal is written twice from one sentence: plain on the card, and with "error: " in
        // front for the model.
        if (!done)
            QCOMPARE(QStringLiteral("error: ") + card.failedText, result);
        QCOMPARE(card.reconnect, std::nullopt);
        const QList<DidItem> did = m_meetings->meeting(m_meetingID)->appDid;
        // A refused action is recorded on the meeting as well, with the status failed.
        QCOMPARE(did.size(), 1);
        QCOMPARE(did.first().status, done ? DidItem::Status::done : DidItem::Status::failed);
    }

    void googleWithoutCalendarScope_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addRow("create") << "calendar__create_event";
        QTest::addRow("cancel") << "calendar__delete_event";
    }
    void googleWithoutCalendarScope()
    {
        QFETCH(QString, name);
        // A credential without the calendar scope: the tools are offered, nothing reaches the calendar.
        m_connectors->granted.insert(QStringLiteral("google"), {QStringLiteral("openid")});
        m_slack.clearRequests();
        // The id is a real one, so the refusal can't be put down to a missing event. For the
        // cancel, the card even appears without a lookup, since that would need the scope too.
        m_script = {calls({call("W1", name, {{"eventId", m_googleOwn}, {"title", "x"}}, "Plan it")}), answer("ok")};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return confirmState("W1") == WriteConfirm::State::waiting; }));
        m_session->confirm(QStringLiteral("W1"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        const WriteConfirm card = *m_session->findConfirm(QStringLiteral("W1"));
        QCOMPARE(card.state, WriteConfirm::State::failed);
        QCOMPARE(card.failedText, QStringLiteral("Google needs you to sign in again."));
        QCOMPARE(card.reconnect, QStringLiteral("google"));
        QCOMPARE(resultTexts(), QStringList{QStringLiteral("error: Google needs you to sign in again.")});
        QCOMPARE(m_meetings->meeting(m_meetingID)->appDid.first().reconnect, QStringLiteral("google"));
        QCOMPARE(m_slack.requests().size(), 0);
    }

    void answerReplacesMessages()
    {
        // The second message differs from the answer's own text, "fine", so the comparison below
        // shows which of the two the history keeps.
        const QList<QJsonObject> replaced = {WorkerAPI::userMessage(QStringLiteral("q")),
                                             WorkerAPI::assistantText(QStringLiteral("server's own"))};
        m_script = {answer("fine", {}, replaced)};
        start();
        m_session->ask(QStringLiteral("q"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(m_session->messages().size(), 2);
        QCOMPARE(m_session->messages().at(1).toObject(), replaced.at(1));
        // Every step sends the state and notes as they were when the session was made.
        QCOMPARE(m_states.last(), (QJsonObject{{"title", "Standup"}}));
        QCOMPARE(m_notes.last(), QStringLiteral("my notes"));
    }

private:
    // The sessions' owner as the app makes it, over this test's services.
    std::unique_ptr<AskSessions> sessionsOwner()
    {
        return std::make_unique<AskSessions>(
            [this](const QUuid &id, const std::optional<QString> &step) {
                // The services are put together at each make, so a session gets the connectors and
                // the controller as they are at that moment. Unlike start, this passes empty
                // notes.
                return AskSession::make(services(), id, QJsonObject{{"title", "Standup"}}, QString(), step);
            },
            nullptr);
    }

    AskSession::Services services()
    {
        // The connectors, meetings, clock and network are lent as plain pointers; they stay with
        // the test object, which has to outlive the sessions or, as one test does, take them away
        // on purpose.
        AskSession::Services s;
        s.connectors = m_connectors.get();
        s.meetings = m_meetings.get();
        s.clock = &m_clock;
        s.network = &m_network;
        // The captures of a coroutine lambda live in the lambda object, not in the coroutine, so
        // the copy in the services has to exist for as long as a step is running.
        s.askStep = [this](QJsonObject state, QString notes, QJsonArray messages, QList<OfferedTool> tools,
                           std::shared_ptr<std::function<void()>> abort) -> QCoro::Task<std::optional<AskStep>> {
            // Recorded before the answer is made, so m_sent counts the steps that were started,
            // including those later aborted or failed.
            m_sent.append(messages);
            m_states.append(state);
            m_notes.append(notes);
            m_tools = tools;
            Scripted next;
            // When the script has run out, the empty Scripted makes the step return nothing
            // instead of reading past the end of the list.
            if (!m_script.isEmpty())
                next = m_script.takeFirst();
            if (next.hold) {
                // Shared between the coroutine and the abort function, so the flag still exists if
                // the abort is called after the coroutine has ended.
                auto aborted = std::make_shared<bool>(false);
                *abort = [this, aborted] {
                    ++m_aborted;
                    *aborted = true;
                };
                while (!*aborted)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                // An aborted step ends with an exception, as a request that was cut off would; the
                // session has to keep it from the presenter.
                throw std::runtime_error("aborted");
            }
            // Suspends at least once, so an answer never arrives while ask is still on the stack
            // and a test can see the session busy first.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            if (next.error)
                std::rethrow_exception(next.error);
            co_return next.step;
        };
        return s;
    }

    void grantCalendars()
    {
        m_connectors->granted.insert(QStringLiteral("google"), {calendarScope});
        m_connectors->granted.insert(QStringLiteral("microsoft"), {QStringLiteral("Calendars.ReadWrite")});
    }

    void start(const std::optional<QString> &step = std::nullopt)
    {
        // Copied before the session asks, because each step takes its entry off the script and the
        // calls are needed later to build the expected messages.
        m_first = m_script.isEmpty() ? std::nullopt : m_script.first().step;
        m_session = AskSession::make(services(), m_meetingID, QJsonObject{{"title", "Standup"}},
                                     QStringLiteral("my notes"), step);
        QVERIFY(m_session);
    }

    const std::optional<AskStep> &firstStep() const { return m_first; }

    // Gives nothing when there is no card with that id yet, so it can be polled from the moment
    // the question is asked. It needs m_session to be set.
    std::optional<WriteConfirm::State> confirmState(const char *id) const
    {
        const std::optional<WriteConfirm> card = m_session->findConfirm(QString::fromLatin1(id));
        return card ? std::optional(card->state) : std::nullopt;
    }

    // The result texts of the last tool message.
    QStringList resultTexts() const
    {
        QStringList texts;
        const QJsonArray messages = m_session->messages();
        // Goes backwards and stops at the first tool message it meets, so results of earlier steps
        // don't mix in. Within the message the texts keep the order of the calls; without one the
        // list is empty.
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            const QJsonObject message = messages.at(i).toObject();
            if (message.value("role") != QLatin1String("tool"))
                continue;
            for (const QJsonValue &entry : message.value("content").toArray())
                texts.append(entry.toObject().value("output").toObject().value("value").toString());
            break;
        }
        return texts;
    }

    // Declared first and so destroyed last: the two calendar fakes below were built on this server
    // and go before it.
    FakeHttpServer m_slack;
    std::unique_ptr<FakeGoogleCalendar> m_google;
    std::unique_ptr<FakeGraph> m_graph;
    QString m_googleOwn;
    QString m_googleOther;
    // In seconds since the epoch, and above the controller because that is built with this clock.
    ManualClock m_clock{1750000000.0};
    QNetworkAccessManager m_network;
    std::unique_ptr<FakeConnectors> m_connectors;
    std::unique_ptr<MeetingController> m_meetings;
    QUuid m_meetingID;
    std::shared_ptr<AskSession> m_session;
    QList<Scripted> m_script;
    // The first scripted step as it was when start ran; a script set later doesn't change it.
    std::optional<AskStep> m_first;
    // One entry for each step sent, holding the whole history that went with it, so its size tells
    // how often the backend was asked.
    QList<QJsonArray> m_sent;
    // The states, the notes and the tools aren't cleared between tests; the checks read only what
    // the latest step brought.
    QList<QJsonObject> m_states;
    QStringList m_notes;
    QList<OfferedTool> m_tools;
    int m_aborted = 0;
};

// The tests need an event loop for timers and the network but no window, so the application made
// here has no GUI.
QTEST_GUILESS_MAIN(TestAskSession)
#include "tst_ask_session.moc"
