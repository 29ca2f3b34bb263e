// What the root object does for the windows: publishing and withdrawing a
// meeting's link, the share link, previews, the system-audio setting and the
// practice close's 409 retries.
#include "core/AccountError.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "platform/base/Preferences.h"
#include "support/TestSupport.h"
#include "meetings/MeetingBackend.h"
#include "meetings/MeetingController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QUuid kWithState(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid kWithoutState(QStringLiteral("33333333-3333-4333-8333-333333333333"));

// Two stored meetings, one with the card page's state and one without.
const char *kStore = R"({"version":4,"meetings":[
 {"id":"11111111-1111-4111-8111-111111111111","name":"  Planning ","createdAt":1709640000,"updatedAt":1709640060,
  "state":{"context":{"entries":[]}},"renamedByUser":false,"hasDefaultName":false,"userNotes":"My notes","appDid":[]},
 {"id":"33333333-3333-4333-8333-333333333333","name":"Empty","createdAt":1709640000,"updatedAt":1709640000,
  "renamedByUser":false,"hasDefaultName":false,"userNotes":"","appDid":[]}]})";

struct Rig
{
    QTemporaryDir data;
    ManualClock clock;
    FakeHttpServer server;
    DevBackend backend{server};
    AppServices services{AppServices::inMemory(data.path())};
    std::unique_ptr<AppModel> model;

    // seed: fills the sessions folder before the app starts; the two meetings by
    // default. serve: what the backend answers before the app first signs in.
    explicit Rig(const std::function<void(const QString &)> &seed = {},
                 const std::function<void(FakeHttpServer &)> &serve = {})
    {
        server.listen();
        if (serve)
            serve(server);
        QDir().mkpath(services.sessionsDir);
        if (seed) {
            seed(services.sessionsDir);
        } else {
            QFile store(services.sessionsDir + QStringLiteral("/meetings.json"));
            store.open(QIODevice::WriteOnly);
            store.write(kStore);
            store.close();
        }
        services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url(QStringLiteral("/")).toString()}});
        services.clock = &clock;
        model = std::make_unique<AppModel>(services);
        TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite")));
    }

    Meeting meeting(const QUuid &id) const { return *model->meetings()->meeting(id); }

    // The meeting as the store's file on the disk holds it, once all is written.
    QJsonObject saved(const QUuid &id) const
    {
        model->meetings()->flushNow();
        QFile file(services.sessionsDir + QStringLiteral("/meetings.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonArray meetings = QJsonDocument::fromJson(file.readAll()).object().value("meetings").toArray();
        for (const QJsonValue &meeting : meetings) {
            if (QUuid(meeting.toObject().value("id").toString()) == id)
                return meeting.toObject();
        }
        return {};
    }

    // What withdrawals.json holds: the slugs still owed a withdrawal.
    QJsonArray owedOnDisk() const
    {
        QFile file(services.sessionsDir + QLatin1Char('/') + QLatin1String(MeetingBackend::withdrawalsFile));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).array();
    }
};

QJsonValue notesOf(const QJsonObject &meeting, const char *key)
{
    return meeting.value("state").toObject().value("notes").toObject().value(QLatin1String(key));
}

AccountError::Kind failureOf(QCoro::Task<QString> task, int *code = nullptr, QString *message = nullptr)
{
    try {
        TestSupport::waitFor(std::move(task));
    } catch (const AccountError &error) {
        if (code)
            *code = error.code();
        if (message)
            *message = error.serverMessage();
        return error.kind();
    }
    return AccountError::Kind::Unauthorized; // not reached when the call fails
}

} // namespace

class TestAppModelActions : public QObject
{
    Q_OBJECT

private slots:
    void publishesAndWithdrawsALink()
    {
        Rig rig;
        rig.backend.onAuthorized("POST", QStringLiteral("/v1/notes/publish"), [](const HttpRequest &) {
            return HttpResponse::json(200, {{QStringLiteral("url"), QStringLiteral(" https://n.example/abc ")},
                                            {QStringLiteral("slug"), QStringLiteral("abc")}});
        });
        rig.backend.onAuthorized("POST", QStringLiteral("/v1/notes/delete"),
                                 [](const HttpRequest &) { return HttpResponse::json(200, {}); });

        const QString url = TestSupport::waitFor(rig.model->publishNotes(kWithState));
        QCOMPARE(url, QStringLiteral("https://n.example/abc"));
        const QJsonObject sent = rig.server.requests(QStringLiteral("/v1/notes/publish")).value(0).json();
        QCOMPARE(sent.value(QStringLiteral("title")).toString(), QStringLiteral("Planning"));
        QCOMPARE(sent.value(QStringLiteral("userNotes")).toString(), QStringLiteral("My notes"));
        QVERIFY(sent.value(QStringLiteral("state")).isObject());
        QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(QStringLiteral("abc")));
        QCOMPARE(rig.model->shareLink(rig.meeting(kWithState)),
                 std::optional<QString>(QStringLiteral("https://n.example/abc")));

        TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        QCOMPARE(
            rig.server.requests(QStringLiteral("/v1/notes/delete")).value(0).json().value(QStringLiteral("slug")).toString(),
            QStringLiteral("abc"));
        QVERIFY(!rig.meeting(kWithState).slug());
        QVERIFY(!rig.model->shareLink(rig.meeting(kWithState)));

        // Withdrawing a meeting that was never shared sends nothing.
        rig.server.clearRequests();
        TestSupport::waitFor(rig.model->unpublishNotes(kWithoutState));
        QCOMPARE(rig.server.requests().size(), 0);
    }

    void publishFailures()
    {
        Rig rig;
        int code = -1;
        QString message;
        QCOMPARE(failureOf(rig.model->publishNotes(kWithoutState), &code, &message), AccountError::Kind::Server);
        QCOMPARE(code, 0);
        QCOMPARE(message, QStringLiteral("nothing to share"));
        QCOMPARE(rig.server.count(QStringLiteral("/v1/notes/publish")), 0);

        rig.backend.onAuthorized("POST", QStringLiteral("/v1/notes/publish"), [](const HttpRequest &) {
            return HttpResponse::json(200, {{QStringLiteral("url"), QStringLiteral("https://n.example/abc")}});
        });
        QCOMPARE(failureOf(rig.model->publishNotes(kWithState), &code, &message), AccountError::Kind::Server);
        QCOMPARE(code, 200);
        QCOMPARE(message, QStringLiteral("no link in the answer"));
        QVERIFY(!rig.meeting(kWithState).slug());
    }

    void theShareLinkFallsBackToTheBackendsPage()
    {
        Rig rig;
        Meeting meeting = rig.meeting(kWithState);
        QJsonObject state = *meeting.state;
        state.insert(
            QStringLiteral("notes"),
            QJsonObject{{QStringLiteral("link"), QJsonObject{{QStringLiteral("slug"), QStringLiteral("xyz")}}}});
        meeting.state = state;
        meeting.shareURL.reset();
        QCOMPARE(rig.model->shareLink(meeting),
                 std::optional<QString>(rig.server.url(QStringLiteral("/n/xyz")).toString()));
    }

    void aFailedWithdrawalIsKeptUntilTheBackendAnswers()
    {
        Rig rig;
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{slug});

        // The withdrawal of the deleted meeting's link fails: the slug is kept, in a private file.
        rig.server.enqueue("POST", QStringLiteral("/v1/notes/delete"), HttpResponse::json(503, {}));
        rig.model->meetings()->deleteMeeting(kWithState);
        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 1);
        QTest::qWait(50);
        QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals(), QStringList{slug});
        const QString kept = rig.services.sessionsDir + QLatin1Char('/') + QLatin1String(MeetingBackend::withdrawalsFile);
        QVERIFY(QFileInfo::exists(kept));
        QCOMPARE(QFileInfo(kept).permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{slug});

        // Signing in again sends it again; refused again, it is still kept.
        rig.server.enqueue("POST", QStringLiteral("/v1/notes/delete"), HttpResponse::json(500, {}));
        rig.model->account()->signOut();
        TestSupport::waitFor(rig.model->account()->redeem(QStringLiteral("invite")));
        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 2);
        QTest::qWait(50);
        QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals(), QStringList{slug});

        // The next start sends it once more; the backend takes it and the file goes.
        rig.model.reset();
        rig.model = std::make_unique<AppModel>(rig.services);
        QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals(), QStringList{slug});
        rig.model->start();
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        QVERIFY(rig.backend.publishedSlugs().isEmpty());
        QVERIFY(!QFileInfo::exists(kept));
    }

    void aKeptWithdrawalEndsWhenTheBackendNoLongerKnowsTheLink()
    {
        Rig rig;
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();
        rig.server.enqueue("POST", QStringLiteral("/v1/notes/delete"), HttpResponse::json(500, {}));
        rig.model->meetings()->deleteMeeting(kWithState);
        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 1);
        QTest::qWait(50);
        QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals(), QStringList{slug});

        // Unknown to the backend (404) is as good as withdrawn: at the next sign-in it is forgotten.
        rig.server.enqueue("POST", QStringLiteral("/v1/notes/delete"), HttpResponse::json(404, {}));
        rig.model->account()->signOut();
        TestSupport::waitFor(rig.model->account()->redeem(QStringLiteral("invite")));
        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 2);
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        QVERIFY(!QFileInfo::exists(rig.services.sessionsDir + QLatin1Char('/') +
                                   QLatin1String(MeetingBackend::withdrawalsFile)));
    }

    void aPublishThatLandsAfterItsMeetingIsDeletedIsWithdrawn()
    {
        Rig rig;
        rig.model->start();
        rig.server.enqueue("POST", QStringLiteral("/v1/notes/publish"),
                           HttpResponse::json(200, {{QStringLiteral("url"), QStringLiteral("https://n.example/late")},
                                                    {QStringLiteral("slug"), QStringLiteral("late")}})
                               .after(300));
        auto publish = rig.model->publishNotes(kWithState);
        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/notes/publish")), 1);
        rig.model->meetings()->deleteMeeting(kWithState);
        QCOMPARE(TestSupport::waitFor(std::move(publish)), QStringLiteral("https://n.example/late"));

        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 1);
        QCOMPARE(
            rig.server.requests(QStringLiteral("/v1/notes/delete")).value(0).json().value(QStringLiteral("slug")).toString(),
            QStringLiteral("late"));
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
    }

    // A withdrawal the backend took is forgotten only once the store has
    // written the meeting without its link, or the delete of it: the folder as
    // a kill leaves it while the store is still behind, started again, shows
    // no link that no longer works. The log says a meeting is deleted only
    // once the store has it so.
    void aWithdrawnLinkIsNotShownAfterAKill_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("said"); // what the log says once the store wrote
        QTest::addRow("Stop sharing") << "stop" << QString();
        QTest::addRow("Delete Meeting") << "delete"
                                        << "meeting deleted " + kWithState.toString(QUuid::WithoutBraces);
        QTest::addRow("Delete All") << "delete all"
                                    << "deleted 2 meetings";
    }
    void aWithdrawnLinkIsNotShownAfterAKill()
    {
        QFETCH(QString, action);
        QFETCH(QString, said);
        LogCapture log;
        Rig rig;
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        QVERIFY(rig.meeting(kWithState).slug());
        MeetingController &meetings = *rig.model->meetings();
        meetings.flushNow();

        // The store's writes wait behind this until the test lets them go.
        QSemaphore gate;
        bool released = false;
        const auto release = qScopeGuard([&] {
            if (!released)
                gate.release();
        });
        meetings.persistence().afterWrites([&gate] { gate.acquire(); });
        if (action == "stop")
            TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        else if (action == "delete")
            meetings.deleteMeeting(kWithState);
        else
            meetings.deleteMeetings();
        QTRY_VERIFY(rig.backend.publishedSlugs().isEmpty());
        QTest::qWait(100); // the answer taken in
        if (!said.isEmpty())
            QVERIFY2(!log.messages("meeting").contains(said, Qt::CaseInsensitive), "said before the store wrote it");

        // What the disk holds now is what a kill leaves.
        QTemporaryDir killed;
        const QDir sessions(rig.services.sessionsDir);
        for (const QString &name : sessions.entryList(QDir::Files | QDir::Hidden))
            QVERIFY(QFile::copy(sessions.filePath(name), killed.filePath(name)));
        released = true;
        gate.release();
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        if (!said.isEmpty())
            QVERIFY(log.messages("meeting").contains(said, Qt::CaseInsensitive));

        Rig again([&](const QString &dir) {
            const QDir copy(killed.path());
            for (const QString &name : copy.entryList(QDir::Files | QDir::Hidden))
                QFile::copy(copy.filePath(name), dir + QLatin1Char('/') + name);
        });
        again.model->start();
        const std::optional<Meeting> listed = again.model->meetings()->meeting(kWithState);
        QVERIFY2(listed, "the copy was taken after the store wrote");
        QVERIFY(!again.model->shareLink(*listed));
        QVERIFY(!listed->slug());
        // Sent again, and once taken, forgotten.
        QTRY_VERIFY(again.model->meetingBackend()->pendingWithdrawals().isEmpty());
        QVERIFY(!again.model->shareLink(*again.model->meetings()->meeting(kWithState)));
    }

    // A wrap-up that was out when the link was withdrawn (Stop sharing), or
    // whose link is still owed a withdrawal, answers with that link: the
    // meeting takes the summary without it, on the page and on the disk.
    void aWrapUpAnswerDoesNotBringAWithdrawnLinkBack_data()
    {
        QTest::addColumn<bool>("owed");
        QTest::addRow("Stop sharing while it is out") << false;
        QTest::addRow("a link owed a withdrawal") << true;
    }
    void aWrapUpAnswerDoesNotBringAWithdrawnLinkBack()
    {
        QFETCH(bool, owed);
        const QString wrapPath = QLatin1Char('/') + MeetingBackend::meetingPath(kWithState, QStringLiteral("wrapup"));
        std::unique_ptr<Rig> made;
        QString slug;
        if (owed) {
            // A delete cut short left the link owed; the backend refuses its withdrawal this run.
            slug = QStringLiteral("owed-slug");
            made = std::make_unique<Rig>(
                [&](const QString &dir) {
                    QJsonObject store = QJsonDocument::fromJson(kStore).object();
                    QJsonArray meetings = store.value("meetings").toArray();
                    QJsonObject shared = meetings.at(0).toObject();
                    QJsonObject state = shared.value("state").toObject();
                    state.insert("notes", QJsonObject{{"link", QJsonObject{{"slug", slug}}}});
                    shared.insert("state", state);
                    meetings.replace(0, shared);
                    store.insert("meetings", meetings);
                    QFile file(dir + QStringLiteral("/meetings.json"));
                    QVERIFY(file.open(QIODevice::WriteOnly));
                    file.write(QJsonDocument(store).toJson());
                    QFile withdrawals(dir + QLatin1Char('/') + QLatin1String(MeetingBackend::withdrawalsFile));
                    QVERIFY(withdrawals.open(QIODevice::WriteOnly));
                    withdrawals.write(QJsonDocument(QJsonArray{slug}).toJson());
                },
                [](FakeHttpServer &server) {
                    server.on("POST", QStringLiteral("/v1/notes/delete"), HttpResponse::json(503, {}));
                });
        } else {
            made = std::make_unique<Rig>();
        }
        Rig &rig = *made;
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        if (!owed) {
            TestSupport::waitFor(rig.model->publishNotes(kWithState));
            slug = *rig.meeting(kWithState).slug();
        }
        // The backend wraps the meeting up as it knew it, link and all.
        QJsonObject sharedState = *rig.meeting(kWithState).state;
        sharedState.insert("notes", QJsonObject{{"link", QJsonObject{{"slug", slug}}}});
        const QJsonObject wrapped = DevBackend::wrappedState(sharedState);
        rig.server.enqueue("POST", wrapPath,
                           HttpResponse::json(200, {{"title", DevBackend::wrapTitle()}, {"state", wrapped}}).keptBack());
        meetings.retryWrapUp(kWithState);
        QTRY_COMPARE(rig.server.answersKept(), 1);

        if (owed) {
            QTRY_VERIFY(rig.server.count(QStringLiteral("/v1/notes/delete")) >= 1);
            QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals(), QStringList{slug});
        } else {
            TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
            QVERIFY(rig.backend.publishedSlugs().isEmpty());
        }
        QVERIFY(!rig.meeting(kWithState).slug());
        QVERIFY(meetings.wrapping().contains(kWithState));

        rig.server.releaseAnswers();
        QTRY_VERIFY(!meetings.wrapping().contains(kWithState));
        QVERIFY(meetings.wrapFailures().isEmpty());
        const Meeting after = rig.meeting(kWithState);
        QVERIFY(after.state->value("notes").toObject().contains("summary"));
        QVERIFY(!after.slug());
        QVERIFY(!rig.model->shareLink(after));
        const QJsonObject saved = rig.saved(kWithState);
        QVERIFY(notesOf(saved, "summary").isObject());
        QVERIFY2(!notesOf(saved, "link").isObject(), qPrintable(QJsonDocument(saved).toJson()));
    }

    // Stop sharing the backend refuses leaves the meeting shared, as the
    // person is told, and nothing owed: the link isn't withdrawn behind their
    // back.
    void aStopSharingThatIsRefusedKeepsTheLink_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addRow("answered 500") << HttpResponse::json(500, {{"error", "down"}}).keptBack();
    }
    void aStopSharingThatIsRefusedKeepsTheLink()
    {
        QFETCH(HttpResponse, answer);
        Rig rig;
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();
        const std::optional<QString> link = rig.model->shareLink(rig.meeting(kWithState));
        QVERIFY(link);

        rig.server.enqueue("POST", QStringLiteral("/v1/notes/delete"), answer);
        auto stop = rig.model->unpublishNotes(kWithState);
        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 1);
        // Owed while the request is out.
        QCOMPARE(rig.owedOnDisk(), QJsonArray{slug});
        rig.server.releaseAnswers();
        bool failed = false;
        try {
            TestSupport::waitFor(std::move(stop));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);

        QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(slug));
        QCOMPARE(rig.model->shareLink(rig.meeting(kWithState)), link);
        QCOMPARE(notesOf(rig.saved(kWithState), "link").toObject().value("slug").toString(), slug);
        QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals(), QStringList());
        QCOMPARE(rig.owedOnDisk(), QJsonArray());
        // Nothing goes out later either: not at the next sign-in, not as time passes.
        rig.model->account()->signOut();
        TestSupport::waitFor(rig.model->account()->redeem(QStringLiteral("invite")));
        rig.clock.advance(10 * double(MeetingBackend::withdrawalRetryInterval.count()));
        QTest::qWait(100);
        QCOMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 1);
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{slug});
    }

    // Notes the backend no longer knows are not public: Stop sharing answered
    // 404 takes the link away rather than keep offering a page that is gone.
    void aStopSharingOfNotesTheBackendDoesNotKnowTakesTheLink()
    {
        Rig rig;
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();

        rig.server.enqueue("POST", QStringLiteral("/v1/notes/delete"),
                           HttpResponse::json(404, {{"error", "no such notes"}}));
        TestSupport::waitFor(rig.model->unpublishNotes(kWithState));

        QVERIFY(!rig.meeting(kWithState).slug());
        QVERIFY(!rig.model->shareLink(rig.meeting(kWithState)));
        QTRY_VERIFY(!notesOf(rig.saved(kWithState), "link").isObject());
        QTRY_COMPARE(rig.owedOnDisk(), QJsonArray());
        rig.clock.advance(2 * double(MeetingBackend::withdrawalRetryInterval.count()));
        QTest::qWait(100);
        QCOMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 1);
    }

    // Stop sharing whose request gets no answer may have been carried out or
    // not: it stays owed and goes again, in the run as time passes or at the
    // next start, and once the backend answers the link goes.
    void aStopSharingWithNoAnswerIsSentAgain_data()
    {
        QTest::addColumn<bool>("timesOut");  // else the connection is lost
        QTest::addColumn<bool>("nextStart"); // else it goes again in the run
        QTest::addRow("timed out, the backend took it") << true << false;
        QTest::addRow("connection lost, again in the run") << false << false;
        QTest::addRow("connection lost, again at the next start") << false << true;
    }
    void aStopSharingWithNoAnswerIsSentAgain()
    {
        QFETCH(bool, timesOut);
        QFETCH(bool, nextStart);
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        Rig rig;
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();
        const std::optional<QString> link = rig.model->shareLink(rig.meeting(kWithState));

        if (timesOut) {
            // The backend withdraws the page, and its answer never comes.
            rig.server.holdAnswers(deletePath);
        } else {
            // Cut off in its answer, so it isn't sent again on a new connection.
            HttpResponse lost;
            lost.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"ok\"";
            rig.server.enqueue("POST", deletePath, lost);
        }
        bool failed = false;
        try {
            TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(rig.backend.publishedSlugs().isEmpty(), timesOut);
        // Neither done nor refused: the link stays until a try is answered, and its withdrawal is owed.
        QCOMPARE(rig.model->shareLink(rig.meeting(kWithState)), link);
        QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals(), QStringList{slug});
        QCOMPARE(rig.owedOnDisk(), QJsonArray{slug});
        rig.server.releaseAnswers(deletePath);

        if (nextStart) {
            rig.model.reset();
            rig.model = std::make_unique<AppModel>(rig.services);
            QVERIFY(!rig.model->shareLink(rig.meeting(kWithState)));
            rig.model->start();
        } else {
            rig.clock.advance(double(MeetingBackend::withdrawalRetryInterval.count()) - 1);
            QTest::qWait(50);
            QCOMPARE(rig.server.count(deletePath), 1);
            rig.clock.advance(1);
        }
        QTRY_COMPARE(rig.server.count(deletePath), 2);
        QCOMPARE(rig.server.requests(deletePath).value(1).json().value("slug").toString(), slug);
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        QVERIFY(rig.backend.publishedSlugs().isEmpty());
        QVERIFY(!rig.meeting(kWithState).slug());
        QVERIFY(!rig.model->shareLink(rig.meeting(kWithState)));
        QVERIFY(!notesOf(rig.saved(kWithState), "link").isObject());
        QCOMPARE(rig.owedOnDisk(), QJsonArray());
        // Nothing more goes out.
        rig.clock.advance(2 * double(MeetingBackend::withdrawalRetryInterval.count()));
        QTest::qWait(50);
        QCOMPARE(rig.server.count(deletePath), 2);
    }

    // A wrap-up and a Share of the ended meeting, in each order of their
    // requests and answers. The wrap-up answers without a link (built before
    // it existed, or from the backend's own copy). A link published after the
    // wrap-up was sent stays on the meeting; one it had when the wrap-up was
    // sent goes with the answer and is withdrawn. Either way no page stays
    // public once the person stops sharing or deletes the meeting.
    void aWrapUpAndAShareInEachOrder_data()
    {
        QTest::addColumn<QString>("order"); // S wrap-up sent, A answered; P Share asked, Q answered
        QTest::addColumn<QString>("then");
        for (const char *order : {"SAPQ", "SPAQ", "SPQA", "PSAQ", "PSQA", "PQSA"}) {
            for (const char *then : {"Stop sharing", "Delete Meeting"})
                QTest::addRow("%s, %s", order, then) << QString::fromLatin1(order) << QString::fromLatin1(then);
        }
    }
    void aWrapUpAndAShareInEachOrder()
    {
        QFETCH(QString, order);
        QFETCH(QString, then);
        const QString wrapPath = QLatin1Char('/') + MeetingBackend::meetingPath(kWithState, QStringLiteral("wrapup"));
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        Rig rig;
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        const QJsonObject wrapped = DevBackend::wrappedState(*rig.meeting(kWithState).state);
        rig.server.enqueue("POST", wrapPath,
                           HttpResponse::json(200, {{"title", DevBackend::wrapTitle()}, {"state", wrapped}}));
        rig.server.holdAnswers(wrapPath);
        rig.server.holdAnswers(publishPath);

        std::optional<QCoro::Task<QString>> share;
        for (const QChar step : order) {
            if (step == 'S') {
                meetings.retryWrapUp(kWithState);
                QTRY_COMPARE(rig.server.count(wrapPath), 1);
            } else if (step == 'A') {
                rig.server.releaseAnswers(wrapPath);
                QTRY_VERIFY(!meetings.wrapping().contains(kWithState));
            } else if (step == 'P') {
                share.emplace(rig.model->publishNotes(kWithState));
                QTRY_COMPARE(rig.server.count(publishPath), 1);
            } else {
                rig.server.releaseAnswers(publishPath);
                TestSupport::waitFor(std::move(*share));
            }
        }
        QVERIFY(meetings.wrapFailures().isEmpty());
        QVERIFY(rig.meeting(kWithState).state->value("notes").toObject().contains("summary"));
        if (order == "PQSA") {
            // The link the meeting had when the wrap-up was sent goes with the answer: its page is withdrawn.
            QVERIFY(!rig.meeting(kWithState).slug());
            QTRY_VERIFY(rig.backend.publishedSlugs().isEmpty());
            QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        } else {
            const std::optional<QString> slug = rig.meeting(kWithState).slug();
            QVERIFY(slug);
            QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{*slug});
            QCOMPARE(rig.model->shareLink(rig.meeting(kWithState)),
                     std::optional<QString>(rig.server.url("/n/" + *slug).toString()));
            QCOMPARE(notesOf(rig.saved(kWithState), "link").toObject().value("slug").toString(), *slug);
            QCOMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 0);
        }

        if (then == "Stop sharing")
            TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        else
            meetings.deleteMeeting(kWithState);
        QTRY_VERIFY(rig.backend.publishedSlugs().isEmpty());
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        if (then == "Stop sharing")
            QVERIFY(!rig.model->shareLink(rig.meeting(kWithState)));
    }

    // A link withdrawn in one run that a wrap-up answers with in a later run
    // (the backend's own copy of the meeting) stays withdrawn.
    void aLinkWithdrawnInAnEarlierRunDoesNotComeBack()
    {
        Rig rig;
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();
        QJsonObject sharedState = *rig.meeting(kWithState).state;
        TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        QVERIFY(rig.backend.publishedSlugs().isEmpty());
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());

        rig.model.reset();
        rig.model = std::make_unique<AppModel>(rig.services);
        rig.model->start();
        const QString wrapPath = QLatin1Char('/') + MeetingBackend::meetingPath(kWithState, QStringLiteral("wrapup"));
        rig.server.enqueue("POST", wrapPath,
                           HttpResponse::json(200, {{"title", DevBackend::wrapTitle()},
                                                    {"state", DevBackend::wrappedState(sharedState)}}));
        rig.model->meetings()->retryWrapUp(kWithState);
        QTRY_VERIFY(!rig.model->meetings()->wrapping().contains(kWithState));
        QVERIFY(rig.model->meetings()->wrapFailures().isEmpty());
        const Meeting after = rig.meeting(kWithState);
        QVERIFY(after.state->value("notes").toObject().contains("summary"));
        QVERIFY(!after.slug());
        QVERIFY(!rig.model->shareLink(after));
        QVERIFY(!notesOf(rig.saved(kWithState), "link").isObject());
    }

    void previewingFollowsTheFirstOpenAndLastClose()
    {
        Rig rig;
        rig.model->start();
        QSignalSpy changes(rig.model.get(), &AppModel::previewingChanged);
        rig.model->setPreviewOpen(QStringLiteral("window"), true);
        rig.model->setPreviewOpen(QStringLiteral("onboarding"), true);
        rig.model->setPreviewOpen(QStringLiteral("window"), false);
        QVERIFY(rig.model->previewing());
        QVERIFY(rig.model->speechReachesPage());
        rig.model->setPreviewOpen(QStringLiteral("onboarding"), false);
        QVERIFY(!rig.model->previewing());
        QCOMPARE(changes.size(), 2);
    }

    void systemAudioIsAPreference()
    {
        Rig rig;
        QVERIFY(rig.model->systemAudioOn());
        rig.model->start();
        rig.model->setSystemAudioOn(false);
        QCOMPARE(rig.services.prefs->boolean(QStringLiteral("systemAudioOn")), std::optional<bool>(false));
        QTRY_VERIFY(!rig.model->callAudio()->isOn());

        AppModel again(rig.services);
        QVERIFY(!again.systemAudioOn());
    }

    // Setting the value it already has stores it and switches the "them" streamer
    // again: one switched off by hand while the microphone listens comes back on.
    void settingSystemAudioToItsValueAppliesItAgain()
    {
        Rig rig;
        rig.model->start();
        QVERIFY(rig.model->systemAudioOn());
        QVERIFY(!rig.services.prefs->boolean(QStringLiteral("systemAudioOn")));
        // No meeting and no preview: both wait for a call, then listen by hand.
        QTRY_COMPARE(rig.model->mic()->stateKind(), SpeechStreamer::StateKind::WaitingForCall);
        rig.model->toggleListening();
        QTRY_VERIFY(rig.model->mic()->isOn());
        QTRY_VERIFY(rig.model->callAudio()->isOn());
        rig.model->callAudio()->switchByHand(false);
        QTRY_VERIFY(!rig.model->callAudio()->isOn());

        QSignalSpy changes(rig.model.get(), &AppModel::systemAudioOnChanged);
        rig.model->setSystemAudioOn(true);
        QCOMPARE(rig.services.prefs->boolean(QStringLiteral("systemAudioOn")), std::optional<bool>(true));
        QTRY_VERIFY(rig.model->callAudio()->isOn());
        QVERIFY(rig.model->mic()->isOn());
        QCOMPARE(changes.size(), 0);
    }

    void thePracticeCloseRetriesA409Twice()
    {
        Rig rig;
        const QUuid practice = QUuid::createUuid();
        const QString path = QStringLiteral("/") + MeetingBackend::meetingPath(practice, QStringLiteral("done"));
        rig.backend.onAuthorized("POST", path, [](const HttpRequest &) {
            return HttpResponse::json(409, {{QStringLiteral("error"), QStringLiteral("still closing")}});
        });

        // Time moves only once the close is waiting on its clock, after it has
        // read the 409.
        const int idle = rig.clock.activeTimers();
        auto close = AppModel::closePracticeRequest(rig.model->account(), &rig.clock, practice);
        QTRY_COMPARE(rig.server.count(path), 1);
        QTRY_COMPARE(rig.clock.activeTimers(), idle + 1);
        rig.clock.advance(2.9);
        QTest::qWait(50);
        QCOMPARE(rig.server.count(path), 1);
        rig.clock.advance(0.1);
        QTRY_COMPARE(rig.server.count(path), 2);
        QTRY_COMPARE(rig.clock.activeTimers(), idle + 1);
        rig.clock.advance(9.9);
        QTest::qWait(50);
        QCOMPARE(rig.server.count(path), 2);
        rig.clock.advance(0.1);
        QTRY_COMPARE(rig.server.count(path), 3);
        rig.clock.advance(60);
        TestSupport::waitFor(std::move(close));
        QCOMPARE(rig.server.count(path), 3);
    }
};

QTEST_MAIN(TestAppModelActions)
#include "tst_appmodel_actions.moc"
