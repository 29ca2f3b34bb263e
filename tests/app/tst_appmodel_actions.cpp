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
#include "meetings/MeetingSharing.h"
#include "meetings/MeetingsLog.h"
#include "platform/base/Detached.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QPointer>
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

// The meeting's wrap-up, and its answer as the backend builds it from its own
// copy of the meeting.
const QString kWrapPath = QLatin1Char('/') + MeetingBackend::meetingPath(kWithState, QStringLiteral("wrapup"));
HttpResponse wrapAnswer(const QJsonObject &backendsCopy)
{
    return HttpResponse::json(200, {{"title", DevBackend::wrapTitle()}, {"state", DevBackend::wrappedState(backendsCopy)}});
}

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
                 const std::function<void(FakeHttpServer &)> &serve = {}, const std::function<void(Rig &)> &prepare = {})
    {
        server.listen();
        if (serve)
            serve(server);
        if (prepare)
            prepare(*this);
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

    // What the sharing file holds owed: the slugs still owed a withdrawal.
    QJsonArray owedOnDisk() const { return QJsonArray::fromStringList(MeetingSharing::owedIn(services.sessionsDir)); }
};

// The two meetings, the first showing the link of `slug`.
QByteArray storeShowing(const QString &slug)
{
    QJsonObject store = QJsonDocument::fromJson(kStore).object();
    QJsonArray meetings = store.value("meetings").toArray();
    QJsonObject shared = meetings.at(0).toObject();
    QJsonObject state = shared.value("state").toObject();
    state.insert("notes", QJsonObject{{"link", QJsonObject{{"slug", slug}}}});
    shared.insert("state", state);
    meetings.replace(0, shared);
    store.insert("meetings", meetings);
    return QJsonDocument(store).toJson();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A backend with these pages public, and no others.
std::function<void(Rig &)> publicPages(const QStringList &slugs)
{
    return [slugs](Rig &rig) {
        DevBackend::Snapshot pages = rig.backend.snapshot();
        for (const QString &slug : slugs)
            pages.published.insert(slug, QJsonObject{{"title", slug}});
        rig.backend.restore(pages);
    };
}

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

// How a Share the test doesn't wait on ended, as the window learns it.
struct ShareOutcome
{
    bool done = false;
    std::optional<QString> url;
    std::exception_ptr error;
};

QCoro::Task<> follow(QCoro::Task<QString> task, std::shared_ptr<ShareOutcome> outcome)
{
    try {
        outcome->url = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

std::shared_ptr<ShareOutcome> share(Rig &rig, const QUuid &id)
{
    auto outcome = std::make_shared<ShareOutcome>();
    detached(follow(rig.model->publishNotes(id), outcome), lcMeeting());
    return outcome;
}

// Stop sharing as the window starts it: nobody awaits it, and its failure is not shown.
QCoro::Task<> stopSharing(QPointer<AppModel> model, QUuid id, std::shared_ptr<bool> done)
{
    try {
        co_await model->unpublishNotes(id);
    } catch (const std::exception &) {
    }
    *done = true;
}

// The person's steps on one meeting's share button, and what comes between
// them, as letters: S a Share the window gives up on (its answer held), T
// Share or Try again (answered at once, or waiting for the Share out), X Stop
// sharing answered, R Stop sharing refused, U Stop sharing whose answer is
// held (the link shown, taken down), W a wrap-up answered from the backend's copy of the meeting (without
// its link), M Delete Meeting, A Delete All, L the held Share answered, D the
// held Stop sharing answered. The window offers Share and Try again only
// without a link, and Stop sharing only with one.
struct ShareModel
{
    bool linked = false;     // the meeting shows a link
    bool shareOut = false;   // a Share's answer is held
    bool wanted = false;     // the person's last word is "shared"
    bool stopHeld = false;   // a Stop sharing's answer is held
    bool tryWaiting = false; // a Try again waits for that Stop sharing's answer
    bool deleted = false;

    QString offered() const
    {
        QString steps;
        if (!deleted && !linked) {
            if (!shareOut && !stopHeld)
                steps += 'S';
            steps += 'T';
        }
        if (!deleted && !stopHeld && linked)
            steps += QStringLiteral("XRU");
        if (!deleted)
            steps += QStringLiteral("WMA");
        if (shareOut)
            steps += 'L';
        if (stopHeld)
            steps += 'D';
        return steps;
    }
    ShareModel after(char step) const
    {
        ShareModel next = *this;
        switch (step) {
        case 'S':
            next.shareOut = next.wanted = true;
            break;
        case 'T':
            // It waits for the Share or the withdrawal out.
            next.wanted = true;
            next.tryWaiting = !shareOut && stopHeld;
            next.linked = !shareOut && !stopHeld;
            break;
        case 'X':
            next.linked = next.wanted = false;
            break;
        case 'R':
            next.wanted = true;
            break;
        case 'U':
            next.stopHeld = true;
            next.wanted = false;
            break;
        case 'W':
            next.linked = false;
            break;
        case 'M':
        case 'A':
            next.deleted = true;
            next.linked = false;
            break;
        case 'L':
            // The Share's page is the link while the person's word is still "shared".
            next.shareOut = false;
            next.linked = wanted && !deleted;
            break;
        case 'D':
            // Then the Try again that waited for it goes, and is answered.
            next.stopHeld = next.tryWaiting = false;
            next.linked = tryWaiting && wanted && !deleted;
            break;
        }
        return next;
    }
    // Once everything still held is answered.
    bool sharedInTheEnd() const
    {
        ShareModel last = *this;
        if (last.shareOut)
            last = last.after('L');
        if (last.stopHeld)
            last = last.after('D');
        return last.linked && !last.deleted;
    }
};

// Every order of up to `length` steps, with whether the meeting is shared in the end.
void shareOrders(const QString &steps, const ShareModel &model, int length, QList<QPair<QString, bool>> &orders)
{
    if (!steps.isEmpty())
        orders.append({steps, model.sharedInTheEnd()});
    if (steps.size() == length)
        return;
    for (const QChar step : model.offered())
        shareOrders(steps + step, model.after(step.toLatin1()), length, orders);
}

// Lets every owed withdrawal go, round after round, until none is owed.
void settle(Rig &rig)
{
    MeetingBackend &backend = *rig.model->meetingBackend();
    // The start finds what is owed once the store's list is in.
    QTRY_VERIFY(rig.model->meetings()->isLoaded());
    for (int round = 0; round < 8 && !backend.pendingWithdrawals().isEmpty(); ++round) {
        QTest::qWait(20);
        rig.clock.advance(double(MeetingBackend::withdrawalRetryCap.count()));
    }
    QTRY_VERIFY(backend.pendingWithdrawals().isEmpty());
    QTRY_VERIFY(backend.sharing().waiting().isEmpty());
}

// No page is public that a meeting doesn't show or that isn't owed a withdrawal.
QString unaccounted(const Rig &rig)
{
    QSet<QString> accounted;
    for (const Meeting &meeting : rig.model->meetings()->meetings()) {
        if (const auto slug = meeting.slug())
            accounted.insert(*slug);
    }
    for (const QString &slug : rig.model->meetingBackend()->pendingWithdrawals())
        accounted.insert(slug);
    QStringList loose;
    for (const QString &slug : rig.backend.publishedSlugs()) {
        if (!accounted.contains(slug))
            loose.append(slug);
    }
    return loose.join(QLatin1Char(' '));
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
        const QString kept = rig.services.sessionsDir + QLatin1Char('/') + QLatin1String(MeetingSharing::fileName);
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
        QVERIFY(!MeetingSharing::owedIn(rig.services.sessionsDir).contains(slug));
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
        rig.server.enqueue("POST", QStringLiteral("/v1/notes/delete"),
                           HttpResponse::json(404, {{"error", "no such notes"}}));
        rig.model->account()->signOut();
        TestSupport::waitFor(rig.model->account()->redeem(QStringLiteral("invite")));
        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 2);
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        QCOMPARE(rig.owedOnDisk(), QJsonArray());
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
            QTRY_VERIFY(log.messages("meeting").contains(said, Qt::CaseInsensitive));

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
                    QFile withdrawals(dir + QLatin1Char('/') + QLatin1String(MeetingSharing::legacyOwedFile));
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
        rig.server.enqueue("POST", kWrapPath, wrapAnswer(sharedState).keptBack());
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
        // Not the backend's word that the notes are gone: a wrong address's or a
        // proxy's page did not reach them.
        QTest::addRow("a 404 page, not the backend's")
            << HttpResponse::text(404, "<html><body>Not Found</body></html>", "text/html").keptBack();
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
        rig.clock.advance(10 * double(MeetingBackend::withdrawalRetryCap.count()));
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
        rig.clock.advance(2 * double(MeetingBackend::withdrawalRetryCap.count()));
        QTest::qWait(100);
        QCOMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 1);
    }

    // Stop sharing whose request gets no answer may have been carried out or
    // not: it stays owed and goes again, in the run a few seconds later or at
    // the next start, and once the backend answers the link goes. A gateway's
    // 408, 502, 503 or 504 says nothing of what the backend did: no answer
    // either, not a refusal.
    void aStopSharingWithNoAnswerIsSentAgain_data()
    {
        QTest::addColumn<QString>("how");    // held: the backend took it; lost: cut off; else a gateway's status
        QTest::addColumn<bool>("nextStart"); // else it goes again in the run
        QTest::addRow("timed out, the backend took it") << "held" << false;
        QTest::addRow("connection lost, again in the run") << "lost" << false;
        QTest::addRow("connection lost, again at the next start") << "lost" << true;
        for (const char *status : {"502", "503", "504", "408"})
            QTest::addRow("a gateway's %s", status) << QString::fromLatin1(status) << false;
        QTest::addRow("a gateway's 503, again at the next start") << "503" << true;
    }
    void aStopSharingWithNoAnswerIsSentAgain()
    {
        QFETCH(QString, how);
        QFETCH(bool, nextStart);
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        Rig rig;
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();
        const std::optional<QString> link = rig.model->shareLink(rig.meeting(kWithState));

        if (how == "held") {
            // The backend withdraws the page, and its answer never comes.
            rig.server.holdAnswers(deletePath);
        } else if (how == "lost") {
            // Cut off in its answer, so it isn't sent again on a new connection.
            HttpResponse lost;
            lost.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"ok\"";
            rig.server.enqueue("POST", deletePath, lost);
        } else {
            rig.server.enqueue("POST", deletePath,
                               HttpResponse::text(how.toInt(), "<html><body>Bad Gateway</body></html>", "text/html"));
        }
        bool failed = false;
        try {
            TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(rig.backend.publishedSlugs().isEmpty(), how == "held");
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
            // Soon: a page the backend did take down stops being offered within seconds.
            rig.clock.advance(double(MeetingBackend::withdrawalRetryFirst.count()) - 1);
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
        rig.clock.advance(2 * double(MeetingBackend::withdrawalRetryCap.count()));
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
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        Rig rig;
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        rig.server.enqueue("POST", kWrapPath, wrapAnswer(*rig.meeting(kWithState).state));
        rig.server.holdAnswers(kWrapPath);
        rig.server.holdAnswers(publishPath);

        std::optional<QCoro::Task<QString>> share;
        for (const QChar step : order) {
            if (step == 'S') {
                meetings.retryWrapUp(kWithState);
                QTRY_COMPARE(rig.server.count(kWrapPath), 1);
            } else if (step == 'A') {
                rig.server.releaseAnswers(kWrapPath);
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
        rig.server.enqueue("POST", kWrapPath, wrapAnswer(sharedState));
        rig.model->meetings()->retryWrapUp(kWithState);
        QTRY_VERIFY(!rig.model->meetings()->wrapping().contains(kWithState));
        QVERIFY(rig.model->meetings()->wrapFailures().isEmpty());
        const Meeting after = rig.meeting(kWithState);
        QVERIFY(after.state->value("notes").toObject().contains("summary"));
        QVERIFY(!after.slug());
        QVERIFY(!rig.model->shareLink(after));
        QVERIFY(!notesOf(rig.saved(kWithState), "link").isObject());
    }

    // The window gives up on a Share after its time limit, and the request
    // goes on: the page the backend publishes then is the meeting's link when
    // the meeting has none and no other Share is out, else it is owed a
    // withdrawal and taken down. Either way no page stays public that the
    // meeting doesn't show or owe, and Stop sharing or a delete leaves none.
    void aShareAnsweredAfterTheWindowGaveUp_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QString>("then");
        for (const char *then : {"Stop sharing", "Delete Meeting", "Delete All"}) {
            QTest::addRow("alone, %s", then) << "nothing" << then;
            QTest::addRow("after Try again was answered, %s", then) << "Try again answered" << then;
            QTest::addRow("Try again late too, %s", then) << "Try again late" << then;
        }
        QTest::addRow("after Delete Meeting") << "Delete Meeting"
                                              << "";
        QTest::addRow("after Delete All") << "Delete All"
                                          << "";
    }
    void aShareAnsweredAfterTheWindowGaveUp()
    {
        QFETCH(QString, meanwhile);
        QFETCH(QString, then);
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        Rig rig;
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        rig.server.holdAnswers(publishPath);

        const auto first = share(rig, kWithState);
        QTRY_COMPARE(rig.server.count(publishPath), 1);
        QCOMPARE(rig.backend.publishedSlugs().size(), 1);
        const QString late = *rig.backend.publishedSlugs().cbegin();
        rig.clock.advance(double(MeetingBackend::publishTimeout.count()) - 1);
        QTest::qWait(50);
        QVERIFY(!first->done);
        rig.clock.advance(1);
        QTRY_VERIFY(first->done);
        QVERIFY2(first->error, "the window gives up at its time limit");
        QVERIFY(!rig.meeting(kWithState).slug());

        QString shown; // the slug the meeting shows in the end
        if (meanwhile == "Try again answered") {
            // Try again waits for the Share out, and its answer is Try again's.
            const auto again = share(rig, kWithState);
            QVERIFY(rig.model->meetingBackend()->sharingStatus(kWithState).shareOut);
            rig.server.releaseAnswers(publishPath);
            QTRY_VERIFY(again->done);
            QVERIFY(!again->error);
            QCOMPARE(again->url, rig.model->shareLink(rig.meeting(kWithState)));
            shown = late;
        } else if (meanwhile == "Try again late") {
            const auto again = share(rig, kWithState);
            rig.clock.advance(double(MeetingBackend::publishTimeout.count()));
            QTRY_VERIFY(again->done);
            QVERIFY(again->error);
            // No second Share went: the one out answers for both, and its page is the link.
            rig.server.releaseAnswers(publishPath);
            QTRY_VERIFY(rig.meeting(kWithState).slug());
            shown = *rig.meeting(kWithState).slug();
            QCOMPARE(shown, late);
        } else if (meanwhile == "nothing") {
            shown = late;
        } else if (meanwhile == "Delete Meeting") {
            meetings.deleteMeeting(kWithState);
        } else {
            meetings.deleteMeetings();
        }
        // The late answers come, in the order asked.
        rig.server.releaseAnswers(publishPath);
        if (shown.isEmpty()) {
            QTRY_VERIFY(rig.backend.publishedSlugs().isEmpty());
        } else {
            QTRY_COMPARE(rig.meeting(kWithState).slug().value_or(QString()), shown);
            QTRY_COMPARE(rig.backend.publishedSlugs(), QSet<QString>{shown});
            QCOMPARE(rig.model->shareLink(rig.meeting(kWithState)),
                     std::optional<QString>(rig.server.url("/n/" + shown).toString()));
            QCOMPARE(notesOf(rig.saved(kWithState), "link").toObject().value("slug").toString(), shown);
        }
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        QCOMPARE(unaccounted(rig), QString());
        QCOMPARE(rig.server.count(publishPath), 1);

        if (then == "Stop sharing")
            TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        else if (then == "Delete Meeting")
            meetings.deleteMeeting(kWithState);
        else if (then == "Delete All")
            meetings.deleteMeetings();
        QTRY_VERIFY(rig.backend.publishedSlugs().isEmpty());
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
    }

    // A page a late answer names that no meeting shows is owed before
    // anything else: a kill right after the answer leaves it on the disk, and
    // the next start takes it down.
    void aLatePageNotShownIsOwedOnTheDisk()
    {
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        Rig rig;
        rig.model->start();
        rig.server.holdAnswers(publishPath);
        const auto first = share(rig, kWithState);
        QTRY_COMPARE(rig.server.count(publishPath), 1);
        const QString late = *rig.backend.publishedSlugs().cbegin();
        rig.clock.advance(double(MeetingBackend::publishTimeout.count()));
        QTRY_VERIFY(first->done);
        rig.model->meetings()->deleteMeeting(kWithState);

        // Its withdrawal gets no answer this run.
        rig.server.holdAnswers(QStringLiteral("/v1/notes/delete"));
        rig.server.releaseAnswers(publishPath);
        QTRY_COMPARE(rig.owedOnDisk(), QJsonArray{late});

        rig.model.reset();
        rig.server.releaseAnswers(QStringLiteral("/v1/notes/delete"));
        rig.model = std::make_unique<AppModel>(rig.services);
        rig.model->start();
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        QVERIFY(rig.backend.publishedSlugs().isEmpty());
    }

    // Share, the wrap-up sent, Stop sharing sent, the wrap-up answered from
    // the backend's copy without the link (which goes, owed), Share again,
    // then Stop sharing answered: its answer takes only the link it withdrew.
    // The new one stays the meeting's, its page public and shown, after two
    // starts too.
    void aStopSharingAnsweredAfterANewLinkTakesOnlyItsOwn()
    {
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        Rig rig;
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        // The backend's copy of the meeting, from before its link.
        const QJsonObject backendsCopy = *rig.meeting(kWithState).state;
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString first = *rig.meeting(kWithState).slug();
        rig.server.enqueue("POST", kWrapPath, wrapAnswer(backendsCopy).keptBack());
        meetings.retryWrapUp(kWithState);
        QTRY_COMPARE(rig.server.answersKept(), 1);
        rig.server.holdAnswers(deletePath);
        bool stopped = false;
        // Named: the coroutine resumes after this statement, and reads its captures then.
        const auto stopSharing = [&]() -> QCoro::Task<> {
            co_await rig.model->unpublishNotes(kWithState);
            stopped = true;
        };
        auto stop = stopSharing();
        QTRY_COMPARE(rig.server.count(deletePath), 1);

        rig.server.releaseAnswers(kWrapPath);
        QTRY_VERIFY(!meetings.wrapping().contains(kWithState));
        QVERIFY(!rig.meeting(kWithState).slug());
        QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals(), QStringList{first});

        // The Share waits for the meeting's withdrawal out.
        const auto again = share(rig, kWithState);
        QTest::qWait(50);
        QCOMPARE(rig.server.count(QStringLiteral("/v1/notes/publish")), 1);
        rig.server.releaseAnswers(deletePath);
        TestSupport::waitFor(std::move(stop));
        QVERIFY(stopped);
        QTRY_VERIFY(again->done);
        QVERIFY(!again->error);
        const QString second = *rig.meeting(kWithState).slug();
        QVERIFY(second != first);

        QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(second));
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{second});
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        QCOMPARE(notesOf(rig.saved(kWithState), "link").toObject().value("slug").toString(), second);
        for (int start = 0; start < 2; ++start) {
            rig.model.reset();
            rig.model = std::make_unique<AppModel>(rig.services);
            rig.model->start();
            QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(second));
            QCOMPARE(rig.model->shareLink(rig.meeting(kWithState)),
                     std::optional<QString>(rig.server.url("/n/" + second).toString()));
            QTest::qWait(50);
            QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{second});
        }
        TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        QVERIFY(rig.backend.publishedSlugs().isEmpty());
    }

    // Stop sharing refused after a wrap-up answer let its link go: the
    // withdrawal the wrap-up made owed is still owed, and goes again soon
    // rather than wait for the next start.
    void aStopSharingRefusedAfterTheLinkWentOwedIsSentAgain()
    {
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        Rig rig;
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        const QJsonObject backendsCopy = *rig.meeting(kWithState).state;
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();

        rig.server.enqueue("POST", kWrapPath, wrapAnswer(backendsCopy).keptBack());
        meetings.retryWrapUp(kWithState);
        QTRY_COMPARE(rig.server.answersKept(), 1);
        rig.server.enqueue("POST", deletePath, HttpResponse::json(500, {{"error", "down"}}).keptBack());
        auto stop = rig.model->unpublishNotes(kWithState);
        QTRY_COMPARE(rig.server.answersKept(), 2);
        rig.server.releaseAnswers(kWrapPath);
        QTRY_VERIFY(!meetings.wrapping().contains(kWithState));
        QVERIFY(!rig.meeting(kWithState).slug());
        rig.server.releaseAnswers(deletePath);
        try {
            TestSupport::waitFor(std::move(stop));
        } catch (const std::exception &) {
        }
        QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals(), QStringList{slug});
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{slug});

        rig.clock.advance(double(MeetingBackend::withdrawalRetryFirst.count()));
        QTRY_VERIFY(rig.backend.publishedSlugs().isEmpty());
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
    }

    // Try again while the meeting's Share is still out sends no second one:
    // it waits for that Share's answer, whose page is its link; when that
    // Share ends without a page, Try again's own goes at once.
    void tryAgainWaitsForTheShareOut_data()
    {
        QTest::addColumn<bool>("firstFails");
        QTest::addRow("the Share out brings a page") << false;
        QTest::addRow("the Share out ends without one") << true;
    }
    void tryAgainWaitsForTheShareOut()
    {
        QFETCH(bool, firstFails);
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        Rig rig;
        rig.model->start();
        MeetingBackend &backend = *rig.model->meetingBackend();
        if (firstFails)
            rig.server.enqueue("POST", publishPath, HttpResponse::json(500, {{"error", "down"}}).keptBack());
        else
            rig.server.holdAnswers(publishPath);
        const auto first = share(rig, kWithState);
        rig.clock.advance(double(MeetingBackend::publishTimeout.count()));
        QTRY_VERIFY(first->done);
        QVERIFY(first->error);
        QVERIFY(backend.sharingStatus(kWithState).shareOut);

        const auto again = share(rig, kWithState);
        QTest::qWait(50);
        QCOMPARE(rig.server.count(publishPath), 1);
        QVERIFY(!again->done);
        rig.server.releaseAnswers(publishPath);
        QTRY_VERIFY(again->done);
        QVERIFY(!again->error);
        QCOMPARE(rig.server.count(publishPath), firstFails ? 2 : 1);
        const std::optional<QString> slug = rig.meeting(kWithState).slug();
        QVERIFY(slug);
        QCOMPARE(again->url, rig.model->shareLink(rig.meeting(kWithState)));
        QVERIFY(!backend.sharingStatus(kWithState).shareOut);
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{*slug});
        QCOMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 0);
    }

    // Stop sharing while the meeting's Share is out (the window gave up on
    // it) waits for that Share's answer, and takes down the page it names,
    // even one the backend carries out only as it answers: the meeting is
    // taking its link down from the click until the withdrawal is answered.
    void aStopSharingWaitsForTheShareOut()
    {
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        Rig rig;
        rig.server.carryOutOnAnswer(true);
        rig.backend.keepOnePagePerMeeting(true);
        rig.model->start();
        MeetingBackend &backend = *rig.model->meetingBackend();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();
        // A second Share of the shared meeting (not the window's way, the
        // model's), held; the backend makes the same page again as it answers.
        rig.server.holdAnswers(publishPath);
        const auto second = share(rig, kWithState);
        QTRY_COMPARE(rig.server.count(publishPath), 2);
        auto stopped = std::make_shared<bool>(false);
        detached(stopSharing(rig.model.get(), kWithState, stopped), lcMeeting());
        QTRY_VERIFY(backend.sharingStatus(kWithState).takingDown);
        QTest::qWait(50);
        QCOMPARE(rig.server.count(deletePath), 0);
        rig.server.releaseAnswers(publishPath);
        QTRY_VERIFY(*stopped);
        QVERIFY(!backend.sharingStatus(kWithState).takingDown);
        QVERIFY(!rig.meeting(kWithState).slug());
        QTRY_VERIFY(backend.pendingWithdrawals().isEmpty());
        QVERIFY(rig.backend.publishedSlugs().isEmpty());
        QCOMPARE(rig.server.requests(deletePath).last().json().value("slug").toString(), slug);
    }

    // A withdrawal only a gateway answered may still be carried out by the
    // backend, after anything sent later. Share on the meeting then waits: the
    // owed withdrawal goes first, at once, and the Share only once the backend
    // itself has answered it. Else a backend that keeps one page a meeting
    // makes the page again, then carries the old withdrawal out, and the
    // meeting shows a dead link. The backend here carries the gateway-answered
    // withdrawal out just after the next request it gets, before its answer
    // reaches the app; that request it carries out as it arrives or as it
    // answers.
    void aShareAfterAGatewaysAnswerWaitsForTheWithdrawal_data()
    {
        QTest::addColumn<bool>("carryOutOnAnswer");
        QTest::addRow("carried out on arrival, one page a meeting") << false;
        QTest::addRow("carried out on answer, one page a meeting") << true;
    }
    void aShareAfterAGatewaysAnswerWaitsForTheWithdrawal()
    {
        QFETCH(bool, carryOutOnAnswer);
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        const QUuid id = kWithState;
        Rig rig;
        rig.server.carryOutOnAnswer(carryOutOnAnswer);
        rig.backend.keepOnePagePerMeeting(true);
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        MeetingBackend &backend = *rig.model->meetingBackend();
        const QJsonObject backendsCopy = *rig.meeting(id).state;
        TestSupport::waitFor(rig.model->publishNotes(id));
        const QString page = *rig.meeting(id).slug();

        // A wrap-up answer without the link lets it go; a gateway answers its
        // withdrawal, which the backend has not carried out yet.
        rig.server.enqueue("POST", deletePath, HttpResponse::text(502, "Bad Gateway"));
        rig.server.enqueue("POST", kWrapPath, wrapAnswer(backendsCopy));
        meetings.retryWrapUp(id);
        QTRY_VERIFY(!meetings.wrapping().contains(id));
        QVERIFY(!rig.meeting(id).slug());
        QTRY_VERIFY(backend.retryDue());
        const HttpRequest gatewayAnswered = rig.server.requests(deletePath).last();
        QVERIFY(rig.backend.publishedSlugs().contains(page));

        // Share, the meeting showing no link.
        rig.server.holdAnswers();
        const qsizetype before = rig.server.requests().size();
        const auto again = share(rig, id);
        QTRY_VERIFY(rig.server.requests().size() > before);
        const HttpRequest next = rig.server.requests().at(before);
        if (carryOutOnAnswer) {
            rig.server.releaseAnswers();
            rig.server.carryOut(gatewayAnswered);
        } else {
            rig.server.carryOut(gatewayAnswered);
            rig.server.releaseAnswers();
        }
        QTRY_VERIFY(again->done);
        settle(rig);
        // The link shown is public, and it is the one page.
        QCOMPARE(rig.meeting(id).slug(), std::optional<QString>(page));
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{page});
        QVERIFY(again->url);
        QCOMPARE(next.path, deletePath);
        QCOMPARE(next.json().value("slug").toString(), page);
    }

    // Whatever order the person's steps on a meeting's share button take (and
    // a wrap-up answer and the deletes among them), and whether the backend
    // carries a request out as it arrives or only as it answers it, what the
    // person did last stands: no answer brings back a link they stopped
    // sharing or deleted, or takes away the one they have. Once all is
    // answered the public pages are exactly the link the meeting shows, in
    // the run and after two starts; and also after a kill at one of the run's
    // writes of the sharing file (its copy of the folder started from, the
    // backend carrying out what it still had), once its own answers are in,
    // but for a page whose Share the kill left unanswered. The backend may
    // give each Share a new slug, or keep one page per meeting.
    void theLastWordStands_data()
    {
        QTest::addColumn<bool>("carryOutOnAnswer");
        QTest::addColumn<bool>("onePage");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("kill");
        QList<QPair<QString, bool>> orders;
        shareOrders(QString(), ShareModel(), 4, orders);
        // Every order runs once, with one of the four kinds of backend in
        // turn, and is started from the folder a kill at one of its writes
        // leaves (which one goes round too): all orders and every kind, in
        // a minute or two on a CI machine.
        for (qsizetype i = 0; i < orders.size(); ++i) {
            const auto &[steps, shared] = orders.at(i);
            const bool onAnswer = (i % 4) / 2 == 1;
            const bool onePage = i % 2 == 1;
            QTest::addRow("%s, %s, %s", onAnswer ? "carried out on answer" : "carried out on arrival",
                          onePage ? "one page a meeting" : "new slugs", qPrintable(steps))
                << onAnswer << onePage << steps << shared << int(i / 4);
        }
    }
    void theLastWordStands()
    {
        QFETCH(bool, carryOutOnAnswer);
        QFETCH(bool, onePage);
        QFETCH(QString, steps);
        QFETCH(bool, shared);
        QFETCH(int, kill);
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        const QUuid id = kWithState;
        Rig rig;
        rig.server.carryOutOnAnswer(carryOutOnAnswer);
        rig.backend.keepOnePagePerMeeting(onePage);
        rig.model->start();
        MeetingController &meetings = *rig.model->meetings();
        MeetingBackend &backend = *rig.model->meetingBackend();
        const QJsonObject backendsCopy = *rig.meeting(id).state;
        LogCapture log;

        // What a kill at each write of the sharing file leaves.
        struct Kill
        {
            QMap<QString, QByteArray> files;
            DevBackend::Snapshot backend;
            QList<HttpRequest> notCarriedOut;
            QSet<QString> unanswered; // the pages of Shares whose answers were still held back
        };
        QList<Kill> kills;
        connect(&backend.sharing(), &MeetingSharing::saved, &backend.sharing(), [&] {
            Kill taken;
            const QDir sessions(rig.services.sessionsDir);
            for (const QString &name : sessions.entryList(QDir::Files | QDir::Hidden)) {
                QFile file(sessions.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    taken.files.insert(name, file.readAll());
            }
            taken.backend = rig.backend.snapshot();
            taken.notCarriedOut = rig.server.notCarriedOut();
            for (const QByteArray &body : rig.server.keptAnswers(publishPath))
                taken.unanswered.insert(QJsonDocument::fromJson(body).object().value("slug").toString());
            kills.append(taken);
        });

        ShareModel model;
        QList<std::shared_ptr<ShareOutcome>> tries;
        QList<std::shared_ptr<bool>> stops;
        for (const QChar step : std::as_const(steps)) {
            const std::optional<QString> before = rig.model->meetings()->meeting(id) ? rig.meeting(id).slug()
                                                                                     : std::nullopt;
            auto stopped = std::make_shared<bool>(false);
            switch (step.toLatin1()) {
            case 'S': {
                rig.server.holdAnswers(publishPath);
                const auto outcome = share(rig, id);
                rig.clock.advance(double(MeetingBackend::publishTimeout.count()));
                QTRY_VERIFY(outcome->done);
                QVERIFY(outcome->error);
                break;
            }
            case 'T':
                if (model.shareOut || model.stopHeld) {
                    // Waits for the Share or the withdrawal out, sending no second Share.
                    tries.append(share(rig, id));
                    QVERIFY(backend.sharingStatus(id).shareOut);
                } else {
                    TestSupport::waitFor(rig.model->publishNotes(id));
                }
                break;
            case 'R':
                rig.server.enqueue("POST", deletePath, HttpResponse::json(500, {{"error", "down"}}));
                [[fallthrough]];
            case 'X':
                detached(stopSharing(rig.model.get(), id, stopped), lcMeeting());
                QTRY_VERIFY(*stopped);
                break;
            case 'U': {
                const auto withdrawalsOf = [&](const QString &slug) {
                    const QList<HttpRequest> sent = rig.server.requests(deletePath);
                    return std::count_if(sent.cbegin(), sent.cend(), [&](const HttpRequest &request) {
                        return request.json().value("slug").toString() == slug;
                    });
                };
                const auto sentBefore = withdrawalsOf(*before);
                rig.server.holdAnswers(deletePath);
                detached(stopSharing(rig.model.get(), id, stopped), lcMeeting());
                QTRY_VERIFY(backend.sharingStatus(id).takingDown);
                QTRY_COMPARE(withdrawalsOf(*before), sentBefore + 1);
                stops.append(stopped);
                break;
            }
            case 'W':
                rig.server.enqueue("POST", kWrapPath, wrapAnswer(backendsCopy));
                meetings.retryWrapUp(id);
                QTRY_VERIFY(!meetings.wrapping().contains(id));
                break;
            case 'M':
                meetings.deleteMeeting(id);
                break;
            case 'A':
                meetings.deleteMeetings();
                break;
            case 'L':
                rig.server.releaseAnswers(publishPath);
                QTRY_VERIFY(!backend.sharingStatus(id).shareOut);
                for (const auto &again : std::as_const(tries))
                    QTRY_VERIFY(again->done);
                tries.clear();
                break;
            case 'D':
                rig.server.releaseAnswers(deletePath);
                for (const auto &stop : std::as_const(stops))
                    QTRY_VERIFY(*stop);
                stops.clear();
                for (const auto &again : std::as_const(tries))
                    QTRY_VERIFY(again->done);
                tries.clear();
                break;
            }
            model = model.after(step.toLatin1());
            // The link the step left, whatever answer is still out.
            if (!model.deleted) {
                QCOMPARE(rig.meeting(id).slug().has_value(), model.linked);
                if (step == 'R')
                    QCOMPARE(rig.meeting(id).slug(), before);
            } else {
                QVERIFY(!rig.model->meetings()->meeting(id));
            }
        }

        // Everything still out is answered (and a request yet to come, at once);
        // what is owed goes in time.
        rig.server.releaseAnswers(publishPath);
        rig.server.releaseAnswers(deletePath);
        rig.server.releaseAnswers();
        for (const auto &stop : std::as_const(stops))
            QTRY_VERIFY(*stop);
        for (const auto &again : std::as_const(tries))
            QTRY_VERIFY(again->done);
        QTRY_VERIFY(!backend.sharingStatus(id).shareOut);
        settle(rig);
        if (QTest::currentTestFailed())
            return;
        const std::optional<QString> link = rig.model->meetings()->meeting(id) ? rig.meeting(id).slug() : std::nullopt;
        QCOMPARE(link.has_value(), shared);
        const QSet<QString> published = link ? QSet<QString>{*link} : QSet<QString>();
        QCOMPARE(rig.backend.publishedSlugs(), published);
        // Every withdrawal was answered: none is said to wait for a later round.
        for (const QString &line : log.messages(QStringLiteral("meeting")))
            QVERIFY2(!line.contains(QLatin1String("still to withdraw")), qPrintable(line));

        // Quit at once, as the person may.
        for (int start = 0; start < 2; ++start) {
            rig.model.reset();
            rig.model = std::make_unique<AppModel>(rig.services);
            rig.model->start();
            settle(rig);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(rig.model->meetings()->meeting(id) ? rig.meeting(id).slug() : std::nullopt, link);
            QCOMPARE(rig.backend.publishedSlugs(), published);
        }

        // Killed at one of its writes, and started twice from what that left.
        if (kills.isEmpty())
            return; // the run never wrote the sharing file: a kill finds what the store has
        const Kill &killed = kills.at(kill % kills.size());
        QSet<QString> unanswered = killed.unanswered;
        Rig again(
            [&](const QString &dir) {
                for (auto it = killed.files.cbegin(); it != killed.files.cend(); ++it) {
                    QFile file(dir + QLatin1Char('/') + it.key());
                    QVERIFY(file.open(QIODevice::WriteOnly));
                    file.write(it.value());
                }
            },
            {},
            [&](Rig &fresh) {
                fresh.backend.restore(killed.backend);
                // What the backend still had, it carries out with nobody to answer.
                for (const HttpRequest &request : killed.notCarriedOut) {
                    const QSet<QString> before = fresh.backend.publishedSlugs();
                    fresh.server.carryOut(request);
                    if (request.path == publishPath)
                        unanswered.unite(fresh.backend.publishedSlugs() - before);
                }
            });
        for (int start = 0; start < 2; ++start) {
            if (start > 0) {
                again.model.reset();
                again.model = std::make_unique<AppModel>(again.services);
            }
            again.model->start();
            settle(again);
            if (QTest::currentTestFailed())
                return;
            const std::optional<QString> shown = again.model->meetings()->meeting(id) ? again.meeting(id).slug()
                                                                                      : std::nullopt;
            const QSet<QString> showing = shown ? QSet<QString>{*shown} : QSet<QString>();
            QVERIFY2(showing.isEmpty() || again.backend.publishedSlugs().contains(*shown),
                     qPrintable(QStringLiteral("killed at write %1 of %2: %3 shown and not public")
                                    .arg(kill % kills.size() + 1)
                                    .arg(kills.size())
                                    .arg(shown.value_or(QString()))));
            const QSet<QString> loose = again.backend.publishedSlugs() - showing - unanswered;
            QVERIFY2(loose.isEmpty(), qPrintable(QStringLiteral("killed at write %1 of %2: %3 public, not shown")
                                                     .arg(kill % kills.size() + 1)
                                                     .arg(kills.size())
                                                     .arg(QStringList(loose.cbegin(), loose.cend()).join(' '))));
        }
    }

    // After an outage the backend's answers come back: a slug newly owed goes
    // again within the first wait, whatever longer wait the earlier ones
    // reached, and once the backend answers any request, all that is owed
    // goes at once, so no page that is gone is offered for minutes.
    void anOwedWithdrawalGoesSoonOnceTheBackendAnswers()
    {
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        // Both meetings can be shared.
        Rig rig([&](const QString &dir) {
            QJsonObject store = QJsonDocument::fromJson(kStore).object();
            QJsonArray meetings = store.value("meetings").toArray();
            QJsonObject second = meetings.at(1).toObject();
            second.insert("state", meetings.at(0).toObject().value("state"));
            meetings.replace(1, second);
            store.insert("meetings", meetings);
            QFile file(dir + QStringLiteral("/meetings.json"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QJsonDocument(store).toJson());
        });
        MeetingBackend &backend = *rig.model->meetingBackend();
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        TestSupport::waitFor(rig.model->publishNotes(kWithoutState));
        const QString second = *rig.meeting(kWithoutState).slug();

        // An outage: only a gateway answers. Stop sharing stays owed, and the
        // waits grow: 5, 10, 20 s; the next is 40.
        rig.server.on("POST", deletePath, HttpResponse::json(503, {{"error", "gateway"}}));
        try {
            TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        } catch (const std::exception &) {
        }
        int sent = 1;
        for (const double wait : {5.0, 10.0, 20.0}) {
            QTRY_VERIFY(backend.retryDue());
            rig.clock.advance(wait);
            ++sent;
            QTRY_COMPARE(rig.server.count(deletePath), sent);
        }
        QTRY_VERIFY(backend.retryDue());

        // A slug owed now goes again within the first wait (the meeting's close
        // meets the outage too).
        rig.server.on("POST", QLatin1Char('/') + MeetingBackend::meetingPath(kWithoutState, QStringLiteral("done")),
                      HttpResponse::json(503, {{"error", "gateway"}}));
        rig.model->meetings()->deleteMeeting(kWithoutState);
        ++sent;
        QTRY_COMPARE(rig.server.count(deletePath), sent);
        QCOMPARE(backend.pendingWithdrawals().size(), 2);
        // The earlier round's longer wait is due already: wait for the app to
        // have taken the gateway's answer, which sets the first, shorter one.
        const auto dueWithinFirstWait = [&] {
            const std::optional<std::chrono::milliseconds> in = backend.sharingStatus(kWithState).retryIn;
            return in && *in <= std::chrono::milliseconds(MeetingBackend::withdrawalRetryFirst);
        };
        QTRY_VERIFY(dueWithinFirstWait());
        rig.clock.advance(double(MeetingBackend::withdrawalRetryFirst.count()));
        sent += 2;
        QTRY_COMPARE(rig.server.count(deletePath), sent);
        QCOMPARE(rig.server.requests(deletePath).last().json().value("slug").toString(), second);
        QTRY_VERIFY(backend.retryDue());

        // The backend is back: its answer to another request sends what is owed, with no wait.
        rig.server.on("POST", deletePath, HttpResponse::json(200, {{"ok", true}}));
        TestSupport::waitFor(rig.model->account()->send(QStringLiteral("v1/ask"), QJsonObject{{"question", "hello"}}));
        sent += 2;
        QTRY_COMPARE(rig.server.count(deletePath), sent);
        QTRY_VERIFY(backend.pendingWithdrawals().isEmpty());
        QVERIFY(!rig.meeting(kWithState).slug());
        QVERIFY(!backend.retryDue());
    }

    // A round whose try of one slug only a gateway answers, and whose try of
    // the next the backend itself answers, sends the first again at once: the
    // backend is there, and the page may be gone already.
    void aGatewayAnswerInARoundGoesAgainOnceTheBackendAnswersTheNext()
    {
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        Rig rig(
            [&](const QString &dir) {
                QFile store(dir + QStringLiteral("/meetings.json"));
                QVERIFY(store.open(QIODevice::WriteOnly));
                store.write(kStore);
                QFile withdrawals(dir + QLatin1Char('/') + QLatin1String(MeetingSharing::legacyOwedFile));
                QVERIFY(withdrawals.open(QIODevice::WriteOnly));
                withdrawals.write(QJsonDocument(QJsonArray{"o1", "o2"}).toJson());
            },
            [](FakeHttpServer &server) {
                server.enqueue("POST", QStringLiteral("/v1/notes/delete"), HttpResponse::json(503, {{"error", "gateway"}}));
            });
        MeetingBackend &backend = *rig.model->meetingBackend();
        rig.model->start();
        QTRY_VERIFY(backend.pendingWithdrawals().isEmpty());
        QCOMPARE(rig.server.count(deletePath), 3);
        QCOMPARE(rig.server.requests(deletePath).last().json().value("slug").toString(), QStringLiteral("o1"));
        QVERIFY(!backend.retryDue());
    }

    // The files of an earlier version are read at the first start into the
    // one sharing file, and removed: what was owed is still owed (and sent),
    // and a link withdrawn then that the meeting still shows (that version
    // killed between its writes, the slug perhaps given again) goes from the
    // meeting and is owed a withdrawal too.
    void theEarlierFilesAreReadOnceAndRemoved()
    {
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        const QStringList legacy{MeetingSharing::legacyOwedFile, MeetingSharing::legacyWithdrawnFile,
                                 MeetingSharing::legacyOwnersFile};
        Rig rig(
            [&](const QString &dir) {
                const auto write = [&](const QString &name, const QByteArray &bytes) {
                    writeFile(dir + QLatin1Char('/') + name, bytes);
                };
                write(QStringLiteral("meetings.json"), storeShowing(QStringLiteral("w1")));
                write(legacy[0], QJsonDocument(QJsonArray{"o1"}).toJson());
                write(legacy[1], QJsonDocument(QJsonArray{"w1"}).toJson());
                write(legacy[2], QJsonDocument(QJsonObject{{"w1", kWithState.toString(QUuid::WithoutBraces)},
                                                           {"o1", kWithState.toString(QUuid::WithoutBraces)}})
                                     .toJson());
            },
            [&](FakeHttpServer &server) { server.holdAnswers(deletePath); });
        MeetingBackend &backend = *rig.model->meetingBackend();
        rig.model->start();
        QTRY_VERIFY(rig.model->meetings()->isLoaded());
        QVERIFY(!rig.meeting(kWithState).slug());
        QCOMPARE(backend.pendingWithdrawals(), (QStringList{"o1", "w1"}));
        QCOMPARE(backend.withdrawnLinks(), QSet<QString>());
        QCOMPARE(rig.owedOnDisk(), (QJsonArray{"o1", "w1"}));
        for (const QString &name : legacy)
            QVERIFY2(!QFileInfo::exists(rig.services.sessionsDir + QLatin1Char('/') + name), qPrintable(name));
        QTRY_COMPARE(rig.server.count(deletePath), 1);
        rig.server.releaseAnswers(deletePath);
        QTRY_VERIFY(backend.pendingWithdrawals().isEmpty());
        QCOMPARE(rig.server.requests(deletePath).last().json().value("slug").toString(), QStringLiteral("w1"));
        QCOMPARE(rig.owedOnDisk(), QJsonArray());

        // The next start reads only the new file; a wrap-up answer can't bring w1 back.
        rig.model.reset();
        rig.model = std::make_unique<AppModel>(rig.services);
        rig.model->start();
        QCOMPARE(rig.model->meetingBackend()->withdrawnLinks(), (QSet<QString>{"o1", "w1"}));
        QJsonObject sharedState = *rig.meeting(kWithState).state;
        sharedState.insert("notes", QJsonObject{{"link", QJsonObject{{"slug", "w1"}}}});
        rig.server.enqueue("POST", kWrapPath, wrapAnswer(sharedState));
        rig.model->meetings()->retryWrapUp(kWithState);
        QTRY_VERIFY(!rig.model->meetings()->wrapping().contains(kWithState));
        QVERIFY(!rig.meeting(kWithState).slug());
    }

    // An earlier version's files found beside ours (it ran after this one: a
    // downgrade, then an upgrade) are read too: what they owe is owed, merged
    // into our file, and they go only once that is on the disk. A link they
    // say withdrawn that a meeting still shows goes, owed a withdrawal.
    void theEarlierFilesAreReadBesideOurs_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArrayList>("contents");
        QTest::addColumn<QStringList>("owed");
        QTest::addColumn<bool>("linkStays");
        QTest::addColumn<QStringList>("publicInTheEnd");
        const QByteArray owedO2 = QJsonDocument(QJsonArray{"o2"}).toJson();
        QTest::addRow("withdrawals.json") << QStringList{MeetingSharing::legacyOwedFile} << QByteArrayList{owedO2}
                                          << QStringList{"o2"} << true << QStringList{"s1"};
        QTest::addRow("withdrawals.json and link-owners.json")
            << QStringList{MeetingSharing::legacyOwedFile, MeetingSharing::legacyOwnersFile}
            << QByteArrayList{owedO2,
                              QJsonDocument(QJsonObject{{"o2", kWithoutState.toString(QUuid::WithoutBraces)}}).toJson()}
            << QStringList{"o2"} << true << QStringList{"s1"};
        QTest::addRow("withdrawn.json naming the link shown") << QStringList{MeetingSharing::legacyWithdrawnFile}
                                                              << QByteArrayList{QJsonDocument(QJsonArray{"s1"}).toJson()}
                                                              << QStringList{"s1"} << false << QStringList{"o2"};
    }
    void theEarlierFilesAreReadBesideOurs()
    {
        QFETCH(QStringList, names);
        QFETCH(QByteArrayList, contents);
        QFETCH(QStringList, owed);
        QFETCH(bool, linkStays);
        QFETCH(QStringList, publicInTheEnd);
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        // Ours, as this version leaves it with the link shown.
        const QJsonObject ours{
            {"version", 1},
            {"written", 3},
            {"meetings", QJsonArray{QJsonObject{{"id", kWithState.toString(QUuid::WithoutBraces)},
                                                {"shared", true},
                                                {"pages", QJsonArray{QJsonObject{{"slug", "s1"}, {"state", "shown"}}}}}}}};
        Rig rig(
            [&](const QString &dir) {
                writeFile(dir + QStringLiteral("/meetings.json"), storeShowing(QStringLiteral("s1")));
                writeFile(dir + QLatin1Char('/') + QLatin1String(MeetingSharing::fileName),
                          QJsonDocument(ours).toJson(QJsonDocument::Compact));
                for (qsizetype i = 0; i < names.size(); ++i)
                    writeFile(dir + QLatin1Char('/') + names.at(i), contents.at(i));
            },
            [&](FakeHttpServer &server) { server.holdAnswers(deletePath); }, publicPages({"s1", "o2"}));
        MeetingBackend &backend = *rig.model->meetingBackend();
        rig.model->start();
        QTRY_VERIFY(rig.model->meetings()->isLoaded());
        QTRY_COMPARE(backend.pendingWithdrawals(), owed);
        QCOMPARE(rig.owedOnDisk(), QJsonArray::fromStringList(owed));
        for (const QString &name : std::as_const(names))
            QVERIFY2(!QFileInfo::exists(rig.services.sessionsDir + QLatin1Char('/') + name), qPrintable(name));
        QCOMPARE(rig.meeting(kWithState).slug().has_value(), linkStays);
        rig.server.releaseAnswers(deletePath);
        settle(rig);
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>(publicInTheEnd.cbegin(), publicInTheEnd.cend()));
    }

    // A sharing file that doesn't read (cut short, a byte changed, emptied) is
    // never written over: it goes aside, the window says where, and every page
    // still found in it that the meeting doesn't show is taken down. The link
    // the meeting shows stays.
    void aSharingFileThatDoesNotReadIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QStringList>("publicInTheEnd");
        const QJsonObject shown{{"slug", "s1"}, {"state", "shown"}, {"url", "https://notes.example/n/s1"}};
        const QJsonObject owed{{"slug", "o1"}, {"state", "owed"}};
        const auto file = [](const QJsonArray &pages) {
            return QJsonDocument(
                       QJsonObject{{"version", 1},
                                   {"written", 7},
                                   {"meetings", QJsonArray{QJsonObject{{"id", kWithState.toString(QUuid::WithoutBraces)},
                                                                       {"shared", true},
                                                                       {"pages", pages}}}}})
                .toJson(QJsonDocument::Compact);
        };
        const QByteArray whole = file({shown, owed});
        // The owed page's own "{" gone: it reads as part of its meeting's head.
        QByteArray braceLost = file({owed, shown});
        braceLost.replace("[{\"slug\":\"o1\"", "[[\"slug\":\"o1\"");
        QByteArray changed = whole;
        changed[0] = '[';
        QByteArray renamed = whole;
        renamed.replace("\"meetings\"", "\"meetingz\"");
        QTest::addRow("cut short") << whole.left(whole.indexOf("\"o1\"") + 4) << QStringList{"s1"};
        QTest::addRow("one byte changed") << changed << QStringList{"s1"};
        QTest::addRow("a name changed") << renamed << QStringList{"s1"};
        QTest::addRow("a page's brace changed") << braceLost << QStringList{"s1"};
        // Nothing is left to find in it: the page it owed can't be known.
        QTest::addRow("emptied") << QByteArray() << QStringList{"o1", "s1"};
    }
    void aSharingFileThatDoesNotReadIsKeptAside()
    {
        QFETCH(QByteArray, damaged);
        QFETCH(QStringList, publicInTheEnd);
        LogCapture log;
        Rig rig(
            [&](const QString &dir) {
                writeFile(dir + QStringLiteral("/meetings.json"), storeShowing(QStringLiteral("s1")));
                writeFile(dir + QLatin1Char('/') + QLatin1String(MeetingSharing::fileName), damaged);
            },
            {}, publicPages({"s1", "o1"}));
        rig.model->start();
        QTRY_VERIFY(rig.model->meetings()->isLoaded());
        const QDir sessions(rig.services.sessionsDir);
        const QStringList aside = sessions.entryList(
            {QLatin1String(MeetingSharing::unreadablePrefix) + QStringLiteral("*.json")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(sessions.filePath(aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);
        // The window says it, where the store's own such notices are.
        const QStringList notices = rig.model->meetings()->setAsideNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().contains(QStringLiteral("the list of links to take down")) &&
                     notices.first().contains(QDir::toNativeSeparators(sessions.filePath(aside.first()))),
                 qPrintable(notices.first()));
        const QStringList logged = log.messages(QStringLiteral("meeting"));
        QVERIFY(std::any_of(logged.cbegin(), logged.cend(), [&](const QString &line) {
            return line.contains(QStringLiteral("kept aside as ") + aside.first());
        }));

        settle(rig);
        QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(QStringLiteral("s1")));
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>(publicInTheEnd.cbegin(), publicInTheEnd.cend()));

        // The next start reads the file this one wrote, and sets nothing aside.
        rig.model.reset();
        rig.model = std::make_unique<AppModel>(rig.services);
        rig.model->start();
        QTRY_VERIFY(rig.model->meetings()->isLoaded());
        QVERIFY(rig.model->meetings()->setAsideNotices().isEmpty());
        QCOMPARE(sessions.entryList({QLatin1String(MeetingSharing::unreadablePrefix) + QStringLiteral("*.json")}).size(),
                 1);
        QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(QStringLiteral("s1")));
    }

    // A round whose withdrawals were all taken leaves nothing due, and says
    // nothing of notes still to withdraw.
    void aRoundAllAnsweredLeavesNothingDue()
    {
        LogCapture log;
        Rig rig([&](const QString &dir) {
            QFile store(dir + QStringLiteral("/meetings.json"));
            QVERIFY(store.open(QIODevice::WriteOnly));
            store.write(kStore);
            QFile withdrawals(dir + QLatin1Char('/') + QLatin1String(MeetingSharing::legacyOwedFile));
            QVERIFY(withdrawals.open(QIODevice::WriteOnly));
            withdrawals.write(QJsonDocument(QJsonArray{"o1", "o2"}).toJson());
        });
        MeetingBackend &backend = *rig.model->meetingBackend();
        rig.model->start();
        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/notes/delete")), 2);
        QVERIFY(!backend.retryDue());
        QTRY_VERIFY(backend.pendingWithdrawals().isEmpty());
        QVERIFY(!backend.retryDue());
        const QStringList lines = log.messages(QStringLiteral("meeting"));
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QLatin1String("still to withdraw")), qPrintable(line));
    }

    // The backend promises no slug only once. One it gives again, after it
    // was withdrawn or while its withdrawal is owed or out, names the new
    // page: the meeting shows it, and neither a start nor the old page's
    // withdrawal takes it away.
    void aSlugGivenAgainIsTheMeetingsLink_data()
    {
        QTest::addColumn<QString>("before"); // how the old page with that slug went
        QTest::addRow("withdrawn") << "withdrawn";
        QTest::addRow("its withdrawal owed") << "owed";
        QTest::addRow("its withdrawal out") << "out";
    }
    void aSlugGivenAgainIsTheMeetingsLink()
    {
        QFETCH(QString, before);
        const QString slug = QStringLiteral("again");
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        Rig rig;
        rig.model->start();
        MeetingBackend &backend = *rig.model->meetingBackend();
        MeetingController &meetings = *rig.model->meetings();
        // The backend's copy of the meeting, from before its link.
        const QJsonObject backendsCopy = *rig.meeting(kWithState).state;
        rig.backend.giveSlugNext(slug);
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(slug));
        const auto gateway = std::make_shared<bool>(true);

        if (before == "withdrawn") {
            TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
            QTRY_VERIFY(backend.pendingWithdrawals().isEmpty());
            QVERIFY(backend.withdrawnLinks().contains(slug));
        } else {
            // A wrap-up answered from the backend's copy lets the link go, and
            // its withdrawal is sent: a gateway answers it (owed still), or
            // the backend takes it and the answer is still out.
            if (before == "owed")
                rig.server.on("POST", deletePath, [gateway](const HttpRequest &) {
                    return *gateway ? HttpResponse::json(503, {{"error", "gateway"}})
                                    : HttpResponse::json(200, {{"ok", true}});
                });
            else
                rig.server.holdAnswers(deletePath);
            rig.server.enqueue("POST", kWrapPath, wrapAnswer(backendsCopy));
            meetings.retryWrapUp(kWithState);
            QTRY_VERIFY(!meetings.wrapping().contains(kWithState));
            // Sent, and sent again at once when the backend answers the meeting's close.
            QTRY_VERIFY(rig.server.count(deletePath) >= 1);
            QTest::qWait(50);
            QCOMPARE(backend.pendingWithdrawals(), QStringList{slug});
        }
        QVERIFY(!rig.meeting(kWithState).slug());

        // A Share waits for the withdrawal out, if any, and for the backend's
        // own answer to one only a gateway answered: the backend is back.
        *gateway = false;
        rig.backend.giveSlugNext(slug);
        const auto again = share(rig, kWithState);
        rig.server.releaseAnswers(deletePath);
        QTRY_VERIFY(again->done);
        QVERIFY(!again->error);
        QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(slug));
        QTest::qWait(100);
        QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(slug));
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{slug});
        QVERIFY(!backend.pendingWithdrawals().contains(slug));
        QVERIFY(!backend.withdrawnLinks().contains(slug));
        // The retries of what was owed don't take it down.
        const int sent = rig.server.count(deletePath);
        rig.clock.advance(2 * double(MeetingBackend::withdrawalRetryCap.count()));
        QTest::qWait(100);
        QCOMPARE(rig.server.count(deletePath), sent);
        QCOMPARE(notesOf(rig.saved(kWithState), "link").toObject().value("slug").toString(), slug);
        QTRY_COMPARE(rig.owedOnDisk(), QJsonArray());

        rig.model.reset();
        rig.model = std::make_unique<AppModel>(rig.services);
        rig.model->start();
        QTest::qWait(100);
        QCOMPARE(rig.meeting(kWithState).slug(), std::optional<QString>(slug));
        QVERIFY(rig.model->shareLink(rig.meeting(kWithState)));
        QCOMPARE(rig.server.count(deletePath), sent);
        QCOMPARE(rig.backend.publishedSlugs(), QSet<QString>{slug});
    }

    // A withdrawn slug is remembered while a wrap-up answer could bring it
    // back; once its meeting is deleted none can, and it is forgotten.
    void aWithdrawnSlugIsForgottenWithItsMeeting()
    {
        Rig rig;
        rig.model->start();
        MeetingBackend &backend = *rig.model->meetingBackend();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();
        TestSupport::waitFor(rig.model->unpublishNotes(kWithState));
        QTRY_VERIFY(backend.pendingWithdrawals().isEmpty());
        QCOMPARE(backend.withdrawnLinks(), QSet<QString>{slug});

        // Remembered across a start.
        rig.model.reset();
        rig.model = std::make_unique<AppModel>(rig.services);
        rig.model->start();
        QCOMPARE(rig.model->meetingBackend()->withdrawnLinks(), QSet<QString>{slug});

        rig.model->meetings()->deleteMeeting(kWithState);
        QTRY_VERIFY(rig.model->meetingBackend()->withdrawnLinks().isEmpty());
        rig.model.reset();
        rig.model = std::make_unique<AppModel>(rig.services);
        QVERIFY(rig.model->meetingBackend()->withdrawnLinks().isEmpty());
    }

    // A withdrawal owed is sent again a few seconds after a try that left it
    // owed, then after twice as long each time, to a cap of minutes; a round
    // runs to its end before the next is due, and no slug is out twice.
    void theRetryBacksOffOneRoundAtATime()
    {
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        const QStringList owed{"o1", "o2", "o3", "o4", "o5"};
        Rig rig(
            [&](const QString &dir) {
                QFile store(dir + QStringLiteral("/meetings.json"));
                QVERIFY(store.open(QIODevice::WriteOnly));
                store.write(kStore);
                QFile withdrawals(dir + QLatin1Char('/') + QLatin1String(MeetingSharing::legacyOwedFile));
                QVERIFY(withdrawals.open(QIODevice::WriteOnly));
                withdrawals.write(QJsonDocument(QJsonArray::fromStringList(owed)).toJson());
            },
            [](FakeHttpServer &server) {
                server.on("POST", QStringLiteral("/v1/notes/delete"), HttpResponse::json(500, {{"error", "down"}}));
            });
        MeetingBackend &backend = *rig.model->meetingBackend();
        rig.model->start();
        QTRY_COMPARE(rig.server.count(deletePath), owed.size());
        QList<qint64> waits;
        for (auto wait = MeetingBackend::withdrawalRetryFirst; waits.size() < 9;
             wait = std::min(wait * 2, std::chrono::seconds(MeetingBackend::withdrawalRetryCap)))
            waits.append(wait.count());
        QCOMPARE(waits.first(), MeetingBackend::withdrawalRetryFirst.count());
        QVERIFY(MeetingBackend::withdrawalRetryFirst.count() <= 10);
        QCOMPARE(waits.last(), MeetingBackend::withdrawalRetryCap.count());
        int sent = int(owed.size());
        for (const qint64 wait : std::as_const(waits)) {
            // The round is over once the next one is due.
            QTRY_VERIFY(backend.retryDue());
            rig.clock.advance(double(wait) - 1);
            QTest::qWait(50);
            QCOMPARE(rig.server.count(deletePath), sent);
            rig.clock.advance(1);
            QTRY_COMPARE(rig.server.count(deletePath), sent + int(owed.size()));
            sent += int(owed.size());
        }
        QCOMPARE(backend.pendingWithdrawals(), owed);

        // A round whose answers don't come holds the next: time passing sends no slug twice.
        rig.server.holdAnswers(deletePath);
        QTRY_VERIFY(backend.retryDue());
        rig.clock.advance(double(MeetingBackend::withdrawalRetryCap.count()));
        QTRY_COMPARE(rig.server.count(deletePath), sent + 1);
        QVERIFY(!backend.retryDue());
        for (int i = 0; i < 5; ++i)
            rig.clock.advance(double(MeetingBackend::withdrawalRetryCap.count()));
        QTest::qWait(100);
        QCOMPARE(rig.server.count(deletePath), sent + 1);
        rig.model->account()->signOut();
        TestSupport::waitFor(rig.model->account()->redeem(QStringLiteral("invite")));
        QTest::qWait(100);
        QCOMPARE(rig.server.count(deletePath), sent + 1);
        rig.server.releaseAnswers(deletePath);
    }

    // What an owed withdrawal's answer says: done, the notes gone (the
    // backend's own 404), or nothing (a gateway's status, a 404 page that is
    // not the backend's): still owed, and sent again.
    void anOwedWithdrawalReadsOnlyTheBackendsWord_data()
    {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<bool>("settled");
        QTest::addRow("200") << HttpResponse::json(200, {{"ok", true}}) << true;
        QTest::addRow("the backend's 404") << HttpResponse::json(404, {{"error", "no such notes"}}) << true;
        QTest::addRow("a proxy's 404 page") << HttpResponse::text(404, "<h1>Not Found</h1>", "text/html") << false;
        QTest::addRow("404 without a body") << HttpResponse::text(404, {}) << false;
        for (const int status : {408, 502, 503, 504})
            QTest::addRow("a gateway's %d", status) << HttpResponse::json(status, {{"error", "gateway"}}) << false;
    }
    void anOwedWithdrawalReadsOnlyTheBackendsWord()
    {
        QFETCH(HttpResponse, answer);
        QFETCH(bool, settled);
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        Rig rig;
        rig.model->start();
        TestSupport::waitFor(rig.model->publishNotes(kWithState));
        const QString slug = *rig.meeting(kWithState).slug();
        rig.server.enqueue("POST", deletePath, answer);
        rig.model->meetings()->deleteMeeting(kWithState);
        QTRY_COMPARE(rig.server.count(deletePath), 1);
        QTest::qWait(100);
        QCOMPARE(rig.model->meetingBackend()->pendingWithdrawals().isEmpty(), settled);
        if (settled)
            return;
        QCOMPARE(rig.owedOnDisk(), QJsonArray{slug});
        rig.clock.advance(double(MeetingBackend::withdrawalRetryFirst.count()));
        QTRY_COMPARE(rig.server.count(deletePath), 2);
        QTRY_VERIFY(rig.model->meetingBackend()->pendingWithdrawals().isEmpty());
        QVERIFY(rig.backend.publishedSlugs().isEmpty());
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
