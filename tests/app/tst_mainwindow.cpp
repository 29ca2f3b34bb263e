// The main window loads from the app's QML module without a single QML warning,
// and renders; the picture lands in the build folder for a person to look at.
// What the window offers follows the root object: a live meeting can always be
// ended, a live meeting without a microphone says so, and an opened invite
// link waits for the presenter's answer.
#include "app/AppQmlModules.h"
#include "app/AppCommands.h"
#include "app/AppDelegate.h"
#include "pages/console/MainWindow.h"
#include "app/AppModel.h"
#include "app/AppUpdates.h"
#include "camera/PreviewWindow.h"
#include "app/AppServices.h"
#include "connectors/ConnectorStore.h"
#include "connectors/Credential.h"
#include "design/Design.h"
#include "platform/base/Preferences.h"
#include "support/DevBackend.h"
#include "support/FakeAudioHardware.h"
#include "support/FakeHttpServer.h"
#include "support/NeverDrawn.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The app as main() builds it, against the development backend, its window up
// and the root object started.
struct Rig
{
    QTemporaryDir data;
    FakeHttpServer server;
    DevBackend backend{server};
    AppServices services{AppServices::inMemory(data.path())};
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppDelegate> delegate;

    // audio: the sound system; the computer's own when none is given. prefs:
    // stored settings besides the backend's address.
    explicit Rig(std::unique_ptr<AudioHardware> audio = {}, QVariantMap prefs = {})
    {
        Design::loadFonts();
        server.listen();
        if (audio)
            services.audio = std::move(audio);
        prefs.insert(QStringLiteral("apiBase"), server.url(QStringLiteral("/")).toString());
        services.prefs = Preferences::inMemory(prefs);
        model = std::make_unique<AppModel>(services);
        delegate = std::make_unique<AppDelegate>(*model);
    }

    QQuickWindow *window() const { return delegate->mainWindow(); }

    // Launched, with the main window shown and active, as the presenter finds it.
    bool launchActive()
    {
        delegate->didFinishLaunching();
        if (!TestSupport::waitUntil([&] { return model->isStarted() && window() && window()->isExposed(); }))
            return false;
        window()->requestActivate();
        return TestSupport::waitUntil([&] { return window()->isActive(); });
    }

    // By object name, through the visual tree too: what a Loader shows has no QObject parent.
    QQuickItem *item(const QString &name) const
    {
        if (!window())
            return nullptr;
        if (auto *found = window()->findChild<QQuickItem *>(name))
            return found;
        return itemNamed(window()->contentItem(), name);
    }

    static QQuickItem *itemNamed(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = itemNamed(child, name))
                return found;
        }
        return nullptr;
    }

    // A click at the middle of an item, as the presenter would.
    void click(QQuickItem *item) const
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
    }

    void signIn() const { TestSupport::waitFor(model->account()->redeem(QStringLiteral("invite"))); }
};

bool shown(QQuickItem *item)
{
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // A window that is up but never drawn holds the start back no longer than the
    // delegate's wait for its first frame: the wait's end starts the root object.
    // (How soon, bench_app_start_unseen.)
    void startsWithoutAFirstFrame()
    {
        Rig rig;
        LogCapture log;
        TestSupport::NeverDrawn compositor;
        rig.delegate->didFinishLaunching();
        QQuickWindow *window = rig.window();
        QVERIFY(window && window->isVisible());
        QSignalSpy frames(window, &QQuickWindow::frameSwapped);
        QTRY_VERIFY(rig.model->isStarted());
        QCOMPARE(log.messages(QStringLiteral("app")).filter(QStringLiteral("no first frame")),
                 QStringList{QStringLiteral("no first frame after %1 ms: starting without it")
                                 .arg(AppDelegate::firstFrameWait.count())});
        QCOMPARE(frames.count(), 0);
    }

    void showsTheSignInWindow()
    {
        Rig rig;
        LogCapture log;
        rig.delegate->didFinishLaunching();
        QQuickWindow *window = rig.window();
        QVERIFY(window);
        QTRY_VERIFY(window->isExposed());
        // The root object starts once the window has drawn, not before.
        QTRY_VERIFY(rig.model->isStarted());

        const QImage picture = window->grabWindow();
        QVERIFY(!picture.isNull());
        const QString out = QStringLiteral(KESTRO_TEST_BUILD_DIR) + QStringLiteral("/main-window.png");
        QVERIFY(picture.save(out));
        // Signed out, the window is in the onboarding layout; the pages' renders keep it too.
        const QDir renders(QStringLiteral(KESTRO_TEST_BUILD_DIR) + QStringLiteral("/../../page-renders"));
        QVERIFY(renders.mkpath(QStringLiteral(".")));
        QVERIFY(picture.save(renders.filePath(QStringLiteral("onboarding.png"))));

        QVERIFY2(!log.qmlComplaint(), qPrintable(log.qmlComplaint().value_or(QString())));

        // A reopen shows the same window again.
        window->hide();
        rig.delegate->reopen();
        QVERIFY(window->isVisible());
        QCOMPARE(rig.delegate->mainWindow(), window);
    }

    void theMenuBarReadsTheCommands()
    {
        Rig rig;
        LogCapture log;
        rig.delegate->didFinishLaunching();
        QTRY_VERIFY(rig.model->isStarted());
        QQuickWindow *window = rig.window();
        QTRY_VERIFY(window->isExposed());
        QQuickItem *bar = rig.item(QStringLiteral("menuBar"));
        QVERIFY(bar);
        QCOMPARE(bar->property("count").toInt(), 3);
        QList<QObject *> menus;
        QStringList titles;
        for (QObject *child : bar->children()) {
            if (child->inherits("QQuickMenu")) {
                menus.append(child);
                titles.append(child->property("title").toString());
            }
        }
        QCOMPARE(titles, (QStringList{QStringLiteral("Quillo"), QStringLiteral("File"), QStringLiteral("Camera")}));
        // No menu has made its items before it first opens.
        for (QObject *menu : menus)
            QCOMPARE(menu->property("count").toInt(), 0);
        QVERIFY(!rig.item(QStringLiteral("cards")));

        // The keys work with every menu closed and never opened.
        QVERIFY(rig.model->compositor()->showsCards());
        window->requestActivate();
        QTRY_VERIFY(window->isActive());
        QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!rig.model->compositor()->showsCards());
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        QTRY_COMPARE(rig.delegate->windowOwner().navigation()->pageText(), QStringLiteral("settings"));

        // Opened, a menu lists its commands as they are, and the titles follow.
        QMetaObject::invokeMethod(menus.value(2), "open");
        QQuickItem *cards = rig.item(QStringLiteral("cards"));
        QVERIFY(cards);
        QTRY_VERIFY(cards->isVisible());
        QCOMPARE(menus.value(2)->property("count").toInt(),
                 rig.delegate->commands().commandsIn(QStringLiteral("Camera")).size());
        QCOMPARE(cards->property("text").toString(), QStringLiteral("Show Cards"));
        rig.delegate->commands().command(QStringLiteral("cards"))->trigger();
        QVERIFY(rig.model->compositor()->showsCards());
        QCOMPARE(cards->property("text").toString(), QStringLiteral("Hide Cards"));

        // "Sign Out" waits for a sign-in.
        QQuickItem *signOut = rig.item(QStringLiteral("signOut"));
        QVERIFY(signOut);
        QVERIFY(!signOut->isEnabled());
        rig.signIn();
        QTRY_VERIFY(signOut->isEnabled());

        // Closed and opened again, the menu keeps the items it made.
        QMetaObject::invokeMethod(menus.value(2), "close");
        QTRY_VERIFY(!cards->isVisible());
        QMetaObject::invokeMethod(menus.value(2), "open");
        QTRY_VERIFY(cards->isVisible());
        QCOMPARE(rig.item(QStringLiteral("cards")), cards);
        QCOMPARE(menus.value(2)->property("count").toInt(),
                 rig.delegate->commands().commandsIn(QStringLiteral("Camera")).size());

        // The Camera menu, open, is as wide as its longest title.
        QQuickItem *reinstall = rig.item(QStringLiteral("reinstallCamera"));
        QVERIFY(reinstall);
        QTRY_VERIFY(reinstall->isVisible());
        QVERIFY2(reinstall->width() >= reinstall->implicitWidth(),
                 qPrintable(QStringLiteral("%1 < %2").arg(reinstall->width()).arg(reinstall->implicitWidth())));
        QVERIFY(window->grabWindow().save(QStringLiteral(KESTRO_TEST_BUILD_DIR) + QStringLiteral("/camera-menu.png")));
        QVERIFY2(!log.qmlComplaint(), qPrintable(log.qmlComplaint().value_or(QString())));
    }

    // A menu of the menu bar closed with Escape, the pointer still on its title: the
    // next click on the title opens it again, and a click on the open menu's title
    // still closes it.
    void aMenuTitleOpensAfterEscape()
    {
        // The titles follow the pointer as they do on a desktop with a mouse.
        qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
        auto noHover = qScopeGuard([] { qunsetenv("QT_QUICK_CONTROLS_HOVER_ENABLED"); });
        Rig rig;
        QVERIFY(rig.launchActive());
        QQuickWindow *window = rig.window();
        QQuickItem *bar = rig.item(QStringLiteral("menuBar"));
        QVERIFY(bar);
        QQuickItem *title = nullptr;
        QObject *menu = nullptr;
        for (int i = 0; i < bar->property("count").toInt(); ++i) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
            if (item && item->property("text").toString() == QLatin1String("Camera")) {
                title = item;
                menu = item->property("menu").value<QObject *>();
            }
        }
        QVERIFY(title && menu);
        const QPoint at = title->mapToScene(QPointF(title->width() / 2, title->height() / 2)).toPoint();
        QTest::mouseMove(window, at);
        QTRY_VERIFY(title->property("hovered").toBool());
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(window, Qt::LeftButton, {}, at);
            QTRY_VERIFY(menu->property("opened").toBool());
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!menu->property("visible").toBool());
        }
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        QTRY_VERIFY(menu->property("opened").toBool());
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        QTRY_VERIFY(!menu->property("visible").toBool());
        QTest::qWait(100);
        QVERIFY(!menu->property("visible").toBool());
    }

    // A menu closed with Escape, or by a click on its title, the pointer resting on the
    // title: one click on another title opens that one's menu, the pointer on its way
    // there opens nothing, and once the pointer has gone to the page no title stays lit.
    void oneClickOnAnyTitleOpensItsMenu_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("escape");
        QTest::addRow("Camera, Escape, File") << QStringLiteral("Camera") << QStringLiteral("File") << true;
        QTest::addRow("File, Escape, Camera") << QStringLiteral("File") << QStringLiteral("Camera") << true;
        QTest::addRow("Quillo, Escape, File") << QStringLiteral("Quillo") << QStringLiteral("File") << true;
        QTest::addRow("Camera, its title, File") << QStringLiteral("Camera") << QStringLiteral("File") << false;
    }

    void oneClickOnAnyTitleOpensItsMenu()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, escape);
        qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
        auto noHover = qScopeGuard([] { qunsetenv("QT_QUICK_CONTROLS_HOVER_ENABLED"); });
        Rig rig;
        QVERIFY(rig.launchActive());
        QQuickWindow *window = rig.window();
        QQuickItem *bar = rig.item(QStringLiteral("menuBar"));
        QVERIFY(bar);
        QList<QQuickItem *> titles;
        const auto title = [&](const QString &text) -> QQuickItem * {
            for (QQuickItem *item : titles) {
                if (item->property("text").toString() == text)
                    return item;
            }
            return nullptr;
        };
        for (int i = 0; i < bar->property("count").toInt(); ++i) {
            QQuickItem *item = nullptr;
            QMetaObject::invokeMethod(bar, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, i));
            titles.append(item);
        }
        const auto menuOf = [&](const QString &text) { return title(text)->property("menu").value<QObject *>(); };
        const auto middle = [&](const QString &text) {
            QQuickItem *item = title(text);
            return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        };
        const auto lit = [&] {
            QStringList names;
            for (QQuickItem *item : titles) {
                if (item->property("highlighted").toBool())
                    names.append(item->property("text").toString());
            }
            return names;
        };
        QVERIFY(title(first) && title(second));
        const QPoint onPage(window->width() / 2, window->height() / 2);

        QTest::mouseMove(window, onPage);
        QTest::mouseMove(window, middle(first));
        QTRY_VERIFY(title(first)->property("hovered").toBool());
        QTest::mouseClick(window, Qt::LeftButton, {}, middle(first));
        QTRY_VERIFY(menuOf(first)->property("opened").toBool());
        if (escape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            QTest::mouseClick(window, Qt::LeftButton, {}, middle(first));
        QTRY_VERIFY(!menuOf(first)->property("visible").toBool());

        // On its way to the other title the pointer opens nothing.
        QTest::mouseMove(window, middle(second));
        QTRY_VERIFY(title(second)->property("hovered").toBool());
        QTest::qWait(100);
        QVERIFY(!menuOf(second)->property("visible").toBool());
        QTest::mouseClick(window, Qt::LeftButton, {}, middle(second));
        QTRY_VERIFY(menuOf(second)->property("opened").toBool());
        QTest::qWait(100);
        QVERIFY(menuOf(second)->property("visible").toBool());
        QVERIFY(!menuOf(first)->property("visible").toBool());

        // Closed again, and the pointer off to the page: nothing stays lit.
        if (escape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            QTest::mouseClick(window, Qt::LeftButton, {}, middle(second));
        QTRY_VERIFY(!menuOf(second)->property("visible").toBool());
        QTest::mouseMove(window, onPage);
        QTRY_COMPARE(lit(), QStringList());
        // And the first title opens with one click too.
        QTest::mouseMove(window, middle(first));
        QTRY_VERIFY(title(first)->property("hovered").toBool());
        QTest::mouseClick(window, Qt::LeftButton, {}, middle(first));
        QTRY_VERIFY(menuOf(first)->property("opened").toBool());
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!menuOf(first)->property("visible").toBool());
        QTest::mouseMove(window, onPage);
    }

    void theMenuKeysWorkFromThePreviewWindow()
    {
        Rig rig;
        rig.delegate->didFinishLaunching();
        QTRY_VERIFY(rig.model->isStarted());
        QQuickWindow *window = rig.window();
        QTRY_VERIFY(window->isExposed());
        rig.model->previewWindow()->show();
        QQuickWindow *preview = rig.model->previewWindow()->window();
        QVERIFY(preview);
        QTRY_VERIFY(preview->isExposed());

        preview->requestActivate();
        QTRY_VERIFY(preview->isActive());
        QVERIFY(rig.model->compositor()->showsCards());
        QTest::keyClick(preview, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!rig.model->compositor()->showsCards());
        QTest::keyClick(preview, Qt::Key_Comma, Qt::ControlModifier);
        QTRY_COMPARE(rig.delegate->windowOwner().navigation()->pageText(), QStringLiteral("settings"));

        // Back in the main window, a key runs its command once.
        window->requestActivate();
        QTRY_VERIFY(window->isActive());
        QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(rig.model->compositor()->showsCards());
        QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!rig.model->compositor()->showsCards());
    }

    void aLiveMeetingCanAlwaysBeEnded()
    {
        Rig rig;
        rig.delegate->didFinishLaunching();
        QTRY_VERIFY(rig.model->isStarted());
        rig.signIn();
        QVERIFY(rig.model->account()->isSignedIn());
        rig.model->meetings()->newMeeting();
        QVERIFY(rig.model->meetings()->liveMeeting());

        // Signed out (by hand, as by a refused token) with the meeting still live.
        rig.model->account()->signOut();
        QVERIFY(rig.model->meetings()->liveMeeting());
        // Until setup is done the window shows the onboarding; the live meeting still ends.
        QTRY_VERIFY(shown(rig.item(QStringLiteral("stepPage"))));
        rig.model->meetings()->endMeeting();
        QTRY_VERIFY(!rig.model->meetings()->liveMeeting());
    }

    // The console's Connectors row shows what the connector store says.
    void theConnectorsRowFollowsTheStore()
    {
        Rig rig({}, {{QLatin1String(Preferences::Key::onboardingDone), true}});
        rig.signIn();
        LogCapture log;
        rig.delegate->didFinishLaunching();
        QTRY_VERIFY(rig.model->isStarted());
        QQuickItem *row = nullptr;
        QTRY_VERIFY(shown(row = rig.item(QStringLiteral("connectorsRow"))));
        QQuickItem *view = rig.item(QStringLiteral("mainView"));
        QVERIFY(view);
        QCOMPARE(view->property("connectorStatuses").toStringList(), rig.model->connectorStatuses());
        QCOMPARE(rig.model->connectorStatuses().size(), 4);
        QQuickItem *dot = Rig::itemNamed(row, QStringLiteral("attentionDot"));
        QVERIFY(dot);
        QVERIFY(!dot->isVisible());

        // A token the provider refused for good: the warning dot.
        ConnectorStore &store = *rig.model->connectors();
        store.storeCredential(Credential{QStringLiteral("github-token"), std::nullopt}, QStringLiteral("github"));
        store.credentialRefused(QStringLiteral("github"));
        QTRY_VERIFY(dot->isVisible());
        QCOMPARE(view->property("connectorStatuses").toStringList(), rig.model->connectorStatuses());
        QVERIFY2(!log.qmlComplaint(), qPrintable(log.qmlComplaint().value_or(QString())));
    }

    // No microphone (or no sound server, which looks the same): the live
    // meeting's page says so in the microphone's own words, and only while live.
    void aLiveMeetingWithoutAMicrophoneSaysSo()
    {
        // Set up before, so the window shows the console.
        Rig rig(std::make_unique<FakeAudioHardware>(), {{QString::fromLatin1(Preferences::Key::onboardingDone), true}});
        LogCapture log;
        rig.delegate->didFinishLaunching();
        QTRY_VERIFY(rig.model->isStarted());
        rig.signIn();
        rig.model->meetings()->newMeeting();
        QVERIFY(rig.model->meetings()->liveMeeting());

        QTRY_VERIFY(shown(rig.item(QStringLiteral("meetingDetail"))));
        QTRY_COMPARE(rig.model->mic()->failureText(), QStringLiteral("No microphone found"));
        QPointer<QQuickItem> trouble = rig.item(QStringLiteral("listeningTrouble"));
        QVERIFY(trouble);
        QTRY_VERIFY(shown(trouble));
        QCOMPARE(trouble->property("text").toString(), QStringLiteral("No microphone found"));
        QVERIFY(rig.window()->grabWindow().save(QStringLiteral(KESTRO_TEST_BUILD_DIR) +
                                                QStringLiteral("/no-microphone.png")));

        rig.model->meetings()->endMeeting();
        QTRY_VERIFY(!rig.model->meetings()->liveMeeting());
        QTRY_VERIFY(!shown(rig.item(QStringLiteral("listeningTrouble"))));
        QVERIFY2(!log.qmlComplaint(), qPrintable(log.qmlComplaint().value_or(QString())));
    }

    void anOpenedInviteAsksFirst_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("redeemed");
        QTest::addRow("signed out, used") << false << QStringLiteral("inviteUse") << true;
        QTest::addRow("signed out, cancelled") << false << QStringLiteral("inviteCancel") << false;
        QTest::addRow("signed in, used") << true << QStringLiteral("inviteUse") << true;
        QTest::addRow("signed in, cancelled") << true << QStringLiteral("inviteCancel") << false;
        // Return answers "Use Invite", as a desktop dialog's default button does.
        QTest::addRow("signed out, Return") << false << QStringLiteral("Return") << true;
        QTest::addRow("signed in, Return") << true << QStringLiteral("Return") << true;
    }

    void anOpenedInviteAsksFirst()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, answer);
        QFETCH(bool, redeemed);
        Rig rig;
        rig.delegate->didFinishLaunching();
        QTRY_VERIFY(rig.model->isStarted());
        if (signedIn)
            rig.signIn();
        const int before = rig.server.count(QStringLiteral("/v1/device"));
        QQuickWindow *window = rig.window();
        window->hide();

        LogCapture log;
        rig.delegate->openURLs({QUrl(QStringLiteral("kestro://invite?code=LINK-CODE"))});
        // The link brings the window forward and asks, naming the backend.
        QTRY_VERIFY(rig.model->askingInvite());
        QVERIFY(window->isVisible());
        QQuickItem *text = rig.item(QStringLiteral("invitePromptText"));
        QTRY_VERIFY(shown(text));
        QVERIFY(text->property("text").toString().contains(rig.server.url(QStringLiteral("/")).toString()));
        QCOMPARE(rig.server.count(QStringLiteral("/v1/device")), before);
        // The question and the dimmed window behind it draw without a QML error.
        QVERIFY(!window->grabWindow().isNull());
        QVERIFY2(!log.qmlComplaint(), qPrintable(log.qmlComplaint().value_or(QString())));

        if (answer == QLatin1String("Return")) {
            QTest::qWait(50);
            QTest::keyClick(window, Qt::Key_Return);
        } else {
            rig.click(rig.item(answer));
        }
        QTRY_VERIFY(!rig.model->askingInvite());
        QTRY_VERIFY(!text->isVisible());
        if (redeemed) {
            QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/device")), before + 1);
            QTRY_VERIFY(rig.model->account()->isSignedIn());
            QCOMPARE(
                rig.server.requests(QStringLiteral("/v1/device")).last().json().value(QStringLiteral("inviteCode")).toString(),
                QStringLiteral("LINK-CODE"));
        } else {
            QTest::qWait(50);
            QCOMPARE(rig.server.count(QStringLiteral("/v1/device")), before);
            QCOMPARE(rig.model->account()->isSignedIn(), signedIn);
        }
        QVERIFY(!log.contains(QStringLiteral("LINK-CODE")));
    }

    // The updater's notice answers Return with its "OK".
    void theUpdateNoticeAnswersReturn()
    {
        Rig rig;
        rig.delegate->didFinishLaunching();
        QTRY_VERIFY(rig.model->isStarted());
        QQuickWindow *window = rig.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        emit rig.model->appUpdates()->message(QStringLiteral("Quillo is up to date."));
        QQuickItem *text = rig.item(QStringLiteral("updateNoticeText"));
        QTRY_VERIFY(shown(text));
        QTest::qWait(50);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_VERIFY(!shown(text));
    }

    // The invite question and the updater's notice are made the first time each
    // is asked, then kept; each stands in the middle of the window's content, under
    // the menu bar, and takes Return on its first showing.
    void theQuestionsAreMadeWhenFirstAsked_data()
    {
        QTest::addColumn<QString>("popup");
        QTest::addColumn<QString>("text");
        QTest::addRow("invite") << QStringLiteral("invitePrompt") << QStringLiteral("invitePromptText");
        QTest::addRow("update notice") << QStringLiteral("updateNotice") << QStringLiteral("updateNoticeText");
    }
    void theQuestionsAreMadeWhenFirstAsked()
    {
        QFETCH(QString, popup);
        QFETCH(QString, text);
        Rig rig;
        rig.delegate->didFinishLaunching();
        QTRY_VERIFY(rig.model->isStarted());
        QQuickWindow *window = rig.window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY2(!window->findChild<QObject *>(popup), "made with the window");

        QObject *made = nullptr;
        for (int time = 0; time < 2; ++time) {
            if (popup == QLatin1String("invitePrompt"))
                rig.delegate->openURLs({QUrl(QStringLiteral("kestro://invite?code=LINK-CODE"))});
            else
                emit rig.model->appUpdates()->message(QStringLiteral("Quillo is up to date."));
            QTRY_VERIFY(shown(rig.item(text)));
            QObject *question = window->findChild<QObject *>(popup);
            QVERIFY(question);
            if (!made)
                made = question;
            QCOMPARE(question, made);
            auto *box = question->property("contentItem").value<QQuickItem *>()->parentItem();
            auto *content = window->property("contentItem").value<QQuickItem *>();
            QTRY_COMPARE(box->mapToScene(QPointF(box->width() / 2, box->height() / 2)).toPoint(),
                         content->mapToScene(QPointF(content->width() / 2, content->height() / 2)).toPoint());
            QTest::qWait(50);
            // The second invite is asked as the first one's sign-in lands and the
            // onboarding's next page comes under the question: the question keeps the keyboard.
            QTest::keyClick(window, Qt::Key_Return);
            QTRY_VERIFY(!shown(rig.item(text)));
        }
        QVERIFY(!rig.model->askingInvite());
        if (popup == QLatin1String("invitePrompt")) {
            // ...and the page under it has it once the question has gone.
            QQuickItem *page = rig.item(QStringLiteral("stepPage"));
            QVERIFY(page);
            QTRY_VERIFY(window->activeFocusItem() && page->isAncestorOf(window->activeFocusItem()));
        }
    }

    void linksAreAskedInTurnAndOthersRefused()
    {
        Rig rig;
        rig.delegate->didFinishLaunching();
        QTRY_VERIFY(rig.model->isStarted());
        QQuickWindow *window = rig.window();
        window->hide();

        LogCapture log;
        rig.delegate->openURLs({QUrl(QStringLiteral("kestro://invite?code=FIRST")),
                                QUrl(QStringLiteral("kestro://invite?code=")),
                                QUrl(QStringLiteral("https://example.com/?code=OTHER")),
                                QUrl(QStringLiteral("kestro://invite?code=SECOND"))});
        QTRY_VERIFY(rig.model->askingInvite());
        // Every opened link brings the window forward, a refused one too.
        QVERIFY(window->isVisible());
        QCOMPARE(log.messages(QStringLiteral("app")).filter(QStringLiteral("opened link refused")).size(), 2);
        QVERIFY(log.contains(QStringLiteral("opened link refused: https://example.com is not an invite link")));

        rig.click(rig.item(QStringLiteral("inviteCancel")));
        // The second invite is asked next; using it redeems that one only.
        QTRY_VERIFY(shown(rig.item(QStringLiteral("inviteUse"))));
        QVERIFY(rig.model->askingInvite());
        rig.click(rig.item(QStringLiteral("inviteUse")));
        QTRY_COMPARE(rig.server.count(QStringLiteral("/v1/device")), 1);
        QCOMPARE(
            rig.server.requests(QStringLiteral("/v1/device")).last().json().value(QStringLiteral("inviteCode")).toString(),
            QStringLiteral("SECOND"));
        QVERIFY(!rig.model->askingInvite());
        for (const QString &code : {QStringLiteral("FIRST"), QStringLiteral("OTHER"), QStringLiteral("SECOND")})
            QVERIFY(!log.contains(code));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
