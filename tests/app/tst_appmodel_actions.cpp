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

    // Stop sharing whose request fails leaves the meeting shared, as the person
    // is told, and nothing owed: the link isn't withdrawn behind their back.
    void aStopSharingThatFailsKeepsTheLink_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addRow("answered 500") << HttpResponse::json(500, {{"error", "down"}}).keptBack();
        QTest::addRow("timed out") << HttpResponse::held();
    }
    void aStopSharingThatFailsKeepsTheLink()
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
        // Nothing goes out later either: the next sign-in sends no withdrawal.
        rig.model->account()->signOut();
        TestSupport::waitFor(rig.model->account()->redeem(QStringLiteral("invite")));
        QTest::qWait(100);
        QCOMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 1);
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{slug});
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
