// An ask through the root object: a session for a stored meeting, its steps
// through the account to the development backend, and the answer with its cites;
// a refused token, a cancel that drops the step in flight, and the root object's
// end, or the app's quit, while a confirmed action's answer is on its way.
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "ask/AskSession.h"
#include "ask/AskSessions.h"
#include "connectors/ConnectorStore.h"
#include "connectors/Credential.h"
#include "connectors/ProviderHosts.h"
#include "core/Account.h"
#include "meetings/MeetingController.h"
#include "platform/base/Preferences.h"

#include "support/DevBackend.h"
#include "support/FakeGoogleCalendar.h"
#include "support/FakeHttpServer.h"
#include "support/FakeMcpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// How a test's app quits: the root object's quit, once or twice, or the event
// loop ended without it.
enum class QuitBy { request, requestTwice, loopEnd };

const QUuid kWithState(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid kWithoutState(QStringLiteral("33333333-3333-4333-8333-333333333333"));

const char *kStore = R"({"version":4,"meetings":[
 {"id":"11111111-1111-4111-8111-111111111111","name":"Planning","createdAt":1709640000,"updatedAt":1709640060,
  "state":{"context":{"entries":[{"type":"line","ts":1709640001000,"text":"a"},{"type":"card","ts":1709640002000},
  {"type":"line","ts":1709640003000,"text":"b"}]}},"renamedByUser":false,"hasDefaultName":false,"userNotes":"My notes","appDid":[]},
 {"id":"33333333-3333-4333-8333-333333333333","name":"Empty","createdAt":1709640000,"updatedAt":1709640000,
  "renamedByUser":false,"hasDefaultName":false,"userNotes":"","appDid":[]}]})";

} // namespace

class TestAskAppModel : public QObject
{
    Q_OBJECT

    // Google's calendar connected, and a conversation whose card to make an
    // event waits for the presenter; none when it never came.
    std::shared_ptr<AskSession> askForAnEvent()
    {
        Credential google;
        google.accessToken = QStringLiteral("google-token");
        google.scopes = QStringList{QStringLiteral("https://www.googleapis.com/auth/calendar")};
        m_model->connectors()->storeCredential(google, QStringLiteral("google"));
        if (!AskSessions::shared())
            return nullptr;
        std::shared_ptr<AskSession> session = AskSessions::shared()->make(kWithState, std::nullopt);
        if (!session)
            return nullptr;
        session->ask(QStringLiteral("Put \"Launch party\" on the calendar tomorrow at 3pm"));
        const bool waiting = TestSupport::waitUntil([&session] {
            const QList<WriteConfirm> confirms = session->turns().last().confirms;
            return !confirms.isEmpty() && confirms.first().state == WriteConfirm::State::waiting;
        });
        return waiting ? session : nullptr;
    }

private slots:
    void initTestCase()
    {
        // Google's calendar where the connectors' development providers put it; one
        // server for the whole run, as the providers' origin is read once.
        QVERIFY(m_providers.listen());
        m_calendar = std::make_unique<FakeGoogleCalendar>(
            m_providers, QStringLiteral("/google/calendar/v3/calendars/primary/events"));
        ProviderHosts::honourDevelopmentSetting();
        qputenv("KESTRO_DEV_PROVIDERS", m_providers.url().toString(QUrl::RemovePath).toUtf8());
        // Connected before any root object's, so it runs first as a quit begins.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (m_onQuit)
                m_onQuit();
        });
    }

    void init()
    {
        m_providers.releaseAnswers(); // a test that failed while they were kept back
        m_data = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<FakeHttpServer>();
        m_backend = std::make_unique<DevBackend>(*m_server);
        QVERIFY(m_server->listen());
        m_services = std::make_unique<AppServices>(AppServices::inMemory(m_data->path()));
        AppServices &services = *m_services;
        QDir().mkpath(services.sessionsDir);
        QFile store(services.sessionsDir + QStringLiteral("/meetings.json"));
        QVERIFY(store.open(QIODevice::WriteOnly));
        store.write(kStore);
        store.close();
        services.prefs = Preferences::inMemory(
            {{QStringLiteral("apiBase"), m_server->url(QStringLiteral("/")).toString()}});
        services.clock = &m_clock;
        m_model = std::make_unique<AppModel>(services);
        TestSupport::waitFor(m_model->account()->redeem(QStringLiteral("invite")));
        QVERIFY(m_model->account()->isSignedIn());
        QVERIFY(TestSupport::waitUntil([this] { return m_model->meetings()->isLoaded(); }));
    }

    void cleanup()
    {
        m_onQuit = nullptr;
        if (m_session)
            m_session->cancel();
        m_session.reset();
        m_model.reset();
        m_services.reset();
        m_backend.reset();
        m_server.reset();
        m_data.reset();
    }

    void asksThroughTheBackend()
    {
        QVERIFY(!m_model->makeAskSession(kWithoutState, std::nullopt));
        m_session = m_model->makeAskSession(kWithState, QStringLiteral("Send the notes"));
        QVERIFY(m_session);
        QCOMPARE(m_session->step(), QStringLiteral("Send the notes"));
        m_session->ask(QStringLiteral("What did we decide?"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        const AskTurn turn = m_session->turns().last();
        QCOMPARE(turn.error, std::nullopt);
        QVERIFY(turn.answer && turn.answer->contains(QStringLiteral("What did we decide?")));
        QCOMPARE(turn.cites, (QList<double>{1709640001000.0, 1709640003000.0}));
        const QJsonObject sent = m_server->requests(QStringLiteral("/v1/ask")).value(0).json();
        QCOMPARE(sent.value(QStringLiteral("userNotes")).toString(), QStringLiteral("My notes"));
        QCOMPARE(sent.value(QStringLiteral("tools")).toArray(), QJsonArray());
        QCOMPARE(sent.value(QStringLiteral("messages")).toArray().size(), 1);
    }

    void refusedTokenSignsOut()
    {
        m_server->enqueue("POST", QStringLiteral("/v1/ask"),
                          HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("unauthorized")}}));
        m_session = m_model->makeAskSession(kWithState, std::nullopt);
        m_session->ask(QStringLiteral("What did we decide?"));
        QVERIFY(TestSupport::waitUntil([this] { return !m_session->busy(); }));
        QCOMPARE(m_session->turns().last().error, QStringLiteral("You’re signed out. Sign in again to ask."));
        QCOMPARE(m_model->account()->state(), Account::State::Failed);
        QCOMPARE(m_model->account()->failureMessage(), QString::fromLatin1(Account::expiredMessage));

        // Signed out, the next question sends nothing.
        std::shared_ptr<AskSession> next = m_model->makeAskSession(kWithState, std::nullopt);
        next->ask(QStringLiteral("Again?"));
        QVERIFY(TestSupport::waitUntil([&next] { return !next->busy(); }));
        QCOMPARE(next->turns().last().error, QStringLiteral("You’re signed out. Sign in again to ask."));
        QCOMPARE(m_server->count(QStringLiteral("/v1/ask")), 1);
    }

    void cancelDropsTheStepInFlight()
    {
        m_server->enqueue("POST", QStringLiteral("/v1/ask"), HttpResponse::held());
        m_session = m_model->makeAskSession(kWithState, std::nullopt);
        m_session->ask(QStringLiteral("What did we decide?"));
        QVERIFY(TestSupport::waitUntil([this] { return m_server->heldOpen() == 1; }));
        m_session->cancel();
        // The backend sees the connection close; the turn ends with neither answer nor error.
        QVERIFY(TestSupport::waitUntil([this] { return m_server->heldOpen() == 0; }));
        QTest::qWait(20);
        const AskTurn turn = m_session->turns().last();
        QVERIFY(!turn.answer && !turn.error);
        QVERIFY(m_session->busy());
        QVERIFY(m_model->account()->isSignedIn());
    }

    // A connector's read held open by its server: the cancel closes the read's
    // connection at once instead of leaving it to run to its time-out.
    void cancelEndsTheReadInFlight()
    {
        FakeMcpServer acme(*m_server, QStringLiteral("/acme/mcp"));
        acme.holdCalls = true;
        TestSupport::waitFor(m_model->connectors()->addServer(QStringLiteral("Acme"), acme.url().toString(), {}, false));
        m_session = m_model->makeAskSession(kWithState, std::nullopt);
        // Named, so the development backend's agent looks it up.
        m_session->ask(QStringLiteral("What does Acme say we decided?"));
        QVERIFY(TestSupport::waitUntil([this] { return m_server->heldOpen() == 1; }));
        QCOMPARE(m_session->turns().last().status, QStringLiteral("Looking up…"));
        m_session->cancel();
        QVERIFY(TestSupport::waitUntil([this] { return m_server->heldOpen() == 0; }));
        QTest::qWait(20);
        const AskTurn turn = m_session->turns().last();
        QVERIFY(!turn.answer && !turn.error);
        QCOMPARE(m_server->count(QStringLiteral("/v1/ask")), 1);
    }

    // The presenter confirmed an event; the calendar has stored it, but its answer
    // is still on its way when the root object goes, as at a quit. The sessions end
    // with it, before the connectors and the meetings they reach: the answer that
    // comes after finds nothing to touch, and the meeting on disk gains nothing.
    void rootObjectGoesBeforeTheActionsAnswer()
    {
        std::shared_ptr<AskSession> session = askForAnEvent();
        QVERIFY(session);
        const qsizetype before = m_calendar->events.size();
        m_providers.holdAnswers();
        session->confirm(session->turns().last().confirms.first().id);
        QVERIFY(TestSupport::waitUntil([this] { return m_providers.answersKept() == 1; }));
        QCOMPARE(m_calendar->events.size(), before + 1);

        // The window goes first: its dock cancels, and the action runs on.
        session->cancel();
        const std::weak_ptr<AskSession> weak = session;
        session.reset();
        m_model.reset();
        m_providers.releaseAnswers();
        QVERIFY(TestSupport::waitUntil([&weak] { return weak.expired(); }));
        QCOMPARE(m_server->count(QStringLiteral("/v1/ask")), 1);
        QFile store(m_services->sessionsDir + QStringLiteral("/meetings.json"));
        QVERIFY(store.open(QIODevice::ReadOnly));
        const QJsonArray meetings = QJsonDocument::fromJson(store.readAll()).object().value("meetings").toArray();
        QCOMPARE(meetings.size(), 2);
        for (const QJsonValue &meeting : meetings)
            QCOMPARE(meeting.toObject().value("appDid").toArray(), QJsonArray());
    }

    void quitKeepsWhatTheActionDid_data()
    {
        QTest::addColumn<QuitBy>("how");
        QTest::addColumn<bool>("answered");
        QTest::addRow("answered while the quit waits") << QuitBy::request << true;
        QTest::addRow("no answer before the wait ends") << QuitBy::request << false;
        QTest::addRow("asked again while the quit waits") << QuitBy::requestTwice << false;
        QTest::addRow("the loop ended without the first step") << QuitBy::loopEnd << false;
    }
    // The presenter confirmed an event and quit while the calendar's answer was
    // still on its way. The quit waits a little for it, on the running loop, before
    // the meetings' last write: the next start shows the event made, or, when no
    // answer came in time, when the quit was asked for again, or when the loop
    // ended without the quit's first step, that it was sent and its answer not
    // seen. The quit handler runs no loop of its own: work due as it begins waits
    // until it is over. The answer that comes after adds nothing, no next step is
    // asked, and no conversation starts after the quit.
    void quitKeepsWhatTheActionDid()
    {
        QFETCH(QuitBy, how);
        QFETCH(bool, answered);
        std::shared_ptr<AskSession> session = askForAnEvent();
        QVERIFY(session);
        const QString summary = session->turns().last().confirms.first().summary;
        QVERIFY(!summary.isEmpty());
        QString unanswered = summary;
        unanswered[0] = unanswered[0].toLower();
        unanswered.prepend(QStringLiteral("Sent: "));
        m_providers.holdAnswers();
        session->confirm(session->turns().last().confirms.first().id);
        QVERIFY(TestSupport::waitUntil([this] { return m_providers.answersKept() == 1; }));
        // The window may go first: its dock cancels and lets the session go, and the
        // action, which holds it, runs on.
        session->cancel();
        const std::weak_ptr<AskSession> weak = session;
        session.reset();

        // Work due as the quit handler begins, which only a loop run inside it would start.
        QObject handler;
        bool handlerOver = false;
        bool ranInside = false;
        m_onQuit = [&] { QTimer::singleShot(0, &handler, [&] { ranInside = !handlerOver; }); };
        // Connected after the root object's, so it runs as that one's handler is over.
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &handler, [&] { handlerOver = true; });
        bool markedAtOnce = false;
        QTimer::singleShot(0, m_model.get(), [&] {
            if (how == QuitBy::loopEnd) {
                QCoreApplication::quit();
                return;
            }
            m_model->quit();
            if (answered)
                QTimer::singleShot(0, &m_providers, [this] { m_providers.releaseAnswers(); });
            if (how == QuitBy::requestTwice) {
                QTimer::singleShot(0, m_model.get(), [&] {
                    m_model->quit();
                    const QList<DidItem> did = m_model->meetings()->meeting(kWithState)->appDid;
                    markedAtOnce = did.size() == 1 && did.first().text == unanswered;
                });
            }
        });
        QCoreApplication::exec();
        QVERIFY(handlerOver);
        QVERIFY2(!ranInside, "the quit handler ran the event loop");
        QCOMPARE(markedAtOnce, how == QuitBy::requestTwice);
        // As main() returns: the root object goes at once, and the answer comes after.
        const bool conversationAfterQuit = AskSessions::shared()->make(kWithState, std::nullopt) != nullptr;
        m_model.reset();
        m_providers.releaseAnswers();
        // The session lets go of itself once the answer has come back to it.
        QVERIFY(TestSupport::waitUntil([&weak] { return weak.expired(); }));
        QCOMPARE(m_server->count(QStringLiteral("/v1/ask")), 1);

        m_model = std::make_unique<AppModel>(*m_services);
        QVERIFY(TestSupport::waitUntil([this] { return m_model->meetings()->isLoaded(); }));
        const QList<DidItem> did = m_model->meetings()->meeting(kWithState)->appDid;
        QCOMPARE(did.size(), 1);
        QCOMPARE(did.first().ts, m_clock.now() * 1000);
        if (answered) {
            QCOMPARE(did.first().text, summary);
            QCOMPARE(did.first().status, DidItem::Status::done);
            QCOMPARE(did.first().reason, std::nullopt);
        } else {
            QCOMPARE(did.first().text, unanswered);
            QCOMPARE(did.first().status, DidItem::Status::failed);
            QCOMPARE(did.first().reason,
                     QStringLiteral("Quillo quit before the answer came, so check whether it went through."));
        }
        QVERIFY(m_model->meetings()->meeting(kWithoutState)->appDid.isEmpty());
        QVERIFY(!conversationAfterQuit);
    }

private:
    FakeHttpServer m_providers;
    std::unique_ptr<FakeGoogleCalendar> m_calendar;
    ManualClock m_clock;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<DevBackend> m_backend;
    std::unique_ptr<AppServices> m_services; // the model holds it by reference
    std::unique_ptr<AppModel> m_model;
    std::shared_ptr<AskSession> m_session;
    std::function<void()> m_onQuit; // runs as a quit begins, before the app's own work
};

QTEST_GUILESS_MAIN(TestAskAppModel)
#include "tst_ask_appmodel.moc"
