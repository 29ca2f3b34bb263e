// Sharing as a presenter meets it while the backend doesn't answer: Stop sharing on a
// meeting an earlier run shared gets no answer; the popover, opened again, no longer
// offers the link but says it is being taken down and when Quillo tries again, and
// "Try now" sends it; with the backend back, opening the popover takes the link down
// at once. The presenter signed in on an earlier day; the meeting is on disk.
#include "journeys/Journey.h"

#include "meetings/MeetingBackend.h"
#include "meetings/MeetingController.h"
#include "meetings/MeetingSharing.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

#include <memory>

namespace {

const QUuid kDesign(QStringLiteral("11111111-1111-4111-8111-111111111111"));

// The design review, shared by an earlier run: its slug in its state, its link beside.
QJsonObject sharedMeeting()
{
    const double now = double(QDateTime::currentSecsSinceEpoch());
    const QString link = Journey::World::get().backend().server().url(QStringLiteral("/n/designkept")).toString();
    QJsonObject notes{{"summary", QJsonObject{{"lead", "The onboarding ships next week."}}},
                      {"link", QJsonObject{{"slug", "designkept"}}}};
    return QJsonObject{{"id", kDesign.toString(QUuid::WithoutBraces).toUpper()},
                       {"name", "Design review"},
                       {"createdAt", now - 4200},
                       {"updatedAt", now - 3600},
                       {"state", QJsonObject{{"context", QJsonObject{{"entries", QJsonArray{}}}}, {"notes", notes}}},
                       {"shareURL", link},
                       {"renamedByUser", false},
                       {"hasDefaultName", false},
                       {"userNotes", ""},
                       {"appDid", QJsonArray{}}};
}

// The shown text that begins so, or an empty one.
QString shownStartingWith(const Journey::App &app, const QString &start)
{
    for (const QString &text : app.texts()) {
        if (text.startsWith(start))
            return text;
    }
    return {};
}

} // namespace

class TestJourneySharing : public QObject
{
    Q_OBJECT

private slots:
    // A presenter who finished setup on an earlier day.
    void initTestCase() { QVERIFY(Journey::setUpOnAnEarlierDay()); }

    void aLinkStoppedWithoutAnAnswerIsTakenDownOnceTheBackendIsBack()
    {
        Journey::keepMeetings(QJsonArray{sharedMeeting()});
        // While the backend is down its gateway answers for it: no withdrawal is
        // answered, and none carried out.
        DevBackend &backend = Journey::World::get().backend();
        const auto down = std::make_shared<bool>(true);
        backend.onAuthorized("POST", QStringLiteral("/v1/notes/delete"), [down](const HttpRequest &) {
            if (*down)
                return HttpResponse::text(502, "Bad Gateway");
            return HttpResponse::json(200, {{"ok", true}});
        });
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        backend.server().clearRequests();

        Journey::App app;
        QVERIFY(app.waitForText(QStringLiteral("Search meetings")));
        // Stop sharing needs the account the keyring holds, read as the app starts.
        QVERIFY(TestSupport::waitUntil([&] { return app.instance().model.account()->isSignedIn(); }));
        MeetingBackend *meetings = app.instance().model.meetingBackend();
        app.click(Journey::rowNamed(app, QStringLiteral("Design review")));
        QVERIFY(app.waitForText(QStringLiteral("The onboarding ships next week.")));
        app.pause(300); // the tab row settles

        app.click(app.waitForNamed(QStringLiteral("shareButton")));
        QVERIFY(app.waitForNamed(QStringLiteral("linkField")));
        QVERIFY(app.clickText(QStringLiteral("Stop sharing")));
        QVERIFY(app.waitUntilGone(QStringLiteral("Stop sharing")));
        // No answer: the withdrawal is owed, and its next round set.
        QVERIFY(TestSupport::waitUntil([&] {
            const SharingStatus status = meetings->sharingStatus(kDesign);
            return status.takingDown && status.retryIn;
        }));

        // Opened again: the link is going, not offered.
        app.click(app.waitForNamed(QStringLiteral("shareButton")));
        QVERIFY2(TestSupport::waitUntil([&] {
                     return shownStartingWith(app, QStringLiteral("Taking the link down. Trying again in ")) != "";
                 }),
                 qPrintable(app.texts().join(" | ")));
        QVERIFY2(!app.named(QStringLiteral("linkField")), qPrintable(app.texts().join(" | ")));
        QVERIFY(!app.showing(QStringLiteral("Stop sharing")));
        QVERIFY(app.showing(QStringLiteral("Copy as text")));

        // "Try now", the backend still down: it goes, and a later round is set.
        const int tried = backend.server().count(deletePath);
        QVERIFY(app.clickText(QStringLiteral("Try now")));
        QVERIFY(TestSupport::waitUntil([&] { return backend.server().count(deletePath) > tried; }));
        QVERIFY(app.waitForText(QStringLiteral("Try now")));
        QVERIFY(!app.named(QStringLiteral("linkField")));
        app.key(Qt::Key_Escape);
        QVERIFY(app.waitUntilGone(QStringLiteral("Try now")));

        // The backend back: opening the popover takes the link down there and then,
        // not at the next round minutes off; the popover closes as the link goes.
        *down = false;
        app.click(app.waitForNamed(QStringLiteral("shareButton")));
        QVERIFY(TestSupport::waitUntil([&] { return !meetings->sharingStatus(kDesign).takingDown; }));
        QVERIFY(app.waitUntilGone(QStringLiteral("Copy as text")));
        QVERIFY(!app.named(QStringLiteral("sharePopover")));
        // A click now shares it anew.
        app.click(app.waitForNamed(QStringLiteral("shareButton")));
        QQuickItem *link = app.waitForNamed(QStringLiteral("linkField"));
        QVERIFY(link);
        QVERIFY(!link->property("text").toString().endsWith(QStringLiteral("/n/designkept")));
        app.quit();

        QFile store(Journey::storeFile());
        QVERIFY(store.open(QIODevice::ReadOnly));
        const QJsonArray kept = QJsonDocument::fromJson(store.readAll()).object().value("meetings").toArray();
        QCOMPARE(kept.size(), 1);
        QVERIFY(!kept.at(0).toObject().value("shareURL").toString().endsWith(QStringLiteral("/n/designkept")));
    }

    // The list of links still to take down, cut short since the last run: the
    // meeting's page says at the start that it couldn't be read and where it
    // went, and the page it still names is taken down.
    void aDamagedListOfLinksToTakeDownIsToldAtStart()
    {
        Journey::keepMeetings(QJsonArray{sharedMeeting()});
        DevBackend &backend = Journey::World::get().backend();
        backend.onAuthorized("POST", QStringLiteral("/v1/notes/delete"), [](const HttpRequest &) {
            return HttpResponse::json(200, {{"ok", true}});
        });
        const QString deletePath = QStringLiteral("/v1/notes/delete");
        backend.server().clearRequests();
        const QString sessions = QFileInfo(Journey::storeFile()).path();
        const QJsonArray pages{QJsonObject{{"slug", "designkept"}, {"state", "shown"}},
                               QJsonObject{{"slug", "designold"}, {"state", "owed"}}};
        const QByteArray whole =
            QJsonDocument(QJsonObject{{"version", 1},
                                      {"written", 4},
                                      {"meetings", QJsonArray{QJsonObject{{"id", kDesign.toString(QUuid::WithoutBraces)},
                                                                          {"shared", true},
                                                                          {"pages", pages}}}}})
                .toJson(QJsonDocument::Compact);
        QFile file(sessions + QLatin1Char('/') + QLatin1String(MeetingSharing::fileName));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(whole.left(whole.indexOf("designold") + 10));
        file.close();

        Journey::App app;
        QVERIFY(app.waitForText(QStringLiteral("Search meetings")));
        app.click(Journey::rowNamed(app, QStringLiteral("Design review")));
        QVERIFY(app.waitForText(QStringLiteral("The onboarding ships next week.")));
        const QString told = QStringLiteral("Quillo couldn’t read the list of links to take down");
        QVERIFY2(TestSupport::waitUntil([&] { return shownStartingWith(app, told) != ""; }),
                 qPrintable(app.texts().join(" | ")));
        const QStringList aside = QDir(sessions).entryList(
            {QLatin1String(MeetingSharing::unreadablePrefix) + QStringLiteral("*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY(
            shownStartingWith(app, told).contains(QDir::toNativeSeparators(sessions + QLatin1Char('/') + aside.first())));
        QVERIFY(TestSupport::waitUntil(
            [&] { return app.instance().model.meetingBackend()->pendingWithdrawals().isEmpty(); }));
        QCOMPARE(backend.server().requests(deletePath).value(0).json().value("slug").toString(),
                 QStringLiteral("designold"));
        // The link the meeting shows stays.
        QVERIFY(app.waitForText(QStringLiteral("Design review")));
        QVERIFY(app.instance().model.meetings()->meeting(kDesign)->slug() == QStringLiteral("designkept"));
        app.quit();
    }
};

JOURNEY_MAIN(TestJourneySharing)
#include "tst_journey_sharing.moc"
