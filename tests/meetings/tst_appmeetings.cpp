// The root object's meeting wiring against the development backend over HTTP:
// a meeting is started, ended and wrapped up, and survives a restart.
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "ask/AskSession.h"
#include "ask/AskSessions.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "core/Keychain.h"
#include "meetings/MeetingInfo.h"
#include "meetings/MeetingPrompts.h"
#include "platform/base/Preferences.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QJsonObject pageState(const QString &said = QStringLiteral("Let's look at the budget."))
{
    const QJsonObject line{{"type", "line"}, {"ts", 1750000001000.0}, {"text", said}};
    return {{"context", QJsonObject{{"startedAt", 1750000000000.0}, {"entries", QJsonArray{line}}}}};
}

} // namespace

class TestAppMeetings : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeHttpServer> server;
    std::unique_ptr<DevBackend> backend;
    std::unique_ptr<AppServices> services;

    std::unique_ptr<AppModel> launch()
    {
        auto model = std::make_unique<AppModel>(*services);
        model->start();
        // The store is read off the main thread; the list arrives a moment later.
        TestSupport::waitUntil([&] { return model->meetings()->isLoaded(); });
        return model;
    }

    // A live meeting with a page state, ended; waits for its wrap-up. (The card
    // page answers the switch's snapshot later, so a wrap-up starts only once the
    // switch is over.)
    QUuid meetingEnded(AppModel &model)
    {
        MeetingController &meetings = *model.meetings();
        meetings.newMeeting();
        const QUuid id = *meetings.liveID();
        meetings.applyState(pageState(), id);
        meetings.setNotes(QStringLiteral("remember the budget"), id);
        meetings.endMeeting();
        return id;
    }

    // A new live meeting whose words only it holds ("OSCAR-01 …"), which the
    // delete tests delete.
    static QUuid meetingToDelete(MeetingController &meetings)
    {
        meetings.newMeeting();
        const QUuid id = *meetings.liveID();
        meetings.applyState(pageState(QStringLiteral("OSCAR-01 said line 01")), id);
        meetings.setNotes(QStringLiteral("OSCAR-01 note line 01"), id);
        return id;
    }

    // The requests from the `from`-th on that carry the deleted meeting's words.
    QStringList carryingTheDeleted(qsizetype from) const
    {
        QStringList carrying;
        for (const HttpRequest &request : server->requests().mid(from)) {
            if (request.body.contains("OSCAR-01"))
                carrying.append(request.path);
        }
        return carrying;
    }

    static void deletes_data()
    {
        QTest::addColumn<bool>("all");
        QTest::addRow("Delete Meeting") << false;
        QTest::addRow("Delete All") << true;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<FakeHttpServer>();
        backend = std::make_unique<DevBackend>(*server);
        QVERIFY(server->listen());
        services = std::make_unique<AppServices>(AppServices::inMemory(dir->path()));
        services->prefs->setValue(QStringLiteral("apiBase"), server->url().toString());
    }

    void cleanup()
    {
        services.reset();
        backend.reset();
        server.reset();
        dir.reset();
    }

    void startEndWrapUpAndRestart()
    {
        auto model = launch();
        QVERIFY(!model->mayGoLive());
        model->meetings()->newMeeting();
        QCOMPARE(model->meetings()->setupNudges(), 1); // signed out: refused

        TestSupport::waitFor(model->account()->redeem(QStringLiteral("dev")));
        QVERIFY(model->mayGoLive());
        const QUuid id = meetingEnded(*model);
        QTRY_VERIFY(!model->meetings()->isSwitching() && model->meetings()->wrapping().isEmpty());
        QTRY_COMPARE(server->count("/v1/meeting/" + upper(id) + "/done"), 1);

        // The development backend follows no meeting live, so it wraps up from
        // the state the app sends: the summary joins the transcript.
        const HttpRequest wrap = server->requests("/v1/meeting/" + upper(id) + "/wrapup").value(0);
        QCOMPARE(wrap.json().value("userNotes").toString(), QStringLiteral("remember the budget"));
        QCOMPARE(wrap.json().value("publish").toBool(true), false);
        const HttpRequest fromState = server->requests("/v1/wrapup").value(0);
        QCOMPARE(fromState.json().value("state").toObject(), pageState());
        QCOMPARE(fromState.json().value("userNotes").toString(), QStringLiteral("remember the budget"));
        const Meeting wrapped = *model->meetings()->meeting(id);
        QCOMPARE(wrapped.state, std::optional<QJsonObject>(DevBackend::wrappedState(pageState())));
        QCOMPARE(MeetingInfo::content(wrapped).lines.size(), 1);
        QCOMPARE(MeetingInfo::content(wrapped).lines.first().text, QStringLiteral("Let's look at the budget."));
        QCOMPARE(wrapped.name, DevBackend::wrapTitle());
        QVERIFY(model->meetings()->wrapFailures().isEmpty());

        // Quit and launch again: the meeting and its summary are still there.
        model->meetings()->flushNow();
        model.reset();
        auto again = launch();
        const auto restored = again->meetings()->meeting(id);
        QVERIFY(restored);
        QCOMPARE(restored->name, DevBackend::wrapTitle());
        QCOMPARE(restored->state, std::optional<QJsonObject>(DevBackend::wrappedState(pageState())));
        QCOMPARE(restored->userNotes, QStringLiteral("remember the budget"));
        QVERIFY(!again->meetings()->liveID());
    }

    void aLiveMeetingIsLiveAgainAfterARestart()
    {
        auto model = launch();
        TestSupport::waitFor(model->account()->redeem(QStringLiteral("dev")));
        model->meetings()->newMeeting();
        const QUuid id = *model->meetings()->liveID();
        model->meetings()->setNotes(QStringLiteral("typed just before quitting"), id);
        model->meetings()->flushNow(); // what quitting runs
        model.reset();
        auto again = launch();
        QCOMPARE(again->meetings()->liveID(), std::optional<QUuid>(id));
        QCOMPARE(again->meetings()->liveMeeting()->userNotes, QStringLiteral("typed just before quitting"));
    }

    void aBackendWithoutTheMeetingWrapsUpFromTheState()
    {
        auto model = launch();
        TestSupport::waitFor(model->account()->redeem(QStringLiteral("dev")));
        model->meetings()->newMeeting();
        const QUuid id = *model->meetings()->liveID();
        server->enqueue("POST", "/v1/meeting/" + upper(id) + "/wrapup",
                        HttpResponse::json(404, {{"error", "no such meeting"}}));
        model->meetings()->applyState(pageState(), id);
        model->meetings()->endMeeting();
        QTRY_VERIFY(!model->meetings()->isSwitching() && model->meetings()->wrapping().isEmpty());

        QCOMPARE(server->count("/v1/wrapup"), 1);
        QCOMPARE(server->requests("/v1/wrapup").first().json().value("state").toObject(), pageState());
        QCOMPARE(model->meetings()->meeting(id)->state, std::optional<QJsonObject>(DevBackend::wrappedState(pageState())));
    }

    void wrapUpFailures_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<int>("failure");
        QTest::addRow("signed out") << true << int(MeetingController::WrapFailure::signIn);
        QTest::addRow("server error") << false << int(MeetingController::WrapFailure::other);
    }

    void wrapUpFailures()
    {
        QFETCH(bool, signOut);
        QFETCH(int, failure);
        auto model = launch();
        TestSupport::waitFor(model->account()->redeem(QStringLiteral("dev")));
        model->meetings()->newMeeting();
        const QUuid id = *model->meetings()->liveID();
        model->meetings()->applyState(pageState(), id);
        if (signOut)
            backend->revokeAll(); // the backend refuses the token: the app signs out
        else
            server->enqueue("POST", "/v1/meeting/" + upper(id) + "/wrapup", HttpResponse::json(500, {{"error", "busy"}}));
        model->meetings()->endMeeting();
        QTRY_VERIFY(!model->meetings()->isSwitching() && model->meetings()->wrapping().isEmpty());
        QCOMPARE(int(model->meetings()->wrapFailures().value(id)), failure);
        QCOMPARE(model->meetings()->meeting(id)->state, std::optional<QJsonObject>(pageState()));
        QCOMPARE(server->count("/v1/meeting/" + upper(id) + "/done"), 0);
    }

    void aDeleteEndsTheWrapUpOfTheMeetingsItDeletes_data() { deletes_data(); }

    // Two wrap-ups wait for their first answer, a 404 after which each would send
    // its meeting whole: the deleted meeting's, and the one of a meeting continued
    // meanwhile, which stays live through either delete.
    void aDeleteEndsTheWrapUpOfTheMeetingsItDeletes()
    {
        QFETCH(bool, all);
        auto model = launch();
        TestSupport::waitFor(model->account()->redeem(QStringLiteral("dev")));
        MeetingController &meetings = *model->meetings();
        server->holdAnswers();

        const QUuid deleted = meetingToDelete(meetings);
        meetings.newMeeting(); // the first one ends
        QTRY_VERIFY(!meetings.isSwitching());
        const QUuid live = *meetings.liveID();
        meetings.applyState(pageState(QStringLiteral("KILO-02 said")), live);
        meetings.setNotes(QStringLiteral("KILO-02 note"), live);
        meetings.endMeeting();
        QTRY_VERIFY(!meetings.isSwitching());
        meetings.continueMeeting(live);
        QTRY_COMPARE(server->count("/v1/meeting/" + upper(deleted) + "/wrapup"), 1);
        QTRY_COMPARE(server->count("/v1/meeting/" + upper(live) + "/wrapup"), 1);
        QCOMPARE(meetings.wrapping(), (QSet<QUuid>{deleted, live}));

        const qsizetype sentBefore = server->requests().size();
        if (all)
            meetings.deleteMeetings();
        else
            meetings.deleteMeeting(deleted);
        server->releaseAnswers();
        QTRY_VERIFY(meetings.wrapping().isEmpty());

        const QStringList carrying = carryingTheDeleted(sentBefore);
        QVERIFY2(carrying.isEmpty(), qPrintable("sent after the delete: " + carrying.join(", ")));
        QCOMPARE(server->count("/v1/wrapup"), 1);
        QVERIFY(server->requests("/v1/wrapup").first().body.contains("KILO-02 note"));

        // The answers change nothing: the deleted meeting stays gone, with no
        // failure to show, and the live meeting keeps its state.
        QVERIFY(!meetings.meeting(deleted));
        QVERIFY(!meetings.wrapFailures().contains(deleted));
        QCOMPARE(meetings.meetingCount(), 1);
        QCOMPARE(meetings.liveID(), std::optional<QUuid>(live));
        QCOMPARE(meetings.meeting(live)->state, std::optional<QJsonObject>(pageState(QStringLiteral("KILO-02 said"))));
        QCOMPARE(server->count("/v1/meeting/" + upper(deleted) + "/done"), 1); // the delete's close, no more
    }

    void aDeleteEndsTheAskSessionsAboutTheMeeting_data() { deletes_data(); }

    // A question about an ended meeting waits for its step's answer, after which
    // each further step would send the meeting again. A session about the live
    // meeting stays its own.
    void aDeleteEndsTheAskSessionsAboutTheMeeting()
    {
        QFETCH(bool, all);
        auto model = launch();
        TestSupport::waitFor(model->account()->redeem(QStringLiteral("dev")));
        MeetingController &meetings = *model->meetings();
        const QUuid deleted = meetingToDelete(meetings);
        meetings.newMeeting();
        QTRY_VERIFY(!meetings.isSwitching() && meetings.wrapping().isEmpty());
        const QUuid live = *meetings.liveID();
        meetings.applyState(pageState(QStringLiteral("KILO-02 said")), live);
        QVERIFY(AskSessions::shared());
        const std::shared_ptr<AskSession> session = AskSessions::shared()->make(deleted, std::nullopt);
        const std::shared_ptr<AskSession> other = AskSessions::shared()->make(live, std::nullopt);
        QVERIFY(session && other);

        server->enqueue("POST", "/v1/ask", HttpResponse::held());
        session->ask(QStringLiteral("What did we decide?"));
        QTRY_COMPARE(server->heldOpen(), 1);
        const qsizetype sentBefore = server->requests().size();
        if (all)
            meetings.deleteMeetings();
        else
            meetings.deleteMeeting(deleted);
        QTRY_COMPARE(server->heldOpen(), 0); // the step in flight is dropped
        session->ask(QStringLiteral("And after that?"));
        QCOMPARE(session->turns().size(), 1);

        other->ask(QStringLiteral("What did we decide?"));
        QTRY_VERIFY(!other->busy());
        QVERIFY(other->turns().last().answer);
        QVERIFY(server->requests("/v1/ask").last().body.contains("KILO-02 said"));
        const QStringList carrying = carryingTheDeleted(sentBefore);
        QVERIFY2(carrying.isEmpty(), qPrintable("sent after the delete: " + carrying.join(", ")));
    }

    void deletingASharedMeetingClosesAndUnpublishesIt()
    {
        auto model = launch();
        TestSupport::waitFor(model->account()->redeem(QStringLiteral("dev")));
        MeetingController &meetings = *model->meetings();
        meetings.newMeeting();
        const QUuid id = *meetings.liveID();
        meetings.applyState(pageState(), id);
        meetings.setLink(QStringLiteral("https://example.invalid/n/slug1"), QStringLiteral("slug1"), id);
        meetings.newMeeting(); // the shared one ends; its wrap-up drops the link
        QTRY_VERIFY(!meetings.isSwitching() && meetings.wrapping().isEmpty());
        QTRY_COMPARE(server->count("/v1/meeting/" + upper(id) + "/done"), 1); // the wrapped meeting's close
        meetings.setLink(QStringLiteral("https://example.invalid/n/slug1"), QStringLiteral("slug1"), id);
        server->clearRequests();

        meetings.deleteMeeting(id);
        QTRY_COMPARE(server->count("/v1/meeting/" + upper(id) + "/done"), 1);
        QTRY_COMPARE(server->count("/v1/notes/delete"), 1);
        QCOMPARE(server->requests("/v1/notes/delete").first().json().value("slug").toString(), QStringLiteral("slug1"));
    }
};

QTEST_MAIN(TestAppMeetings)
#include "tst_appmeetings.moc"
