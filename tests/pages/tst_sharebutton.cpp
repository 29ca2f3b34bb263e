// The share button's rules and view state over the app's real publishing: a real
// AppModel and Account against the development backend, its answers replaced by 409s,
// 500s, dropped or held connections where a case needs them, and a manual clock for the
// copy mark, the window's 30 s wait for a Share and the rounds of a withdrawal owed.
// The button and its popover also offscreen, in a window the app closes and shows again,
// and closed from the keyboard. Any QML warning fails those.
#include "app/AppDelegate.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "design/Design.h"
#include "meetings/MeetingBackend.h"
#include "pages/meeting/NotesSharing.h"
#include "pages/meeting/ShareButtonModel.h"
#include "platform/base/Preferences.h"
#include "platform/net/Http.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_MeetingsPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_MeetingPlugin)

namespace {

using State = ShareButtonModel::State;

const QUuid kSummarised(QStringLiteral("11111111-1111-4111-8111-111111111111"));
const QUuid kUnwritten(QStringLiteral("33333333-3333-4333-8333-333333333333"));
const QUuid kShared(QStringLiteral("55555555-5555-4555-8555-555555555555"));
const QUuid kRetro(QStringLiteral("77777777-7777-4777-8777-777777777777"));

// Two meetings with a summary, one whose summary isn't written yet, and one shared
// before the app started.
const char *kStore = R"({"version":4,"meetings":[
 {"id":"11111111-1111-4111-8111-111111111111","name":"Planning","createdAt":1709640000,"updatedAt":1709640060,
  "state":{"context":{"entries":[]},"notes":{"summary":{"lead":"We agreed on Friday."}}},
  "renamedByUser":false,"hasDefaultName":false,"userNotes":"","appDid":[]},
 {"id":"33333333-3333-4333-8333-333333333333","name":"Standup","createdAt":1709640000,"updatedAt":1709640000,
  "state":{"context":{"entries":[]}},"renamedByUser":false,"hasDefaultName":false,"userNotes":"","appDid":[]},
 {"id":"55555555-5555-4555-8555-555555555555","name":"Review","createdAt":1709640000,"updatedAt":1709640000,
  "state":{"context":{"entries":[]},"notes":{"summary":{"lead":"Done."},"link":{"slug":"kept"}}},
  "shareURL":"https:\/\/notes.example\/n\/kept",
  "renamedByUser":false,"hasDefaultName":false,"userNotes":"","appDid":[]},
 {"id":"77777777-7777-4777-8777-777777777777","name":"Retro","createdAt":1709640000,"updatedAt":1709640000,
  "state":{"context":{"entries":[]},"notes":{"summary":{"lead":"Less meetings."}}},
  "renamedByUser":false,"hasDefaultName":false,"userNotes":"","appDid":[]}]})";

struct Rig
{
    QTemporaryDir data;
    ManualClock clock;
    FakeHttpServer server;
    DevBackend backend{server};
    AppServices services{AppServices::inMemory(data.path())};
    std::unique_ptr<AppModel> model;
    NotesSharing sharing;
    QStringList clipboard;

    Rig()
    {
        server.listen();
        QDir().mkpath(services.sessionsDir);
        QFile store(services.sessionsDir + QStringLiteral("/meetings.json"));
        store.open(QIODevice::WriteOnly);
        store.write(kStore);
        store.close();
        services.prefs = Preferences::inMemory({{QStringLiteral("apiBase"), server.url(QStringLiteral("/")).toString()}});
        services.clock = &clock;
        model = std::make_unique<AppModel>(services);
        TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite")));
        AppDelegate::wireSharing(sharing, *model);
    }

    std::unique_ptr<ShareButtonModel> button(const QUuid &id)
    {
        auto made = std::make_unique<ShareButtonModel>(model->meetings(), id, &sharing, clock);
        made->putOnClipboard = [this](const QString &text) { clipboard.append(text); };
        return made;
    }

    void answerPublish(int status)
    {
        backend.onAuthorized("POST", QStringLiteral("/v1/notes/publish"), [status](const HttpRequest &) {
            return HttpResponse::json(status, {{QStringLiteral("error"), QStringLiteral("no")}});
        });
    }

    // Withdrawals get no answer from the backend (its gateway answers 502 for it), or
    // the backend's again. (A connection cut without an answer Qt sends again on its
    // own, so the requests would not count the tries.)
    void dropWithdrawals(bool drop)
    {
        backend.onAuthorized("POST", QStringLiteral("/v1/notes/delete"), [drop](const HttpRequest &) {
            if (drop)
                return HttpResponse::text(502, "Bad Gateway");
            return HttpResponse::json(200, {{QStringLiteral("ok"), true}});
        });
    }
    // The Share held without an answer ends with its connection cut (and so does the
    // one Qt sends again in its place).
    void cutHeldShares()
    {
        HttpResponse cut;
        cut.closeAtOnce = true;
        server.on("POST", QStringLiteral("/v1/notes/publish"), cut);
        server.releaseAnswers(QStringLiteral("/v1/notes/publish"));
        server.dropHeld();
    }
    int withdrawals() const { return server.count(QStringLiteral("/v1/notes/delete")); }
    SharingStatus status(const QUuid &id) const { return model->meetingBackend()->sharingStatus(id); }

    // Stop sharing on the meeting shared before the start got no answer: its
    // withdrawal is owed and its next round set.
    bool stopUnanswered()
    {
        dropWithdrawals(true);
        const int before = withdrawals();
        try {
            TestSupport::waitFor(model->unpublishNotes(kShared));
            return false;
        } catch (const std::exception &) {
        }
        return withdrawals() == before + 1 && status(kShared).takingDown && status(kShared).retryIn;
    }

    // The Share got no answer in the window's 30 s; its request goes on.
    bool shareUnanswered(ShareButtonModel &button)
    {
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        server.holdAnswers(publishPath);
        const int before = server.count(publishPath);
        button.share();
        if (!TestSupport::waitUntil([&] { return server.count(publishPath) == before + 1; }))
            return false;
        clock.advance(double(MeetingBackend::publishTimeout.count()));
        return TestSupport::waitUntil([&] { return !button.working(); }) && status(kSummarised).shareOut;
    }
};

// The button and its popover as the meeting page shows them, over the rig's app, in a
// window of their own that closes and shows again as the app's main window does.
struct View
{
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    std::unique_ptr<QQuickItem> share;
    QString error;

    View(Rig &rig, const QUuid &id)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        window->resize(720, 480);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Kestro.Pages.Meeting\nShareButton {}", QUrl());
        QObject *made = component.beginCreate(engine.rootContext());
        if (!made) {
            error = component.errorString();
            return;
        }
        made->setProperty("meetings", QVariant::fromValue(rig.model->meetings()));
        made->setProperty("meetingID", id.toString(QUuid::WithoutBraces));
        made->setProperty("sharing", QVariant::fromValue(&rig.sharing));
        component.completeCreate();
        share.reset(qobject_cast<QQuickItem *>(made));
        // The popover hangs under the button, its trailing edge on the button's.
        share->setParentItem(window->contentItem());
        share->setPosition(QPointF(500, 20));
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            error = QStringLiteral("the window was not exposed");
    }

    QQuickItem *button() const { return share->findChild<QQuickItem *>(QStringLiteral("shareButton")); }
    QQuickItem *ring() const { return button()->findChild<QQuickItem *>(QStringLiteral("focusRing")); }
    QObject *popover() const { return share->findChild<QObject *>(QStringLiteral("sharePopover")); }
    bool popoverShown() const { return popover()->property("visible").toBool(); }
    ShareButtonModel *model() const { return share->property("model").value<ShareButtonModel *>(); }
    // A control of the popover's content, made as it first opens.
    QQuickItem *inPopover(const char *name) const
    {
        auto *content = popover()->property("contentItem").value<QQuickItem *>();
        return content ? content->findChild<QQuickItem *>(QLatin1StringView(name)) : nullptr;
    }
    // A control of the popover as the person sees it: there and shown.
    bool shows(const char *name) const
    {
        const QQuickItem *item = inPopover(name);
        return popoverShown() && item && item->isVisible();
    }
    QString textOf(const char *name) const
    {
        const QQuickItem *item = inPopover(name);
        return item ? item->property("text").toString() : QString();
    }
    void clickIn(const char *name)
    {
        QQuickItem *item = inPopover(name);
        click(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
    }
    bool errorShown() const
    {
        const QQuickItem *text = inPopover("shareError");
        return popoverShown() && text && text->isVisible();
    }

    void click(const QPointF &at) { QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, at.toPoint()); }
    void clickButton()
    {
        QQuickItem *face = button();
        click(face->mapToScene(QPointF(face->width() / 2, face->height() / 2)));
    }

    // As the person closes the window, and the app shows it again: opened once more,
    // or from the tray (the app also raises it, which the offscreen platform can't).
    void close() { window->close(); }
    bool showAgain()
    {
        window->show();
        window->requestActivate();
        return QTest::qWaitForWindowExposed(window.get()) && QQuickTest::qWaitForPolish(window.get());
    }
};

} // namespace

class ShareButtonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(Design::loadFonts());
        // As the app: its window closed, it runs on.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void stateTable_data()
    {
        QTest::addColumn<bool>("working");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("notReady");
        QTest::addColumn<bool>("hasLink");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<State>("state");
        QTest::addRow("publishing wins") << true << true << true << false << true << false << State::publishing;
        QTest::addRow("working with a link is not publishing")
            << true << false << false << true << false << false << State::shared;
        QTest::addRow("live, also when shared") << false << true << false << true << false << false << State::live;
        QTest::addRow("not ready") << false << false << true << false << true << false << State::notReady;
        QTest::addRow("shared over an error") << false << false << false << true << true << false << State::shared;
        QTest::addRow("failed") << false << false << false << false << true << false << State::failed;
        QTest::addRow("ready") << false << false << false << false << false << false << State::ready;
        QTest::addRow("waiting for a Share") << false << false << false << false << false << true << State::waiting;
        QTest::addRow("publishing while waiting") << true << false << false << false << false << true << State::publishing;
        QTest::addRow("failed, not waiting") << false << false << false << false << true << true << State::failed;
    }
    void stateTable()
    {
        QFETCH(bool, working);
        QFETCH(bool, live);
        QFETCH(bool, notReady);
        QFETCH(bool, hasLink);
        QFETCH(bool, hasError);
        QFETCH(bool, waiting);
        QFETCH(State, state);
        QCOMPARE(ShareButtonModel::state(working, live, notReady, hasLink, hasError, waiting), state);
    }

    void takingDownNotice_data()
    {
        QTest::addColumn<int>("retryInMs"); // negative: no round set, a try is out
        QTest::addColumn<QString>("notice");
        QTest::addRow("a try out") << -1 << QStringLiteral("Taking the link down\u2026");
        QTest::addRow("5 s") << 5000 << QStringLiteral("Taking the link down. Trying again in 5 s.");
        QTest::addRow("rounded up") << 4001 << QStringLiteral("Taking the link down. Trying again in 5 s.");
        QTest::addRow("due") << 0 << QStringLiteral("Taking the link down. Trying again in 1 s.");
        QTest::addRow("59 s") << 59000 << QStringLiteral("Taking the link down. Trying again in 59 s.");
        QTest::addRow("just over 59 s") << 59001 << QStringLiteral("Taking the link down. Trying again in 1 min.");
        QTest::addRow("the cap") << 240000 << QStringLiteral("Taking the link down. Trying again in 4 min.");
        QTest::addRow("minutes rounded up") << 181000 << QStringLiteral("Taking the link down. Trying again in 4 min.");
    }
    void takingDownNotice()
    {
        QFETCH(int, retryInMs);
        QFETCH(QString, notice);
        const auto retryIn = retryInMs < 0
                                 ? std::nullopt
                                 : std::optional<std::chrono::milliseconds>(std::chrono::milliseconds(retryInMs));
        QCOMPARE(ShareButtonModel::takingDownNotice(retryIn), notice);
    }

    void tooltips_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("notReady");
        QTest::addColumn<std::optional<QString>>("tooltip");
        QTest::addRow("open: none") << true << true << true << std::optional<QString>();
        QTest::addRow("live") << false << true << true
                              << std::optional<QString>(QStringLiteral("Nothing to share until the meeting ends"));
        QTest::addRow("not ready") << false << false << true
                                   << std::optional<QString>(QStringLiteral("Ready when the summary is"));
        QTest::addRow("otherwise") << false << false << false << std::optional<QString>(QStringLiteral("Share"));
    }
    void tooltips()
    {
        QFETCH(bool, open);
        QFETCH(bool, live);
        QFETCH(bool, notReady);
        QFETCH(std::optional<QString>, tooltip);
        QCOMPARE(ShareButtonModel::tooltip(open, live, notReady), tooltip);
    }

    void displayedLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("shown");
        QTest::addRow("https") << "https://notes.example/n/abc"
                               << "notes.example/n/abc";
        QTest::addRow("http") << "http://127.0.0.1:8787/n/abc"
                              << "127.0.0.1:8787/n/abc";
        QTest::addRow("every occurrence") << "https://a.example/?next=https://b"
                                          << "a.example/?next=b";
    }
    void displayedLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, shown);
        QCOMPARE(ShareButtonModel::displayedLink(link), shown);
    }

    void aLiveOrUnwrittenMeetingCantBeShared()
    {
        Rig rig;
        auto unwritten = rig.button(kUnwritten);
        QVERIFY(unwritten->notReady());
        QVERIFY(!unwritten->enabled());
        QCOMPARE(unwritten->state(), State::notReady);
        QCOMPARE(unwritten->tooltip(), std::optional<QString>(QStringLiteral("Ready when the summary is")));
        QVERIFY(!unwritten->canCopySummary());

        // A meeting shared earlier still can't be shared while live.
        auto shared = rig.button(kShared);
        shared->setLive(true);
        QVERIFY(!shared->enabled());
        QCOMPARE(shared->state(), State::live);
        QCOMPARE(shared->tooltip(), std::optional<QString>(QStringLiteral("Nothing to share until the meeting ends")));
    }

    void publishingShowsTheLinkWithoutItsScheme()
    {
        Rig rig;
        auto button = rig.button(kSummarised);
        QCOMPARE(button->state(), State::ready);
        QCOMPARE(button->tooltip(), std::optional<QString>(QStringLiteral("Share")));

        button->share();
        QVERIFY(button->working());
        QVERIFY(button->spinner());
        QVERIFY(!button->enabled());
        QCOMPARE(button->state(), State::publishing);
        // A second click while publishing starts nothing.
        button->share();
        QVERIFY(TestSupport::waitUntil([&] { return !button->working(); }));
        QCOMPARE(rig.server.requests(QStringLiteral("/v1/notes/publish")).size(), 1);

        QVERIFY(button->isOpen());
        QVERIFY(button->shared());
        QCOMPARE(button->state(), State::shared);
        QVERIFY(!button->tooltip()); // the popover is open
        const QString link = button->linkText();
        QVERIFY(link.startsWith(QStringLiteral("http://127.0.0.1:")));
        QCOMPARE(button->displayedLinkText(), link.mid(int(qstrlen("http://"))));

        // A click on a shared meeting's button only opens the popover.
        button->setOpen(false);
        button->share();
        QVERIFY(button->isOpen());
        QVERIFY(!button->working());
    }

    void failuresSayWhy_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addRow("409") << 409 << ShareButtonModel::notReadyError;
        QTest::addRow("500") << 500 << ShareButtonModel::failedError;
        QTest::addRow("403") << 403 << ShareButtonModel::failedError;
    }
    void failuresSayWhy()
    {
        QFETCH(int, status);
        QFETCH(QString, error);
        Rig rig;
        rig.answerPublish(status);
        auto button = rig.button(kSummarised);
        button->share();
        QVERIFY(TestSupport::waitUntil([&] { return !button->working(); }));
        QCOMPARE(button->error(), std::optional<QString>(error));
        QVERIFY(button->isOpen());
        QVERIFY(!button->shared());
        QCOMPARE(button->state(), State::failed);

        // Closed, the Failed state publishes again at once; the error goes as it starts.
        button->setOpen(false);
        rig.server.on("POST", QStringLiteral("/v1/notes/publish"), HttpResponse::held());
        button->share();
        QVERIFY(!button->hasError());
        QVERIFY(button->working());
        QVERIFY(!button->isOpen());
    }

    void aDroppedConnectionIsAConnectionFailure()
    {
        Rig rig;
        rig.server.on("POST", QStringLiteral("/v1/notes/publish"), HttpResponse::held());
        auto button = rig.button(kSummarised);
        button->share();
        QVERIFY(
            TestSupport::waitUntil([&] { return rig.server.requests(QStringLiteral("/v1/notes/publish")).size() == 1; }));
        QCOMPARE(button->state(), State::publishing);
        // The connection goes without an answer, and so would any retry.
        HttpResponse dropped;
        dropped.closeAtOnce = true;
        rig.server.on("POST", QStringLiteral("/v1/notes/publish"), dropped);
        rig.server.dropHeld();
        QVERIFY(TestSupport::waitUntil([&] { return !button->working(); }));
        QCOMPARE(button->error(), std::optional<QString>(ShareButtonModel::failedError));
    }

    // The window gave up on the Share after 30 s while its request goes on: the
    // popover says the link may still come, not that it couldn't be made (which had
    // people make a second page), and keeps "Try again". How the Share then ends is
    // what the popover says: its link, or the backend's refusal.
    void aShareUnansweredIsWaitedFor_data()
    {
        QTest::addColumn<int>("lateStatus");
        QTest::addColumn<QString>("error");
        QTest::addRow("answered late") << 200 << QString();
        QTest::addRow("refused late") << 500 << ShareButtonModel::failedError;
        QTest::addRow("not ready, late") << 409 << ShareButtonModel::notReadyError;
    }
    void aShareUnansweredIsWaitedFor()
    {
        QFETCH(int, lateStatus);
        QFETCH(QString, error);
        Rig rig;
        if (lateStatus != 200)
            rig.answerPublish(lateStatus);
        auto button = rig.button(kSummarised);
        QVERIFY(rig.shareUnanswered(*button));
        QVERIFY(button->isOpen());
        QVERIFY(!button->hasError());
        QVERIFY(button->waiting());
        QCOMPARE(button->state(), State::waiting);
        QCOMPARE(button->notice(), ShareButtonModel::waitingNotice);
        QVERIFY(button->canTryAgain());
        QVERIFY(button->enabled());
        QVERIFY(!button->spinner());

        rig.server.releaseAnswers(QStringLiteral("/v1/notes/publish"));
        QVERIFY(TestSupport::waitUntil([&] { return !rig.status(kSummarised).shareOut; }));
        QVERIFY(TestSupport::waitUntil([&] { return !button->waiting(); }));
        QVERIFY(button->isOpen());
        QCOMPARE(button->shared(), error.isEmpty());
        QCOMPARE(button->errorText(), error);
        QCOMPARE(button->state(), error.isEmpty() ? State::shared : State::failed);
        QVERIFY(button->notice().isEmpty());
        QCOMPARE(button->canTryAgain(), !error.isEmpty());
    }

    // The Share's request ran to its two-minute limit with no answer: Quillo stopped
    // waiting, and the page may be out there. The limit runs on the machine's clock,
    // which a test can't move, so the Share ends here with its connection cut, told to
    // the window as Qt tells a transfer that ran out of time.
    void aShareThatRanOutOfTimeMayHaveMadeAPage()
    {
        Rig rig;
        rig.sharing.awaitShare = [wired = rig.sharing.awaitShare](QUuid id) -> QCoro::Task<QString> {
            try {
                co_return co_await wired(id);
            } catch (const TransportError &) {
                throw TransportError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
            }
        };
        rig.server.on("POST", QStringLiteral("/v1/notes/publish"), HttpResponse::held());
        auto button = rig.button(kSummarised);
        QVERIFY(rig.shareUnanswered(*button));
        QCOMPARE(button->state(), State::waiting);

        rig.cutHeldShares();
        QVERIFY(TestSupport::waitUntil([&] { return !button->waiting(); }));
        QCOMPARE(button->errorText(), ShareButtonModel::stoppedWaitingError);
        QCOMPARE(button->state(), State::failed);
        QVERIFY(button->canTryAgain());
        QVERIFY(button->notice().isEmpty());

        // Its page, should the backend tell of it after all, is the meeting's link.
        rig.model->meetings()->setLink(QStringLiteral("https://notes.example/n/late"), QStringLiteral("late"), kSummarised);
        QVERIFY(button->shared());
        QVERIFY(!button->hasError());
    }

    // A publish that waited for the meeting's Share still out, which then ran out of
    // time: the page may have been made, as for the Share itself.
    void aPublishEndingWithAShareOutOfTimeSaysSo()
    {
        Rig rig;
        rig.sharing.publish = [](QUuid) -> QCoro::Task<QString> {
            throw TransportError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
            co_return QString();
        };
        auto button = rig.button(kSummarised);
        button->share();
        QVERIFY(TestSupport::waitUntil([&] { return !button->working(); }));
        QCOMPARE(button->errorText(), ShareButtonModel::stoppedWaitingError);
        QCOMPARE(button->state(), State::failed);
    }

    // "Try again" while the window waits for a Share: the popover says the link is
    // being made, and neither the waiting nor "Try again" stays.
    void tryingAgainSaysItIsMakingTheLink()
    {
        Rig rig;
        auto button = rig.button(kSummarised);
        QVERIFY(rig.shareUnanswered(*button));
        button->share();
        QVERIFY(button->working());
        QVERIFY(button->isOpen());
        QCOMPARE(button->notice(), ShareButtonModel::makingNotice);
        QVERIFY(!button->canTryAgain());
        QVERIFY(!button->waiting());
        QCOMPARE(button->state(), State::publishing);

        rig.server.releaseAnswers(QStringLiteral("/v1/notes/publish"));
        QVERIFY(TestSupport::waitUntil([&] { return !button->working(); }));
        QVERIFY(button->shared());
        QVERIFY(button->notice().isEmpty());
    }

    // The window gave up on the Share, and its answer came after all: the popover
    // that said so shows the page it made, and no failure beside it.
    void aShareAnsweredLateShowsItsLinkAndNoFailure()
    {
        Rig rig;
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        rig.server.holdAnswers(publishPath);
        auto button = rig.button(kSummarised);
        button->share();
        QVERIFY(TestSupport::waitUntil([&] { return rig.server.requests(publishPath).size() == 1; }));
        rig.clock.advance(double(MeetingBackend::publishTimeout.count()));
        QVERIFY(TestSupport::waitUntil([&] { return !button->working(); }));
        QVERIFY(!button->hasError());
        QCOMPARE(button->state(), State::waiting);

        rig.server.releaseAnswers(publishPath);
        QVERIFY(TestSupport::waitUntil([&] { return button->shared(); }));
        QVERIFY(button->isOpen());
        QCOMPARE(button->state(), State::shared);
        QVERIFY(!button->hasError());
        QVERIFY(button->linkText().startsWith(QStringLiteral("http://127.0.0.1:")));
    }

    void aPublishThatOutlivesItsPageStillRecordsTheLink()
    {
        Rig rig;
        auto button = rig.button(kSummarised);
        button->share();
        button.reset();
        QVERIFY(TestSupport::waitUntil([&] { return rig.model->meetings()->meeting(kSummarised)->slug().has_value(); }));
        // A new page for the meeting shows it shared.
        QVERIFY(rig.button(kSummarised)->shared());
    }

    // The page's button shows another meeting while a publish is under way: the new
    // meeting's button starts fresh, and the old answer, when it comes, neither opens its
    // popover nor leaves an error on it.
    void aPublishUnderWayStaysWithItsMeeting_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::addRow("succeeds") << true;
        QTest::addRow("fails") << false;
    }
    void aPublishUnderWayStaysWithItsMeeting()
    {
        QFETCH(bool, succeeds);
        Rig rig;
        rig.backend.onAuthorized("POST", QStringLiteral("/v1/notes/publish"), [&rig, succeeds](const HttpRequest &) {
            if (!succeeds)
                return HttpResponse::json(500, {{QStringLiteral("error"), QStringLiteral("no")}}).after(200);
            const QString slug = QUuid::createUuid().toString(QUuid::Id128).left(10);
            return HttpResponse::json(200,
                                      {{QStringLiteral("url"), rig.server.url(QStringLiteral("/n/") + slug).toString()},
                                       {QStringLiteral("slug"), slug}})
                .after(200);
        });
        auto button = rig.button(kSummarised);
        button->share();
        QCOMPARE(button->state(), State::publishing);

        button->setMeetingIDText(kRetro.toString(QUuid::WithoutBraces));
        QVERIFY(!button->working());
        QVERIFY(!button->spinner());
        QVERIFY(button->enabled());
        QCOMPARE(button->state(), State::ready);

        QVERIFY(
            TestSupport::waitUntil([&] { return rig.server.requests(QStringLiteral("/v1/notes/publish")).size() == 1; }));
        if (succeeds)
            QVERIFY(
                TestSupport::waitUntil([&] { return rig.model->meetings()->meeting(kSummarised)->slug().has_value(); }));
        else
            QTest::qWait(400);
        QVERIFY(!button->isOpen());
        QVERIFY(!button->hasError());
        QVERIFY(!button->shared());
        QCOMPARE(button->state(), State::ready);

        // Its own publish is its own.
        button->share();
        QCOMPARE(button->state(), State::publishing);
        QVERIFY(TestSupport::waitUntil([&] { return !button->working(); }));
        QVERIFY(button->isOpen());
        QCOMPARE(button->shared(), succeeds);
        QCOMPARE(button->hasError(), !succeeds);
    }

    void copyingMovesTheMarkAndClearsIt()
    {
        Rig rig;
        auto button = rig.button(kShared);
        QVERIFY(button->shared());
        QCOMPARE(button->linkText(), QStringLiteral("https://notes.example/n/kept"));

        button->copyLink();
        QCOMPARE(rig.clipboard.last(), QStringLiteral("https://notes.example/n/kept"));
        QCOMPARE(button->copiedKind(), ShareButtonModel::Copied::link);

        rig.clock.advance(1.0);
        button->copySummary();
        QCOMPARE(rig.clipboard.last(), QStringLiteral("Review\n\nDone."));
        QCOMPARE(button->copiedKind(), ShareButtonModel::Copied::text);

        // 1.5 s after the last copy, not the first.
        rig.clock.advance(1.0);
        QCOMPARE(button->copiedKind(), ShareButtonModel::Copied::text);
        rig.clock.advance(0.49);
        QCOMPARE(button->copiedKind(), ShareButtonModel::Copied::text);
        rig.clock.advance(0.02);
        QCOMPARE(button->copiedKind(), ShareButtonModel::Copied::none);
    }

    void copyAsTextNeedsASummary()
    {
        Rig rig;
        auto button = rig.button(kUnwritten);
        button->copySummary();
        QVERIFY(rig.clipboard.isEmpty());
        QCOMPARE(button->copiedKind(), ShareButtonModel::Copied::none);
    }

    void stopSharingWithdrawsTheLink()
    {
        Rig rig;
        auto button = rig.button(kSummarised);
        button->share();
        QVERIFY(TestSupport::waitUntil([&] { return button->shared(); }));
        const QString slug = *rig.model->meetings()->meeting(kSummarised)->slug();

        button->stopSharing();
        QVERIFY(!button->isOpen());
        QVERIFY(TestSupport::waitUntil([&] { return !button->shared(); }));
        QCOMPARE(rig.server.requests(QStringLiteral("/v1/notes/delete")).value(0).json().value("slug").toString(), slug);
        QCOMPARE(button->state(), State::ready);
    }

    void aFailedStopKeepsTheLink()
    {
        Rig rig;
        LogCapture log;
        rig.backend.onAuthorized("POST", QStringLiteral("/v1/notes/delete"),
                                 [](const HttpRequest &) { return HttpResponse::json(500, {}); });
        auto button = rig.button(kShared);
        button->setOpen(true);
        button->stopSharing();
        QVERIFY(!button->isOpen());
        QVERIFY(
            TestSupport::waitUntil([&] { return rig.server.requests(QStringLiteral("/v1/notes/delete")).size() == 1; }));
        QVERIFY(TestSupport::waitUntil(
            [&] { return log.contains(QStringLiteral("stopping sharing failed; the link stays")); }));
        QVERIFY(button->shared());
        QCOMPARE(button->state(), State::shared);
    }

    // Stop sharing that got no answer is not said to have left the link: the
    // log says it is being taken down, and when it goes again.
    void aStopWithNoAnswerIsLoggedAsGoing()
    {
        Rig rig;
        LogCapture log;
        rig.dropWithdrawals(true);
        auto button = rig.button(kShared);
        button->stopSharing();
        QVERIFY(TestSupport::waitUntil([&] { return log.contains(QStringLiteral("stopping sharing")); }));
        QVERIFY2(log.contains(QStringLiteral(
                     "stopping sharing got no answer; the link is being taken down, tried again in 5 s")),
                 qPrintable(log.messages(QStringLiteral("pages.meeting")).join(QLatin1Char('\n'))));
        QVERIFY(!log.contains(QStringLiteral("the link stays")));
        QVERIFY(button->takingDown());
    }

    // Stop sharing got no answer: the link is on its way down, and the popover offers
    // neither its copy nor a second Stop sharing, but when it goes again and a way to
    // send it now. Opening the popover sends it at once, as "Try now" does; once the
    // backend answers, the link goes, and the popover with it.
    void aLinkBeingTakenDownIsNoLongerOffered()
    {
        Rig rig;
        auto button = rig.button(kShared);
        QVERIFY(rig.stopUnanswered());
        // The meeting keeps the link until a try is answered.
        QVERIFY(button->shared());
        QVERIFY(button->takingDown());
        QVERIFY(!button->showsLink());
        QCOMPARE(button->state(), State::shared);
        QCOMPARE(button->notice(), ShareButtonModel::takingDownNotice(rig.status(kShared).retryIn));
        QVERIFY(button->notice().contains(QStringLiteral("Trying again in 5 s")));
        QVERIFY(button->canTryNow());
        QVERIFY(!button->canTryAgain());
        button->copyLink();
        QVERIFY(rig.clipboard.isEmpty());

        // Opened from the button or otherwise, without waiting for the round.
        button->share();
        QVERIFY(button->isOpen());
        QVERIFY(TestSupport::waitUntil([&] { return rig.withdrawals() == 2 && rig.status(kShared).retryIn; }));
        button->setOpen(false);
        button->setOpen(true);
        QVERIFY(TestSupport::waitUntil([&] { return rig.withdrawals() == 3 && rig.status(kShared).retryIn; }));
        // Open already: nothing more goes.
        button->share();
        QTest::qWait(50);
        QCOMPARE(rig.withdrawals(), 3);
        QVERIFY(button->takingDown());

        // "Try now" with the backend back.
        rig.dropWithdrawals(false);
        button->tryNow();
        QVERIFY(TestSupport::waitUntil([&] { return !button->shared(); }));
        QCOMPARE(rig.withdrawals(), 4);
        QVERIFY(!button->isOpen());
        QVERIFY(!button->takingDown());
        QCOMPARE(button->state(), State::ready);
        QVERIFY(button->notice().isEmpty());
    }

    // A link not being taken down: opening its popover sends nothing.
    void openingAPopoverSendsNothingNotOwed()
    {
        Rig rig;
        auto button = rig.button(kShared);
        button->share();
        QVERIFY(button->isOpen());
        QVERIFY(button->showsLink());
        QVERIFY(!button->canTryNow());
        button->tryNow();
        QTest::qWait(50);
        QCOMPARE(rig.withdrawals(), 0);
    }

    // The link goes from outside the open popover: the withdrawal of another path
    // answered (the sidebar's delete asks the same), or the withdrawn slug dropped
    // from every meeting as a withdrawal sent again is answered. The popover had
    // only the link's parts to offer; it closes as Stop sharing closes it, and the
    // button shares the meeting again, a new link that the popover then shows.
    void theLinkGoingClosesItsPopover_data()
    {
        QTest::addColumn<bool>("withdrawn");
        QTest::addRow("withdrawal answered") << true;
        QTest::addRow("slug dropped") << false;
    }
    void theLinkGoingClosesItsPopover()
    {
        QFETCH(bool, withdrawn);
        Rig rig;
        auto button = rig.button(kShared);
        button->share();
        QVERIFY(button->isOpen());
        QCOMPARE(button->state(), State::shared);
        // A change that keeps the link keeps the popover.
        rig.model->meetings()->rename(kShared, QStringLiteral("Review, again"));
        rig.model->meetings()->setLink(QStringLiteral("https://notes.example/n/other"), QStringLiteral("other"), kRetro);
        QVERIFY(button->isOpen());

        if (withdrawn)
            TestSupport::waitFor(rig.model->unpublishNotes(kShared));
        else
            rig.model->meetings()->dropLinks({QStringLiteral("kept")});
        QVERIFY(TestSupport::waitUntil([&] { return !button->shared(); }));
        QVERIFY(!button->isOpen());
        QCOMPARE(button->state(), State::ready);
        QVERIFY(button->enabled());
        QCOMPARE(button->tooltip(), std::optional<QString>(QStringLiteral("Share")));

        button->share();
        QVERIFY(TestSupport::waitUntil([&] { return !button->working(); }));
        QVERIFY(button->isOpen());
        QCOMPARE(button->state(), State::shared);
        QVERIFY(button->linkText().startsWith(QStringLiteral("http://127.0.0.1:")));
    }

    // The window closes with the popover open, or before a Share it started is
    // answered, and shows again later: the popover closed with the window, and the
    // answer that came meanwhile opens none, so the window shows the page without a
    // popover or a failure long past. The button's next click shows what is so now.
    void theWindowShownAgainShowsNoPopover_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addRow("a failure shown as it closed") << QStringLiteral("failed");
        QTest::addRow("given up on while it was closed") << QStringLiteral("gave up");
        QTest::addRow("its link made while it was closed") << QStringLiteral("linked");
    }
    void theWindowShownAgainShowsNoPopover()
    {
        QFETCH(QString, when);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const QString publishPath = QStringLiteral("/v1/notes/publish");
        Rig rig;
        View view(rig, kSummarised);
        QVERIFY2(view.error.isEmpty(), qPrintable(view.error));
        ShareButtonModel *model = view.model();
        QVERIFY(model);

        if (when == QLatin1String("failed")) {
            rig.server.enqueue("POST", publishPath, HttpResponse::json(500, {{QStringLiteral("error"), "no"}}));
            view.clickButton();
            QTRY_VERIFY(view.errorShown());
            QCOMPARE(view.inPopover("shareError")->property("text").toString(), ShareButtonModel::failedError);
            view.close();
        } else {
            rig.server.holdAnswers(publishPath);
            view.clickButton();
            QTRY_COMPARE(rig.server.count(publishPath), 1);
            view.close();
            if (when == QLatin1String("gave up")) {
                rig.clock.advance(double(MeetingBackend::publishTimeout.count()));
                QVERIFY(TestSupport::waitUntil([&] { return !model->working(); }));
                QCOMPARE(model->state(), State::waiting);
            } else {
                rig.server.releaseAnswers(publishPath);
                // The link is on the meeting a moment before the Share has its answer.
                QVERIFY(TestSupport::waitUntil([&] { return !model->working(); }));
                QVERIFY(model->shared());
            }
        }
        QVERIFY(!view.popoverShown());
        QVERIFY(!model->isOpen());

        QVERIFY(view.showAgain());
        QTest::qWait(50);
        QVERIFY(!view.popoverShown());
        QVERIFY(!view.errorShown());
        QVERIFY(!model->isOpen());
        QCOMPARE(model->tooltip(), std::optional<QString>(QStringLiteral("Share")));

        // The Share given up on is answered after all: its link opens nothing either.
        if (when == QLatin1String("gave up")) {
            rig.server.releaseAnswers(publishPath);
            QVERIFY(TestSupport::waitUntil([&] { return model->shared(); }));
            QTest::qWait(50);
            QVERIFY(!view.popoverShown());
        }
        // The click shows the link, made before or by this new Share.
        view.clickButton();
        QTRY_VERIFY(view.popoverShown() && model->shared());
        QTRY_VERIFY(view.inPopover("linkField") && view.inPopover("linkField")->isVisible());
        QVERIFY(!view.errorShown());
    }

    // What the popover shows of what is still out, as the person sees it: the link
    // being taken down (and when it goes again, counting down while shown), a Share
    // unanswered past the window's wait, one that ran out of time, and the link being
    // made again.
    void thePopoverSaysWhatIsStillOut_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("rows"); // the popover's rows shown after "Copy as text"
        QTest::addRow("taking down") << QStringLiteral("taking down")
                                     << QStringLiteral("Taking the link down. Trying again in 10 s.") << QString()
                                     << QStringList{QStringLiteral("tryNow")};
        QTest::addRow("waiting") << QStringLiteral("waiting") << ShareButtonModel::waitingNotice << QString()
                                 << QStringList{QStringLiteral("tryAgain")};
        QTest::addRow("stopped waiting") << QStringLiteral("stopped waiting") << QString()
                                         << ShareButtonModel::stoppedWaitingError
                                         << QStringList{QStringLiteral("tryAgain")};
        QTest::addRow("making the link") << QStringLiteral("making") << ShareButtonModel::makingNotice << QString()
                                         << QStringList{};
    }
    void thePopoverSaysWhatIsStillOut()
    {
        QFETCH(QString, how);
        QFETCH(QString, notice);
        QFETCH(QString, error);
        QFETCH(QStringList, rows);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        Rig rig;
        const bool takingDown = how == QLatin1String("taking down");
        if (how == QLatin1String("stopped waiting")) {
            // As aShareThatRanOutOfTimeMayHaveMadeAPage: the two-minute limit told as Qt tells it.
            rig.sharing.awaitShare = [wired = rig.sharing.awaitShare](QUuid id) -> QCoro::Task<QString> {
                try {
                    co_return co_await wired(id);
                } catch (const TransportError &) {
                    throw TransportError(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
                }
            };
            rig.server.on("POST", QStringLiteral("/v1/notes/publish"), HttpResponse::held());
        }
        View view(rig, takingDown ? kShared : kSummarised);
        QVERIFY2(view.error.isEmpty(), qPrintable(view.error));
        ShareButtonModel *model = view.model();

        if (takingDown) {
            // Stop sharing, from the popover, gets no answer.
            rig.dropWithdrawals(true);
            view.clickButton();
            QTRY_VERIFY(view.shows("stopSharing"));
            view.clickIn("stopSharing");
            QTRY_VERIFY(!view.popoverShown());
            QVERIFY(TestSupport::waitUntil([&] { return rig.status(kShared).retryIn.has_value(); }));
            QCOMPARE(rig.withdrawals(), 1);
            // Opened again, it sends what is owed at once; the next round is 10 s off.
            view.clickButton();
            QTRY_VERIFY(view.popoverShown());
            QVERIFY(TestSupport::waitUntil([&] { return rig.withdrawals() == 2 && rig.status(kShared).retryIn; }));
        } else {
            QVERIFY(rig.shareUnanswered(*model));
            QTRY_VERIFY(view.popoverShown());
            if (how == QLatin1String("stopped waiting")) {
                rig.cutHeldShares();
                QVERIFY(TestSupport::waitUntil([&] { return model->hasError(); }));
            } else if (how == QLatin1String("making")) {
                QTRY_VERIFY(view.shows("tryAgain"));
                view.clickIn("tryAgain");
                QTRY_VERIFY(model->working());
            }
        }

        QTRY_COMPARE(view.shows("shareNotice"), !notice.isEmpty());
        QTRY_COMPARE(view.textOf("shareNotice"), notice);
        QCOMPARE(view.shows("shareError"), !error.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(view.textOf("shareError"), error);
        QVERIFY(!view.shows("linkField"));
        QVERIFY(view.shows("copyText"));
        for (const char *row : {"stopSharing", "tryNow", "tryAgain"})
            QVERIFY2(view.shows(row) == rows.contains(QLatin1String(row)), row);

        if (takingDown) {
            // The time shown counts down while shown.
            rig.clock.advance(3.5);
            QTRY_COMPARE(view.textOf("shareNotice"), QStringLiteral("Taking the link down. Trying again in 7 s."));
            rig.clock.advance(1.0);
            QTRY_COMPARE(view.textOf("shareNotice"), QStringLiteral("Taking the link down. Trying again in 6 s."));
            // "Try now", the backend back: the link goes, and the popover closes.
            rig.dropWithdrawals(false);
            view.clickIn("tryNow");
            QTRY_VERIFY(!model->shared());
            QCOMPARE(rig.withdrawals(), 3);
            QTRY_VERIFY(!view.popoverShown());
        } else if (how == QLatin1String("making")) {
            // Its link, once the held Shares are answered, with Stop sharing beside it.
            rig.server.releaseAnswers(QStringLiteral("/v1/notes/publish"));
            QTRY_VERIFY(view.shows("linkField"));
            QTRY_VERIFY(view.shows("stopSharing"));
            QVERIFY(!view.shows("shareNotice"));
        }
    }

    // The share button had the keyboard's focus and opened the popover. Escape,
    // wherever the focus is in it, closes it and gives the button back its focus
    // with the ring, as Space on Stop sharing does; a press outside it shows none.
    void escapeGivesTheButtonItsRingBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ring");
        QTest::addRow("Escape on the popover") << QStringLiteral("escape") << true;
        QTest::addRow("Escape on Copy as text") << QStringLiteral("tab, escape") << true;
        QTest::addRow("a press outside") << QStringLiteral("press outside") << false;
    }
    void escapeGivesTheButtonItsRingBack()
    {
        QFETCH(QString, how);
        QFETCH(bool, ring);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        Rig rig;
        View view(rig, kShared);
        QVERIFY2(view.error.isEmpty(), qPrintable(view.error));
        QQuickItem *button = view.button();
        QQuickItem *buttonRing = view.ring();
        QVERIFY(button && buttonRing);
        // As Tab brings it there.
        button->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(buttonRing->isVisible());
        QTest::keyClick(view.window.get(), Qt::Key_Space);
        QTRY_VERIFY(view.popover()->property("opened").toBool());
        QVERIFY(!buttonRing->isVisible());

        if (how == QLatin1String("press outside")) {
            view.click(QPointF(20, 400));
        } else {
            if (how.startsWith(QLatin1String("tab"))) {
                QQuickItem *copyText = view.inPopover("copyText");
                QVERIFY(copyText);
                for (int tabs = 0; tabs < 5 && !copyText->hasActiveFocus(); ++tabs)
                    QTest::keyClick(view.window.get(), Qt::Key_Tab);
                QVERIFY(copyText->hasActiveFocus());
            }
            QTest::keyClick(view.window.get(), Qt::Key_Escape);
        }
        QTRY_VERIFY(!view.popoverShown());
        QVERIFY(!view.model()->isOpen());
        QVERIFY(view.model()->shared());
        QTest::qWait(50);
        // After the pointer's press the focus may stay where the press left it.
        if (ring)
            QVERIFY(button->hasActiveFocus());
        QCOMPARE(buttonRing->isVisible(), ring);
    }
};

QTEST_MAIN(ShareButtonTest)
#include "tst_sharebutton.moc"
