// Signing in and out in the app as main() builds it, with the device token in
// GNOME Keyring on a private bus, so the account reads it a moment after the
// window is made, as on a desktop. The window's onboarding and console, which
// one shows and the layout it takes, follow setup and the account:
// - a sign-out, the setup alert's "Finish Setup" and a summary's "Sign in again"
//   all lead to the invite field, and a code typed there back to the console;
// - a stored token with no onboarding preferences skips setup;
// - the window takes the console's layout whenever the console shows.
// The screen is 1600 × 900 points, where the two layouts differ in size.
#include "app/AppQmlModules.h"
#include "app/AppCommand.h"
#include "app/AppCommands.h"
#include "app/AppDelegate.h"
#include "app/AppModel.h"
#include "app/AppServices.h"
#include "core/Account.h"
#include "core/Keychain.h"
#include "design/Design.h"
#include "pages/console/MainWindow.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/MemorySecretStore.h"
#include "platform/keychain/SystemSecretStore.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/PrivateKeyring.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

const QString doneKey = QString::fromLatin1(Preferences::Key::onboardingDone);
const QString stepKey = QString::fromLatin1(Preferences::Key::onboardingStep);
const QString frameKey = QString::fromLatin1(MainWindow::frameKey);

// Setup finished in an earlier run.
QVariantMap setupDone()
{
    return {{doneKey, true}, {stepKey, QStringLiteral("tools")}};
}

bool shown(QQuickItem *item)
{
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

QQuickItem *itemWith(QQuickItem *item, const std::function<bool(QQuickItem *)> &is)
{
    if (!item->isVisible())
        return nullptr;
    if (is(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = itemWith(child, is))
            return found;
    }
    return nullptr;
}

QQuickItem *itemNamed(QQuickItem *item, const QString &name)
{
    return itemWith(item, [&](QQuickItem *candidate) { return candidate->objectName() == name; });
}

// The backend every run of a test talks to, and the folder the runs share.
struct Machine
{
    QTemporaryDir data;
    FakeHttpServer server;
    DevBackend backend{server};

    Machine() { server.listen(); }
    // The next test's backend may get the same port, and with it this token.
    ~Machine() { forgetToken(); }

    QString apiBase() const { return server.url(QStringLiteral("/")).toString(); }
    QString tokenAccount() const { return Account::keychainAccount(QUrl(apiBase())); }

    // A token the backend issued, in the keyring, as an earlier run leaves it.
    void storeToken()
    {
        SystemSecretStore secrets;
        storeToken(secrets);
    }

    void storeToken(SecretStore &secrets)
    {
        auto prefs = Preferences::inMemory({{QStringLiteral("apiBase"), apiBase()}});
        Keychain keychain(secrets);
        QNetworkAccessManager network;
        Account account(*prefs, keychain, network);
        QVERIFY(TestSupport::waitUntil([&] { return account.state() != Account::State::SigningIn; }));
        TestSupport::waitFor(account.redeem(QStringLiteral("EARLIER-RUN")));
        QVERIFY(account.isSignedIn());
    }

    void forgetToken()
    {
        SystemSecretStore secrets;
        TestSupport::waitFor(Keychain(secrets).remove(tokenAccount()));
    }
};

// One run of the app on the machine: its preferences as given, its secrets in
// the keyring.
struct Run
{
    AppServices services;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppDelegate> delegate;

    // The secrets in the keyring, unless another store is given.
    Run(Machine &machine, QVariantMap preferences, std::unique_ptr<SecretStore> secrets = {})
        : services(AppServices::inMemory(machine.data.path()))
    {
        preferences.insert(QStringLiteral("apiBase"), machine.apiBase());
        services.prefs = Preferences::inMemory(preferences);
        services.keychain.reset();
        services.secrets = secrets ? std::move(secrets) : std::make_unique<SystemSecretStore>();
        services.keychain = std::make_unique<Keychain>(*services.secrets);
        model = std::make_unique<AppModel>(services);
        delegate = std::make_unique<AppDelegate>(*model);
    }

    ~Run()
    {
        delegate.reset();
        model.reset();
    }

    void launch() const
    {
        delegate->didFinishLaunching();
        QVERIFY(window());
        QTRY_VERIFY(window()->isExposed());
    }

    QQuickWindow *window() const { return delegate->mainWindow(); }
    MainWindow &owner() const { return delegate->windowOwner(); }
    Preferences &prefs() const { return *services.prefs; }
    Account &account() const { return *model->account(); }

    // The visible item of that name, through the visual tree: what a Loader shows
    // has no QObject parent.
    QQuickItem *item(const QString &name) const
    {
        return window() ? itemNamed(window()->contentItem(), name) : nullptr;
    }
    bool showsConsole() const { return shown(item(QStringLiteral("sidebar"))) && !item(QStringLiteral("stepPage")); }
    bool showsInviteField() const
    {
        return shown(item(QStringLiteral("stepPage"))) && shown(item(QStringLiteral("codeField")));
    }

    // A shown item whose text is that, popups included (they live above the content).
    QQuickItem *itemWithText(const QString &text) const
    {
        if (!window())
            return nullptr;
        QQuickItem *root = window()->contentItem()->parentItem() ? window()->contentItem()->parentItem()
                                                                 : window()->contentItem();
        return itemWith(root, [&](QQuickItem *item) { return item->property("text").toString() == text; });
    }
    // The sidebar's row of a meeting of that name.
    QQuickItem *row(const QString &name) const
    {
        QQuickItem *sidebar = item(QStringLiteral("sidebar"));
        return sidebar ? itemWith(sidebar,
                                  [&](QQuickItem *item) {
                                      return item->objectName() == QLatin1String("rowName") &&
                                             item->property("text").toString() == name;
                                  })
                       : nullptr;
    }

    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton) const
    {
        QVERIFY(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window(), button, {}, centre.toPoint());
    }

    void activate() const
    {
        window()->requestActivate();
        QTRY_VERIFY(window()->isActive());
    }

    // The presenter types an invite code into the welcome page and presses Return.
    void typeInviteCode(const QString &code) const
    {
        QQuickItem *field = item(QStringLiteral("codeField"));
        QVERIFY(shown(field));
        activate();
        click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        for (const QChar c : code)
            QTest::keyClick(window(), c.toLatin1());
        QTest::keyClick(window(), Qt::Key_Return);
    }
};

QRect screenArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The console's frame with nothing saved: centred, 72 points inside the screen.
QRect defaultConsoleFrame()
{
    QRectF frame(QPointF(), MainWindow::defaultFrameSize(screenArea()));
    frame.moveCenter(QRectF(screenArea()).center());
    return frame.toRect();
}

// The platform may nudge a placed window by its frame.
bool near(QPoint a, QPoint b)
{
    return (a - b).manhattanLength() <= 4;
}

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT

    PrivateKeyring m_keyring;

private slots:
    void initTestCase()
    {
        QVERIFY(Design::loadFonts());
        if (const QString why = m_keyring.start(); !why.isEmpty()) {
            if (why.contains(QLatin1String("needed")))
                QSKIP(qPrintable(why));
            QFAIL(qPrintable(why));
        }
        QCOMPARE(screenArea().size(), QSize(1600, 900));
    }

    void cleanupTestCase() { m_keyring.stop(); }

    void aSignedOutPresenterGetsTheInviteField_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addRow("Sign Out") << QStringLiteral("sign out");
        QTest::addRow("Finish Setup") << QStringLiteral("finish setup");
        QTest::addRow("Sign in again") << QStringLiteral("sign in again");
    }

    // Setup was finished in an earlier run. Whichever way the presenter finds
    // that Quillo is signed out, it leads to the welcome page's invite field,
    // and a code typed there leads back to the console.
    void aSignedOutPresenterGetsTheInviteField()
    {
        QFETCH(QString, way);
        Machine machine;
        LogCapture log;

        if (way != QLatin1String("finish setup"))
            machine.storeToken();
        if (way == QLatin1String("sign in again")) {
            // The earlier run quit during a meeting that has a state to wrap up;
            // its token is gone since.
            Run earlier(machine, setupDone());
            QTRY_VERIFY(earlier.account().isSignedIn());
            earlier.model->start();
            QTRY_VERIFY(earlier.model->mayGoLive());
            earlier.model->meetings()->newMeeting();
            const auto live = earlier.model->meetings()->liveID();
            QVERIFY(live);
            earlier.model->meetings()->applyState(QJsonObject{{QStringLiteral("items"), QJsonArray{}}}, *live);
        }
        if (way == QLatin1String("sign in again"))
            machine.forgetToken();

        Run run(machine, setupDone());
        run.launch();
        QTRY_VERIFY(run.account().state() != Account::State::SigningIn);
        QTRY_VERIFY(run.showsConsole());

        if (way == QLatin1String("sign out")) {
            QVERIFY(run.account().isSignedIn());
            run.delegate->commands().command(QStringLiteral("signOut"))->trigger();
        } else if (way == QLatin1String("finish setup")) {
            // Starting signed out shows the console; a new meeting is refused.
            QCOMPARE(run.account().state(), Account::State::SignedOut);
            run.activate();
            QTest::keyClick(run.window(), Qt::Key_N, Qt::ControlModifier);
            QTRY_VERIFY(shown(run.item(QStringLiteral("setupAlertText"))));
            QCOMPARE(run.item(QStringLiteral("setupAlertText"))->property("text").toString(),
                     QStringLiteral("Sign in with your invite code, then start the meeting again."));
            QVERIFY(!run.model->meetings()->liveID());
            run.click(run.item(QStringLiteral("setupAlertFinish")));
        } else {
            // The meeting of the earlier run is still live; ending it while signed
            // out fails its wrap-up for the sign-in.
            QCOMPARE(run.account().state(), Account::State::SignedOut);
            QTRY_VERIFY(shown(run.item(QStringLiteral("endMeeting"))));
            run.click(run.item(QStringLiteral("endMeeting")));
            QTRY_VERIFY(shown(run.item(QStringLiteral("retry"))));
            QCOMPARE(run.item(QStringLiteral("retry"))->property("text").toString(), QStringLiteral("Sign in again"));
            run.click(run.item(QStringLiteral("retry")));
        }

        QTRY_VERIFY(run.showsInviteField());
        QVERIFY(!run.model->onboarding()->done());
        run.typeInviteCode(QStringLiteral("KST-2468-QX"));
        QTRY_VERIFY(run.account().isSignedIn());
        QCOMPARE(
            machine.server.requests(QStringLiteral("/v1/device")).last().json().value(QStringLiteral("inviteCode")).toString(),
            QStringLiteral("KST-2468-QX"));
        // Nothing else is missing: straight back to the console.
        QTRY_VERIFY(run.showsConsole());
        QVERIFY(run.model->onboarding()->done());
        QCOMPARE(run.owner().onboarding(), std::optional(false));
        QVERIFY2(!log.qmlComplaint(), qPrintable(log.qmlComplaint().value_or(QString())));
        QVERIFY(!log.contains(QStringLiteral("KST-2468-QX")));
    }

    // A presenter whose token is in the keyring but whose onboarding preferences
    // are gone (a new computer account, say) is not taken through setup again.
    void aStoredTokenSkipsSetup()
    {
        Machine machine;
        machine.storeToken();
        Run run(machine, {});
        // The keyring answers after the window is made.
        QCOMPARE(run.account().state(), Account::State::SigningIn);
        run.launch();
        QTRY_VERIFY(run.account().isSignedIn());
        QTRY_VERIFY(run.showsConsole());
        QVERIFY(run.model->onboarding()->done());
        QCOMPARE(run.prefs().boolean(doneKey), std::optional(true));
        // The step is not written.
        QVERIFY(!run.prefs().contains(stepKey));
        QCOMPARE(run.owner().onboarding(), std::optional(false));
        QCOMPARE(run.window()->size(), defaultConsoleFrame().size());
    }

    void aStartBeforeTheTokenIsReadWaitsForIt_data()
    {
        QTest::addColumn<QStringList>("asks");
        QTest::addRow("Start a meeting") << QStringList{"click"};
        QTest::addRow("Ctrl+N") << QStringList{"key"};
        QTest::addRow("Start a meeting three times") << QStringList{"click", "click", "click"};
        QTest::addRow("Ctrl+N three times") << QStringList{"key", "key", "key"};
        QTest::addRow("the button, Ctrl+N, the sidebar's button") << QStringList{"click", "key", "sidebar"};
        QTest::addRow("Continue on Camera") << QStringList{"continue"};
        QTest::addRow("Continue on Camera twice") << QStringList{"continue", "continue"};
    }

    // The secret store answers late: the console shows before the token is read
    // back. A meeting asked for then, as the window shows, waits for the answer
    // and goes live, with no setup alert and no refusal; asked for again and
    // again meanwhile, it is still one meeting.
    void aStartBeforeTheTokenIsReadWaitsForIt()
    {
        QFETCH(QStringList, asks);
        const bool continues = asks.contains(QLatin1String("continue"));
        Machine machine;
        std::optional<QUuid> earlier;
        if (continues) {
            // A meeting of an earlier run, ended there.
            auto store = std::make_unique<MemorySecretStore>();
            machine.storeToken(*store);
            Run before(machine, setupDone(), std::move(store));
            QTRY_VERIFY(before.account().isSignedIn());
            before.model->start();
            QTRY_VERIFY(before.model->mayGoLive());
            before.model->meetings()->newMeeting();
            earlier = before.model->meetings()->liveID();
            QVERIFY(earlier);
            before.model->meetings()->endMeeting();
            QTRY_VERIFY(!before.model->meetings()->liveID());
            QTRY_VERIFY(before.model->meetings()->wrapping().isEmpty());
            QVERIFY(!before.model->meetings()->flushNow());
        }
        LogCapture log;
        const auto said = [&log](const QString &start) {
            const QStringList lines = log.messages(QStringLiteral("meeting"));
            return int(
                std::count_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(start); }));
        };
        auto slow = std::make_unique<MemorySecretStore>();
        MemorySecretStore &keyring = *slow;
        machine.storeToken(keyring);
        keyring.hold(MemorySecretStore::Call::Read);
        Run run(machine, setupDone(), std::move(slow));
        run.launch();
        run.activate();
        QTRY_VERIFY(run.model->isStarted());
        QTRY_VERIFY(shown(run.item(continues ? QStringLiteral("sidebar") : QStringLiteral("startMeeting"))));
        QCOMPARE(run.account().state(), Account::State::SigningIn);
        const int meetingsBefore = continues ? 1 : 0;

        for (const QString &ask : asks) {
            if (ask == QLatin1String("click")) {
                run.click(run.item(QStringLiteral("startMeeting")));
            } else if (ask == QLatin1String("sidebar")) {
                run.click(run.item(QStringLiteral("newMeetingButton")));
            } else if (ask == QLatin1String("key")) {
                QTest::keyClick(run.window(), Qt::Key_N, Qt::ControlModifier);
            } else {
                QQuickItem *row = nullptr;
                QTRY_VERIFY((row = run.row(run.model->meetings()->meeting(*earlier)->name)));
                run.click(row, Qt::RightButton);
                QQuickItem *item = nullptr;
                QTRY_VERIFY((item = run.itemWithText(QStringLiteral("Continue on Camera"))));
                run.click(item);
                QTRY_VERIFY(!run.itemWithText(QStringLiteral("Continue on Camera")));
            }
            QVERIFY2(!log.contains(QStringLiteral("refused")),
                     qPrintable(log.messages(QStringLiteral("meeting")).join('\n')));
        }
        QVERIFY(!run.model->meetings()->liveID());
        QVERIFY(!shown(run.item(QStringLiteral("setupAlert"))));

        keyring.release();
        QTRY_VERIFY(run.model->meetings()->liveID());
        QVERIFY(run.account().isSignedIn());
        // Every start that waited has run by now; a second one may still be taking
        // the first meeting off camera.
        QTRY_VERIFY(!run.model->meetings()->isSwitching());
        if (continues)
            QCOMPARE(run.model->meetings()->liveID(), earlier);
        QCOMPARE(run.model->meetings()->meetingCount(), meetingsBefore + (continues ? 0 : 1));
        QCOMPARE(said(QStringLiteral("meeting started")), continues ? 0 : 1);
        QCOMPARE(said(QStringLiteral("meeting continued")), continues ? 1 : 0);
        QVERIFY(!shown(run.item(QStringLiteral("setupAlert"))));
        QVERIFY(!log.contains(QStringLiteral("refused")));
    }

    void theConsoleTakesItsLayout_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("then");
        QTest::addRow("restart, signed in, a saved frame") << true << QStringLiteral("120 60 1300 800") << QString();
        QTest::addRow("restart, signed out, a saved frame") << false << QStringLiteral("120 60 1300 800") << QString();
        QTest::addRow("restart, signed in, nothing saved") << true << QString() << QString();
        QTest::addRow("signed in from a link") << false << QString() << QStringLiteral("link");
        QTest::addRow("signed in from a link, a saved frame")
            << false << QStringLiteral("120 60 1300 800") << QStringLiteral("link");
    }

    // Whenever setup is done the window shows the console in the console's
    // layout: the saved frame, else the default one; never the onboarding's
    // fixed size, whether or not the account has answered yet.
    void theConsoleTakesItsLayout()
    {
        QFETCH(bool, token);
        QFETCH(QString, saved);
        QFETCH(QString, then);
        Machine machine;
        if (token)
            machine.storeToken();
        QVariantMap preferences = setupDone();
        if (!saved.isEmpty())
            preferences.insert(frameKey, saved);
        Run run(machine, preferences);
        QCOMPARE(run.account().state(), Account::State::SigningIn);
        run.launch();
        const QRect expected = saved.isEmpty() ? defaultConsoleFrame() : *MainWindow::frameFromString(saved);
        QCOMPARE(run.owner().onboarding(), std::optional(false));
        QCOMPARE(run.window()->size(), expected.size());
        QVERIFY(near(run.window()->position(), expected.topLeft()));
        QTRY_VERIFY(run.account().state() != Account::State::SigningIn);
        QTRY_VERIFY(run.showsConsole());

        if (then == QLatin1String("link")) {
            run.delegate->openURLs({QUrl(QStringLiteral("kestro://invite?code=LINK-CODE"))});
            QTRY_VERIFY(shown(run.item(QStringLiteral("inviteUse"))));
            run.click(run.item(QStringLiteral("inviteUse")));
            QTRY_VERIFY(run.account().isSignedIn());
            QTRY_VERIFY(run.showsConsole());
        }
        QCOMPARE(run.owner().onboarding(), std::optional(false));
        QCOMPARE(run.window()->size(), expected.size());
        QVERIFY(near(run.window()->position(), expected.topLeft()));
        QVERIFY(run.window()->maximumSize().width() > expected.width());
    }
};

int main(int argc, char **argv)
{
    // A screen as large as a laptop's, so the console's layout and the
    // onboarding's differ in size.
    const QString screens = QDir::home().filePath(QStringLiteral("signin-screens.json"));
    QFile file(screens);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 2;
    file.write(R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": true,
                   "screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1600, "height": 900,
                                "logicalDpi": 96, "logicalBase": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.toUtf8());
    QApplication app(argc, argv);
    TestSignIn test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signin.moc"
