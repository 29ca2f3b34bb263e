// The onboarding view offscreen on the root object with in-memory services:
// each page renders without a QML warning, the pages' buttons move the steps,
// the try page holds the "onboarding" preview, and both last buttons finish.
#include "SetupAppRig.h"

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "camera/Compositor.h"
#include "connectors/ConnectorStore.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "platform/keychain/MemorySecretStore.h"
#include "setup/SetupServices.h"
#include "tools/ToolServer.h"
#include "design/Design.h"
#include "design/Tokens.h"
#include "platform/base/Preferences.h"
#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TabWalk.h"
#include "support/TestSupport.h"
#include "support/TextLines.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QScopeGuard>
#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QTest>

#include <QCoroTimer>

// Runs the onboarding view in a window against a model built on in-memory services and a local
// HTTP server. init() builds the rig, the engine, the window and the view; a test then moves the
// model with go(), waits for the page to load and acts on its items by object name. Tests of the
// tools page first make a ToolsRig and hand it over with provideTools(), because the page gets its
// connectors through SetupServices. Sign-ins hang in WaitingFlows until the test cancels, refuses
// or answers them, which lets each state in between be looked at. Pictures of the pages are saved,
// not compared.
Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CorePlugin)
Q_IMPORT_QML_PLUGIN(Kestro_CameraPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_SetupPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_ConnectorsPlugin)

namespace {

using State = ExtensionInstaller::State;

// The sign-ins wait until they are canceled, or refused (the browser's) or
// answered once the test gives a refusal or an answer; GitHub's kind is set up
// only when the test says so, and its sign-in shows a code at its page first.
class WaitingFlows final : public QObject, public SignInFlows
{
    Q_OBJECT

public:
    // Set before the tools page is opened, so that its rows are built with GitHub available.
    bool gitHub = false;
    // Stays set once given, so a later browser sign-in is refused without waiting. The device
    // sign-in doesn't read it.
    std::optional<QString> refusal;
    // Ends a waiting sign-in of either kind at its next look, at most about 5 ms later.
    std::optional<Credential> answer;
    QUrl page{QStringLiteral("https://github.com/login/device")};

    bool isSetUp(ConnectorAuth auth) const override { return auth != ConnectorAuth::GitHub || gitHub; }
    // With no co_await or co_return in it this is a plain function, so the error is thrown at the
    // call and not when the task is awaited.
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential) override { throw MCPError::unauthorized(); }
    // Looks every 5 ms whether the test has decided. The cancel is held by value, so it lives as
    // long as the suspended coroutine does.
    QCoro::Task<Credential> signIn(ConnectorAuth, std::optional<QString>, std::shared_ptr<SignInCancel> cancel) override
    {
        while (!cancel->isCanceled() && !refusal && !answer)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // Cancel is looked at before the refusal, so a sign-in that has both ends as canceled and
        // shows no reason.
        if (cancel->isCanceled())
            throw OAuthError::canceled();
        if (refusal)
            throw OAuthError::refused(*refusal);
        // The loop ends with a cancel, a refusal or an answer; the first two have thrown by now,
        // so there is an answer to read.
        co_return *answer;
    }
    // Shows the code before the first suspension, so the borrowed callback isn't used after the
    // caller may have let it go. A refusal is ignored here, which lets a test have Slack fail
    // while GitHub goes on showing its code.
    QCoro::Task<Credential> signInWithDeviceCode(const ShowCode &showCode, std::shared_ptr<SignInCancel> cancel) override
    {
        showCode(QStringLiteral("WDJB-MJHT"), page);
        while (!cancel->isCanceled() && !answer)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (cancel->isCanceled())
            throw OAuthError::canceled();
        co_return *answer;
    }
};

// Stands in for a connector's server, so that a connector that comes on has a tool to list without
// any network.
class OneTool final : public ToolServer
{
public:
    QCoro::Task<QList<MCPTool>> listTools() override
    {
        co_return QList<MCPTool>{MCPTool{QStringLiteral("search"), QStringLiteral("Searches"), "{}", true}};
    }
    QCoro::Task<MCPToolResult> callTool(QString, QByteArray, Http::Abort) override { co_return MCPToolResult{}; }
};

// The catalog's connectors with Slack on (or off); GitHub's kind isn't set up
// in this build unless the flows say so.
struct ToolsRig
{
    // The store is handed the members above it and is declared last, so it is destroyed first,
    // before anything it uses.
    QTemporaryDir folder;
    MemorySecretStore secrets;
    Keychain keychain{secrets};
    WaitingFlows flows;
    ManualClock clock;
    QNetworkAccessManager network;
    std::unique_ptr<ConnectorStore> store;

    explicit ToolsRig(bool slackOn = true)
    {
        // Slack's token has to be in the secrets before the store is made, because the store
        // restores its connectors from them.
        if (slackOn)
            secrets.writeNow(Keychain::service(), QStringLiteral("connector:slack"),
                             Credential{QStringLiteral("token")}.encode());
        // The factory answers with a OneTool for any server, so nothing is connected to.
        store = std::make_unique<ConnectorStore>(
            keychain, flows, network, clock, folder.path(),
            [](const ServerSpec &, const std::optional<QString> &) { return std::make_shared<OneTool>(); });
        // Restoring runs on the event loop. Waiting for it, and then for Slack's tools, gives the
        // test a store that no longer changes by itself.
        TestSupport::waitUntil([&] { return store->isRestored(); });
        TestSupport::waitFor(store->loadTools(QStringLiteral("slack")));
    }
};

} // namespace

// The members are rebuilt for each test by init() and taken down by cleanup(); m_tools is filled
// only by the tests that need connectors.
class TestOnboardingView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(Design::loadFonts());
        // Each test closes its window at the end, and by default Qt would take the last one
        // closing as a reason to quit.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    // Builds the view in two halves: beginCreate() makes the object, then it gets its model and
    // its parent, and completeCreate() runs the rest. Creating it in one go would evaluate the
    // bindings without a model, and the warnings from that would fail the test.
    void init()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        m_rig = std::make_unique<Rig>();
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_window = std::make_unique<QQuickWindow>();
        m_window->resize(1000, 760);
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport Kestro.Setup\nOnboardingView { anchors.fill: parent }", QUrl());
        m_view = qobject_cast<QQuickItem *>(component.beginCreate(m_engine->rootContext()));
        QVERIFY2(m_view, qPrintable(component.errorString()));
        m_view->setProperty("model", QVariant::fromValue<QObject *>(m_rig->model.get()));
        m_view->setProperty("onboarding", QVariant::fromValue<QObject *>(m_rig->model->onboarding()));
        // Sets the visual parent only, which `anchors.fill: parent` needs. It doesn't make the
        // window own the view.
        m_view->setParentItem(m_window->contentItem());
        component.completeCreate();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // The view goes first, while the model its bindings read, its window and its engine still
    // exist.
    void cleanup()
    {
        delete m_view;
        m_window.reset();
        m_engine.reset();
        m_rig.reset();
        // The provider handed over by provideTools() points into m_tools, so it is replaced before
        // m_tools is destroyed.
        SetupServices::provide({});
        m_tools.reset();
    }

    void pagesRender_data()
    {
        QTest::addColumn<Onboarding::Step>("step");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addRow("welcome") << Onboarding::Step::welcome << "onboarding-welcome.png"
                                 << "Welcome to Quillo";
        QTest::addRow("permissions") << Onboarding::Step::permissions << "onboarding-permissions.png"
                                     << "Allow access";
        QTest::addRow("try") << Onboarding::Step::tryIt << "onboarding-try.png"
                             << "Try it";
        QTest::addRow("tools") << Onboarding::Step::tools << "onboarding-tools.png"
                               << "Connect your tools";
    }

    void pagesRender()
    {
        QFETCH(Onboarding::Step, step);
        QFETCH(QString, file);
        m_rig->model->onboarding()->go(step);
        QFETCH(QString, title);
        // The page is loaded after the step changes, so its title is polled for.
        QTRY_COMPARE(pageTitle(), title);
        render(file);
    }

    void movePageRenders()
    {
        // An app outside the applications folder is sent to the move page.
        m_rig->model->onboarding()->go(Onboarding::Step::move);
        QTRY_VERIFY(m_view->findChild<QQuickItem *>(QStringLiteral("showInFiles")));
        // The progress capsules have no place for move, which is why they are hidden on this page.
        auto *capsules = m_view->findChild<QQuickItem *>(QStringLiteral("capsules"));
        QVERIFY(capsules && !capsules->isVisible());
        render(QStringLiteral("onboarding-move.png"));
    }

    // Return is each page's forward button, when it is enabled, wherever the focus is.
    void returnGoesForward_data()
    {
        QTest::addColumn<Onboarding::Step>("step");
        QTest::addColumn<bool>("cameraOn");
        QTest::addColumn<Onboarding::Step>("after");
        QTest::addColumn<bool>("finished");
        QTest::addRow("welcome, signed in") << Onboarding::Step::welcome << true << Onboarding::Step::permissions << false;
        QTest::addRow("permissions, complete") << Onboarding::Step::permissions << true << Onboarding::Step::tryIt << false;
        // The forward button is disabled while the camera isn't on, so Return has to leave the
        // step as it is.
        QTest::addRow("permissions, camera not on")
            << Onboarding::Step::permissions << false << Onboarding::Step::permissions << false;
        QTest::addRow("try") << Onboarding::Step::tryIt << true << Onboarding::Step::tools << false;
        // On the last page Return finishes instead of moving on, so the step stays at tools.
        QTest::addRow("tools") << Onboarding::Step::tools << true << Onboarding::Step::tools << true;
    }
    void returnGoesForward()
    {
        QFETCH(Onboarding::Step, step);
        QFETCH(bool, cameraOn);
        QFETCH(Onboarding::Step, after);
        QFETCH(bool, finished);
        Onboarding *onboarding = m_rig->model->onboarding();
        // Signing in while welcome is showing moves on by itself, so it is done from another page
        // and the row's step is chosen afterwards.
        onboarding->go(Onboarding::Step::tools);
        m_rig->signIn();
        m_rig->installer().refresh();
        // The one entry makes the installer report installed; an empty answer leaves the camera
        // off. The check below makes sure the row really set up what it names.
        m_rig->answer(cameraOn ? QList<SystemExtensionProperties>{{QStringLiteral("8"), true, false, false}}
                               : QList<SystemExtensionProperties>{});
        QCOMPARE(m_rig->installer().state() == State::installed, cameraOn);
        onboarding->go(step);
        // The key must not be sent before the new page is there, or the page being left would take
        // it.
        QTRY_VERIFY(page() && named(page(), QStringLiteral("pageTitle")));
        // No click first: the page is ready for Return as it comes.
        QTest::qWait(50);
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QCOMPARE(onboarding->done(), finished);
        // Once finished, done() tells the outcome and the step is not compared.
        if (!finished)
            QCOMPARE(onboarding->step(), after);
    }

    // The camera's row says which command the administrator runs: the load
    // while no device carries the camera, the reload when it was left unusable.
    void extensionRowNamesTheModuleCommand()
    {
        m_rig->model->onboarding()->go(Onboarding::Step::permissions);
        QTRY_COMPARE(pageTitle(), QStringLiteral("Allow access"));
        // Both halves give the installer the same answer and differ only in this flag, so the
        // change of wording can come from nothing else.
        m_rig->moduleStuck = true;
        m_rig->installer().refresh();
        m_rig->answer({{QStringLiteral("8"), false, true, false}});
        QCOMPARE(m_rig->installer().state(), State::needsApproval);
        QQuickItem *row = named(page(), QStringLiteral("extensionRow"));
        QVERIFY(row);
        QTRY_COMPARE(row->property("detail").toString(),
                     QStringLiteral("Call apps can't see Quillo until an administrator reloads the camera module "
                                    "with: sudo modprobe -r v4l2loopback && sudo modprobe v4l2loopback "
                                    "card_label=Quillo exclusive_caps=1"));

        // The answer is sent again because the row's text follows the installer, which has to look
        // at the module anew.
        m_rig->moduleStuck = false;
        m_rig->answer({{QStringLiteral("8"), false, true, false}});
        QTRY_COMPARE(row->property("detail").toString(),
                     QStringLiteral("Call apps will see Quillo once an administrator loads the camera module with: "
                                    "sudo modprobe v4l2loopback card_label=Quillo exclusive_caps=1"));
    }

    // Return in the invite code's field submits once.
    void returnInTheCodeFieldRedeemsOnce()
    {
        m_rig->model->onboarding()->go(Onboarding::Step::welcome);
        QTRY_VERIFY(m_view->findChild<QQuickItem *>(QStringLiteral("codeField")));
        // Requests made before the code is typed are counted too, so the check is on the
        // difference.
        const int before = m_rig->server.count(QStringLiteral("/v1/device"));
        typeCode(QStringLiteral("KST-1234-AB"));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_COMPARE(m_rig->model->onboarding()->step(), Onboarding::Step::permissions);
        // Return could be taken both by the field and by the page's forward button. The wait gives
        // a second request time to arrive before counting.
        QTest::qWait(50);
        QCOMPARE(m_rig->server.count(QStringLiteral("/v1/device")), before + 1);
    }

    // The move page shows the app's icon and the applications folder's icon from the
    // desktop's icon theme, and the welcome page's brand row the app's icon.
    void iconsComeFromTheIconTheme_data()
    {
        QTest::addColumn<bool>("themed");
        QTest::addRow("the theme has them") << true;
        QTest::addRow("a theme without them") << false;
    }
    void iconsComeFromTheIconTheme()
    {
        QFETCH(bool, themed);
        // Declared before the scope guard below, so the old theme is back before this folder is
        // deleted.
        QTemporaryDir themes;
        const QString theme = QStringLiteral("QuilloTest");
        QDir root(themes.filePath(theme));
        QVERIFY(root.mkpath(QStringLiteral("places/48")) && root.mkpath(QStringLiteral("apps/48")));
        QFile index(root.filePath(QStringLiteral("index.theme")));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // An icon theme is only searched in the directories its index.theme lists, so both are
        // declared with their size.
        index.write("[Icon Theme]\nName=QuilloTest\nDirectories=places/48,apps/48\n\n"
                    "[places/48]\nSize=48\nContext=Places\nType=Fixed\n\n"
                    "[apps/48]\nSize=48\nContext=Applications\nType=Fixed\n");
        index.close();
        if (themed) {
            // Plain red, so that a single pixel of the window tells whether this very picture was
            // drawn.
            QImage folder(48, 48, QImage::Format_ARGB32);
            folder.fill(Qt::red);
            QVERIFY(folder.save(root.filePath(QStringLiteral("places/48/folder.png"))));
            QImage app(48, 48, QImage::Format_ARGB32);
            app.fill(Qt::green);
            QVERIFY(app.save(root.filePath(QStringLiteral("apps/48/ai.brightloom.kestro.png"))));
        }
        // The icon theme belongs to the whole process. The guard puts it back even when a failing
        // check returns early, so the tests after this one aren't affected.
        const QStringList paths = QIcon::themeSearchPaths();
        const QString name = QIcon::themeName();
        QIcon::setThemeSearchPaths({themes.path()});
        QIcon::setThemeName(theme);
        const auto restore = qScopeGuard([&] {
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(name);
        });

        m_rig->model->onboarding()->go(Onboarding::Step::move);
        QTRY_VERIFY(shown(QStringLiteral("applicationsIcon")));
        QQuickItem *folder = shown(QStringLiteral("applicationsIcon"));
        QQuickItem *app = shown(QStringLiteral("moveAppIcon"));
        QVERIFY(app);
        QCOMPARE(folder->property("shownName").toString(), themed ? QStringLiteral("folder") : QString());
        QCOMPARE(folder->property("found").toBool(), themed);
        QCOMPARE(app->property("shownName").toString(), themed ? QStringLiteral("ai.brightloom.kestro") : QString());
        // Without the app's icon in the theme, the logo mark the app carries stands in.
        QVERIFY(app->property("found").toBool());
        if (themed) {
            // Gives the picture time to be loaded and drawn before the window is grabbed.
            QTest::qWait(50);
            const QImage picture = m_window->grabWindow();
            const QPointF centre = folder->mapToScene(QPointF(folder->width() / 2, folder->height() / 2));
            // The middle of the folder's item is where the red icon must show.
            QCOMPARE(picture.pixelColor(centre.toPoint()), QColor(Qt::red));
            render(QStringLiteral("onboarding-move-themed.png"));
        }

        m_rig->model->onboarding()->go(Onboarding::Step::welcome);
        QTRY_VERIFY(shown(QStringLiteral("brandIcon")));
        QCOMPARE(shown(QStringLiteral("brandIcon"))->property("shownName").toString(),
                 themed ? QStringLiteral("ai.brightloom.kestro") : QString());
    }

    void redeemingThenSignedInAdvancesOnce_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::addRow("a code typed on the page") << true;
        QTest::addRow("an opened invite link") << false;
    }

    // The account becoming signed in is what advances the page, whichever way the code came in. It
    // must do so once: a second advance would skip the permissions page.
    void redeemingThenSignedInAdvancesOnce()
    {
        QFETCH(bool, typed);
        Onboarding *onboarding = m_rig->model->onboarding();
        onboarding->go(Onboarding::Step::welcome);
        QTRY_VERIFY(m_view->findChild<QQuickItem *>(QStringLiteral("codeField")));
        // Made after go(), so that only the advance itself is counted.
        QSignalSpy steps(onboarding, &Onboarding::stepChanged);
        if (typed) {
            // The blanks around the code stay in the field and must not keep it from being
            // redeemed.
            typeCode(QStringLiteral("  KST-1234-AB "));
            click(QStringLiteral("forward"));
        } else {
            m_rig->model->account()->redeem(QStringLiteral("KST-1234-AB"));
        }
        QTRY_COMPARE(m_rig->model->account()->state(), Account::State::SignedIn);
        QTRY_COMPARE(onboarding->step(), Onboarding::Step::permissions);
        // Lets anything still queued run, so that a second advance would be seen in the count.
        QCoreApplication::processEvents();
        QCOMPARE(steps.size(), 1);
        QCOMPARE(onboarding->step(), Onboarding::Step::permissions);
    }

    void signedInWelcomeWaitsForContinue()
    {
        Onboarding *onboarding = m_rig->model->onboarding();
        // Signed in away from welcome, so that the page is opened with the account already there.
        // Then there is no sign-in to react to, and the page has to wait for its button.
        onboarding->go(Onboarding::Step::tools);
        m_rig->signIn();
        onboarding->go(Onboarding::Step::welcome);
        QTRY_VERIFY(shown(QStringLiteral("signedInRow")));
        QCoreApplication::processEvents();
        QCOMPARE(onboarding->step(), Onboarding::Step::welcome);
        click(page(), QStringLiteral("forward"));
        QCOMPARE(onboarding->step(), Onboarding::Step::permissions);
    }

    void refusedCodeStaysWithItsMessage()
    {
        // Queued before the code is sent, so that the request for the device gets this refusal
        // instead of the usual answer.
        m_rig->server.enqueue(
            "POST", QStringLiteral("/v1/device"),
            HttpResponse::json(403, {{QStringLiteral("error"), QStringLiteral("That invite code was already used.")}}));
        m_rig->model->onboarding()->go(Onboarding::Step::welcome);
        QTRY_VERIFY(m_view->findChild<QQuickItem *>(QStringLiteral("codeField")));
        typeCode(QStringLiteral("KST-USED-01"));
        click(QStringLiteral("forward"));
        QTRY_COMPARE(m_rig->model->account()->state(), Account::State::Failed);
        auto *field = m_view->findChild<QQuickItem *>(QStringLiteral("codeField"));
        // The code stays in the field so the person can correct it, and the hint shows the
        // server's own words.
        QCOMPARE(field->property("text").toString(), QStringLiteral("KST-USED-01"));
        auto *hint = m_view->findChild<QQuickItem *>(QStringLiteral("hint"));
        QCOMPARE(hint->property("text").toString(), QStringLiteral("That invite code was already used."));
        const QColor danger = Tokens::Ink::danger();
        QCOMPARE(hint->property("color").value<QColor>(), danger);
        auto *border = m_view->findChild<QObject *>(QStringLiteral("codeBorder"));
        // `border.color` is a grouped property, which QObject::property() can't reach;
        // QQmlProperty resolves the path.
        QCOMPARE(QQmlProperty::read(border, QStringLiteral("border.color")).value<QColor>(), danger);
        QCOMPARE(m_rig->model->onboarding()->step(), Onboarding::Step::welcome);
    }

    void toolRowsConnectAndCancel()
    {
        // The tools have to be provided before the step changes, since the page asks for them as
        // it is built.
        m_tools = std::make_unique<ToolsRig>();
        provideTools();
        m_rig->model->onboarding()->go(Onboarding::Step::tools);
        QTRY_VERIFY(shown(QStringLiteral("tool-google")));
        QVERIFY(shown(QStringLiteral("tool-microsoft")));
        // Three kinds of row: Slack is on and shows no Connect, GitHub isn't set up and shows it
        // disabled, Google can be connected.
        QVERIFY(!inRow(QStringLiteral("slack"), QStringLiteral("connect"))->isVisible());
        QVERIFY(!inRow(QStringLiteral("github"), QStringLiteral("connect"))->isEnabled());
        QVERIFY(inRow(QStringLiteral("google"), QStringLiteral("connect"))->isEnabled());

        click(inRow(QStringLiteral("google"), QStringLiteral("connect")));
        // The store takes up the sign-in within the click itself, so no waiting is needed here;
        // the row follows a little later.
        QVERIFY(m_tools->store->isSigningIn(QStringLiteral("google")));
        // The rows are made again on each change of the store: look them up anew.
        QTRY_VERIFY(inRow(QStringLiteral("google"), QStringLiteral("cancel")) &&
                    inRow(QStringLiteral("google"), QStringLiteral("cancel"))->isVisible());
        QVERIFY(!inRow(QStringLiteral("google"), QStringLiteral("connect"))->isVisible());
        render(QStringLiteral("onboarding-tools-signing-in.png"));

        click(inRow(QStringLiteral("google"), QStringLiteral("cancel")));
        QTRY_VERIFY(!m_tools->store->isSigningIn(QStringLiteral("google")));
        QTRY_VERIFY(inRow(QStringLiteral("google"), QStringLiteral("connect")) &&
                    inRow(QStringLiteral("google"), QStringLiteral("connect"))->isVisible());
    }

    // A row says of its sign-in what the connector's card says: the browser's
    // hint, whole, while it runs, and why it failed once it has, so a failure
    // reads apart from a cancel.
    void aFailedConnectSaysWhy()
    {
        // Slack is off here, so its row offers Connect.
        m_tools = std::make_unique<ToolsRig>(false);
        provideTools();
        m_rig->model->onboarding()->go(Onboarding::Step::tools);
        QTRY_VERIFY(shown(QStringLiteral("tool-slack")));
        QVERIFY(!shownIn(QStringLiteral("slack"), QStringLiteral("signInLine")));
        QVERIFY(!shownIn(QStringLiteral("slack"), QStringLiteral("reason")));

        // Pressed with the pointer, so the button must really be on screen and uncovered, which an
        // invoked click wouldn't show.
        press(shownIn(QStringLiteral("slack"), QStringLiteral("connect")));
        QTRY_VERIFY(m_tools->store->isSigningIn(QStringLiteral("slack")));
        QTRY_VERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("signInText")));
        QQuickItem *hint = shownIn(QStringLiteral("slack"), QStringLiteral("signInText"));
        QCOMPARE(hint->property("text").toString(),
                 QStringLiteral("In the browser, pick your workspace at the top right if it isn't the one shown, "
                                "then click Allow."));
        // The text is whole only if it is neither shortened with an ellipsis nor given less height
        // than it needs.
        QVERIFY(!hint->property("truncated").toBool());
        QVERIFY(hint->height() >= hint->implicitHeight());
        // A sign-in in the browser has no code to copy.
        QVERIFY(!shownIn(QStringLiteral("slack"), QStringLiteral("copyCode")));
        render(QStringLiteral("onboarding-tools-slack-hint.png"));

        // A cancel says nothing.
        press(shownIn(QStringLiteral("slack"), QStringLiteral("cancel")));
        QTRY_VERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("connect")));
        QVERIFY(!shownIn(QStringLiteral("slack"), QStringLiteral("reason")));
        QVERIFY(!shownIn(QStringLiteral("slack"), QStringLiteral("signInLine")));

        // The browser sign-in didn't open: the row says so under its detail, in red,
        // with Connect back.
        m_tools->flows.refusal = QStringLiteral("the browser sign-in didn't open");
        press(shownIn(QStringLiteral("slack"), QStringLiteral("connect")));
        QTRY_VERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("reason")));
        QVERIFY(!m_tools->store->isSigningIn(QStringLiteral("slack")));
        QQuickItem *reason = shownIn(QStringLiteral("slack"), QStringLiteral("reason"));
        QCOMPARE(reason->property("text").toString(),
                 QStringLiteral("Couldn’t connect: the browser sign-in didn't open"));
        QCOMPARE(reason->property("color").value<QColor>(), Tokens::Ink::danger());
        QVERIFY(!reason->property("truncated").toBool());
        QQuickItem *detail = shownIn(QStringLiteral("slack"), QStringLiteral("rowDetail"));
        QVERIFY(detail);
        // The reason's top edge must lie at or below the bottom of the detail, so the two don't
        // overlap. It is polled for, as the row grows once the reason shows.
        QTRY_VERIFY(reason->mapToScene({0, 0}).y() >= detail->mapToScene({0, detail->height()}).y());
        QVERIFY(!shownIn(QStringLiteral("slack"), QStringLiteral("signInLine")));
        QVERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("connect")));
        render(QStringLiteral("onboarding-tools-slack-failed.png"));
    }

    // Connect and Cancel take each other's place as a sign-in starts and ends: from
    // the keyboard the focus goes over to whichever shows, ring and all, and Tab
    // goes on from there, not from the top of the page.
    void theKeyboardStaysOnTheRowItPressed()
    {
        m_tools = std::make_unique<ToolsRig>(false);
        provideTools();
        m_rig->model->onboarding()->go(Onboarding::Step::tools);
        QTRY_VERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("connect")));
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QQuickItem *connect = shownIn(QStringLiteral("slack"), QStringLiteral("connect"));
        // Bounded, so that a control missing from the Tab order fails the test instead of hanging
        // it.
        for (int i = 0; i < 20 && !connect->hasActiveFocus(); ++i)
            QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QVERIFY(connect->hasActiveFocus());

        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("cancel")));
        QQuickItem *cancel = shownIn(QStringLiteral("slack"), QStringLiteral("cancel"));
        QTRY_VERIFY(cancel->hasActiveFocus());
        QVERIFY(TabWalk::ringShown(cancel));

        // Meant for the second attempt. signIn() looks at the cancel first, so the Space below
        // still ends the first one as a cancel.
        m_tools->flows.refusal = QStringLiteral("the browser sign-in didn't open");
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("connect")));
        // Looked up anew, because the rows are made again when the store changes and the old
        // pointer may be gone.
        connect = shownIn(QStringLiteral("slack"), QStringLiteral("connect"));
        QTRY_VERIFY(connect->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QTRY_VERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("reason")));
        connect = shownIn(QStringLiteral("slack"), QStringLiteral("connect"));
        QTRY_VERIFY(connect->hasActiveFocus());
        QVERIFY(TabWalk::ringShown(connect));

        // GitHub isn't set up in this rig, so its disabled Connect is passed over and the next
        // stop is the button after the rows.
        QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QCOMPARE(TabWalk::label(m_window->activeFocusItem()), TabWalk::label(shown(QStringLiteral("addServer"))));
    }

    // GitHub's device sign-in shows the code to enter and where, with Copy Code,
    // so it can be finished from the page.
    void gitHubShowsItsCode()
    {
        m_tools = std::make_unique<ToolsRig>();
        m_tools->flows.gitHub = true;
        pressGitHubsConnect();
        // A failing check inside a helper returns from the helper only, so the test has to ask and
        // stop by itself.
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(shownIn(QStringLiteral("github"), QStringLiteral("copyCode")));
        QCOMPARE(
            TextLines::seen(shownIn(QStringLiteral("github"), QStringLiteral("signInText"))->property("text").toString()),
            QStringLiteral("Enter WDJB-MJHT at github.com/login/device"));
        QVERIFY(shownIn(QStringLiteral("github"), QStringLiteral("cancel")));
        render(QStringLiteral("onboarding-tools-github-code.png"));
        // Emptied first, so that the comparison can't pass on something an earlier test had
        // copied.
        QGuiApplication::clipboard()->clear();
        press(shownIn(QStringLiteral("github"), QStringLiteral("copyCode")));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("WDJB-MJHT"));
        // Copying the code must not end the sign-in, as the code still has to be entered.
        QVERIFY(m_tools->store->isSigningIn(QStringLiteral("github")));

        press(shownIn(QStringLiteral("github"), QStringLiteral("cancel")));
        QTRY_VERIFY(shownIn(QStringLiteral("github"), QStringLiteral("connect")));
        QVERIFY(!shownIn(QStringLiteral("github"), QStringLiteral("signInLine")));
        QVERIFY(!shownIn(QStringLiteral("github"), QStringLiteral("reason")));
    }

    // A sign-in goes through while the keyboard is on the row's Copy Code or Cancel:
    // the focus goes on, ring and all, to what follows the row (the next row's
    // Connect, or "Add an MCP server…" after the last).
    void aSignInEndsUnderTheKeyboard_data()
    {
        QTest::addColumn<QString>("connector");
        // The control that has the focus when the sign-in goes through; `next` is where the focus
        // must be afterwards, either a row or the button below the rows.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("next");
        QTest::addRow("GitHub from Copy Code") << "github"
                                               << "copyCode"
                                               << "addServer";
        QTest::addRow("GitHub from Cancel") << "github"
                                            << "cancel"
                                            << "addServer";
        QTest::addRow("Slack from Cancel") << "slack"
                                           << "cancel"
                                           << "tool-github";
    }
    void aSignInEndsUnderTheKeyboard()
    {
        QFETCH(QString, connector);
        QFETCH(QString, from);
        QFETCH(QString, next);
        // Slack is off, so that each connector in the rows starts from its Connect.
        m_tools = std::make_unique<ToolsRig>(false);
        m_tools->flows.gitHub = true;
        provideTools();
        m_rig->model->onboarding()->go(Onboarding::Step::tools);
        QTRY_VERIFY(shownIn(connector, QStringLiteral("connect")));
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QQuickItem *connect = shownIn(connector, QStringLiteral("connect"));
        for (int i = 0; i < 30 && !connect->hasActiveFocus(); ++i)
            QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QVERIFY(connect->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        // Pressing Connect hides it and the focus goes over to Cancel. That is the starting point
        // of each row.
        QTRY_VERIFY(shownIn(connector, QStringLiteral("cancel")) &&
                    shownIn(connector, QStringLiteral("cancel"))->hasActiveFocus());
        if (from == QLatin1String("copyCode")) {
            QTRY_VERIFY(shownIn(connector, QStringLiteral("copyCode")));
            // Copy Code comes just before Cancel in the Tab order, so one step back reaches it.
            QTest::keyClick(m_window.get(), Qt::Key_Tab, Qt::ShiftModifier);
            QVERIFY(shownIn(connector, QStringLiteral("copyCode"))->hasActiveFocus());
        }

        m_tools->flows.answer = Credential{QStringLiteral("token")};
        QTRY_VERIFY(m_tools->store->entry(connector)->status.is<ConnectorStatus::On>());
        // A row isn't a control itself: for one the focus is expected on its Connect, while
        // addServer is taken directly.
        QQuickItem *expected = next == QLatin1String("addServer") ? shown(next)
                                                                  : named(shown(next), QStringLiteral("connect"));
        QVERIFY(expected);
        // On a failure the message names the item that has the focus instead.
        QTRY_VERIFY2(expected->hasActiveFocus(), qPrintable(TabWalk::label(m_window->activeFocusItem())));
        QVERIFY(TabWalk::ringShown(expected));
    }

    // Copy Code hides as GitHub's sign-in ends under it: a Space that follows leaves
    // what the person had on the clipboard.
    void theClipboardOutlivesTheSignIn()
    {
        m_tools = std::make_unique<ToolsRig>();
        m_tools->flows.gitHub = true;
        pressGitHubsConnect();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(shownIn(QStringLiteral("github"), QStringLiteral("copyCode")));
        m_window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        QQuickItem *copy = shownIn(QStringLiteral("github"), QStringLiteral("copyCode"));
        for (int i = 0; i < 30 && !copy->hasActiveFocus(); ++i)
            QTest::keyClick(m_window.get(), Qt::Key_Tab);
        QVERIFY(copy->hasActiveFocus());
        // Put there only once Copy Code has the focus, so that nothing but the Space below could
        // replace it.
        QGuiApplication::clipboard()->setText(QStringLiteral("KEEP"));

        m_tools->flows.answer = Credential{QStringLiteral("token")};
        QTRY_VERIFY(m_tools->store->entry(QStringLiteral("github"))->status.is<ConnectorStatus::On>());
        // The focused button has just been hidden. Were it still to take the key, the code would
        // replace the text.
        QTest::keyClick(m_window.get(), Qt::Key_Space);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("KEEP"));
    }

    // GitHub's code reads as one word at any width the row gives it, and its page
    // as given, port and all.
    void gitHubsCodeReadsWhole_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("shown");
        QTest::addRow("GitHub's page") << "https://github.com/login/device"
                                       << "Enter WDJB-MJHT at github.com/login/device";
        QTest::addRow("a local page") << "http://127.0.0.1:8787/github-web/login/device"
                                      << "Enter WDJB-MJHT at 127.0.0.1:8787/github-web/login/device";
    }
    void gitHubsCodeReadsWhole()
    {
        QFETCH(QString, page);
        // In this test `shown` is the expected text and hides the helper of the same name.
        QFETCH(QString, shown);
        m_tools = std::make_unique<ToolsRig>();
        m_tools->flows.gitHub = true;
        m_tools->flows.page = QUrl(page);
        pressGitHubsConnect();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(shownIn(QStringLiteral("github"), QStringLiteral("signInText")));
        QQuickItem *text = shownIn(QStringLiteral("github"), QStringLiteral("signInText"));
        QCOMPARE(TextLines::seen(text->property("text").toString()), shown);
        // The result is -1 when no width splits the code. The item's own font is passed because
        // the widths depend on it.
        QCOMPARE(TextLines::cutsWord(text->property("text").toString(), QStringLiteral("WDJB-MJHT"),
                                     text->property("font").value<QFont>()),
                 -1);
    }

    // Every row saying something at once (a failure, GitHub's code) is taller than
    // the page has room for: the rows scroll and the footer keeps its bar, Done
    // whole in it.
    void theFooterKeepsItsBarWhenTheRowsGrow()
    {
        // A smaller window than init() makes, so that the rows outgrow the page once they have
        // more to say.
        m_window->resize(int(Tokens::scaled(860)), int(Tokens::scaled(620)));
        m_tools = std::make_unique<ToolsRig>(false);
        m_tools->flows.gitHub = true;
        // Makes Slack fail at once, while GitHub's device sign-in doesn't read it and stays at its
        // code. That is how both rows come to be tall together.
        m_tools->flows.refusal = QStringLiteral("the browser sign-in didn't open");
        provideTools();
        m_rig->model->onboarding()->go(Onboarding::Step::tools);
        QTRY_VERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("connect")));
        const auto doneCentre = [&] {
            QQuickItem *done = shown(QStringLiteral("done"));
            return done->mapToScene(QPointF(done->width() / 2, done->height() / 2)).y();
        };
        // The footer bar is 64 units high at the window's bottom, so its centre lies 32 above the
        // edge: at a scale of 1 in a window 620 high, at 588. One pixel of rounding is allowed in
        // the comparisons.
        const double barCentre = m_window->height() - Tokens::scaled(64) / 2;
        QTRY_VERIFY2(qAbs(doneCentre() - barCentre) <= 1,
                     qPrintable(QStringLiteral("%1 %2").arg(doneCentre()).arg(barCentre)));

        press(shownIn(QStringLiteral("slack"), QStringLiteral("connect")));
        QTRY_VERIFY(shownIn(QStringLiteral("slack"), QStringLiteral("reason")));
        press(shownIn(QStringLiteral("github"), QStringLiteral("connect")));
        QTRY_VERIFY(shownIn(QStringLiteral("github"), QStringLiteral("copyCode")));
        QVERIFY2(qAbs(doneCentre() - barCentre) <= 1, qPrintable(QString::number(doneCentre())));
        QQuickItem *list = shown(QStringLiteral("toolList"));
        QVERIFY(list);
        // The list takes dragging only when its rows need more height than it has, so this shows
        // that they do.
        QVERIFY(list->property("interactive").toBool());
        // Making the rows anew put the list back at its top; the row just acted on
        // is scrolled into view with its code and buttons.
        const auto inView = [&](const QString &name) {
            QQuickItem *item = shownIn(QStringLiteral("github"), name);
            const QRectF seen = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
            return item && seen.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
        };
        // The layout settles over a few passes.
        QTRY_VERIFY(inView(QStringLiteral("copyCode")) && inView(QStringLiteral("signInText")) &&
                    inView(QStringLiteral("cancel")));
    }

    void addServerAsksForTheSheet()
    {
        m_rig->model->onboarding()->go(Onboarding::Step::tools);
        QTRY_VERIFY(m_view->findChild<QQuickItem *>(QStringLiteral("addServer")));
        // The signal is declared in QML and has no C++ member to point to, so the spy takes it by
        // its signature.
        QSignalSpy asked(m_view, SIGNAL(addServerRequested()));
        click(QStringLiteral("addServer"));
        QCOMPARE(asked.size(), 1);
    }

    void tryPageHoldsThePreview()
    {
        m_rig->model->onboarding()->go(Onboarding::Step::tryIt);
        // Opening the page takes the preview and leaving it gives it back; otherwise the preview
        // would go on with no page showing it.
        QTRY_VERIFY(m_rig->model->previewing());
        click(QStringLiteral("skip"));
        QTRY_COMPARE(m_rig->model->onboarding()->step(), Onboarding::Step::tools);
        QTRY_VERIFY(!m_rig->model->previewing());
    }

    // Without a camera the try page's preview says so, over the backdrop the cards
    // still come on.
    void tryPageSaysWhenThereIsNoCamera()
    {
        Compositor *compositor = m_rig->model->compositor();
        compositor->start();
        m_rig->model->onboarding()->go(Onboarding::Step::tryIt);
        // The rig has no camera, so a started compositor settles on unavailable. The placeholder
        // depends on that state.
        QTRY_COMPARE(compositor->cameraState(), Compositor::CameraState::unavailable);
        QQuickItem *preview = nullptr;
        // Looks again on each try, because the page with the preview is still being loaded.
        QTRY_VERIFY((preview = m_view->findChild<QQuickItem *>(QStringLiteral("preview"))));
        auto *words = preview->findChild<QQuickItem *>(QStringLiteral("placeholderText"));
        QVERIFY(words);
        QTRY_VERIFY(words->isVisible());
        QCOMPARE(words->property("text").toString(), QStringLiteral("No camera found"));
        render(QStringLiteral("onboarding-try-no-camera.png"));
    }

    void laterAndDoneFinish_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addRow("Later") << QStringLiteral("later");
        QTest::addRow("Done") << QStringLiteral("done");
    }

    void laterAndDoneFinish()
    {
        QFETCH(QString, button);
        m_rig->model->onboarding()->go(Onboarding::Step::tools);
        QTRY_VERIFY(m_view->findChild<QQuickItem *>(button));
        click(button);
        QVERIFY(m_rig->model->onboarding()->done());
        // Finishing must reach the stored preferences, or the next start would open the sequence
        // again.
        QCOMPARE(m_rig->services.prefs->value(QStringLiteral("onboardingDone")).toBool(), true);
    }

private:
    // Returns an empty text while no title exists, so it can be polled while a page is loading.
    QString pageTitle() const
    {
        auto *title = m_view->findChild<QQuickItem *>(QStringLiteral("pageTitle"));
        return title ? title->property("text").toString() : QString();
    }

    // The page on screen, and an item of it by name through the item tree.
    QQuickItem *page() const
    {
        // Asked for on each call, because the loader's item is another one after each step.
        auto *loader = m_view->findChild<QQuickItem *>(QStringLiteral("stepPage"));
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }

    QQuickItem *shown(const QString &name) const { return named(page(), name); }
    // A row carries the object name "tool-" plus the connector's id, as in "tool-slack".
    QQuickItem *inRow(const QString &connector, const QString &name) const
    {
        return named(shown(QStringLiteral("tool-") + connector), name);
    }
    // The item of that name in a connector's row while it shows; none otherwise.
    QQuickItem *shownIn(const QString &connector, const QString &name) const
    {
        // Callers must not keep the result over a change of the store, as the rows are made again
        // then.
        QQuickItem *item = inRow(connector, name);
        return item && item->isVisible() ? item : nullptr;
    }

    // Hands the page the rig's store and its answer to which kinds are set up. The provider holds
    // a pointer and a reference into m_tools, so it is valid only until cleanup() replaces it.
    void provideTools()
    {
        SetupServices::provide([store = m_tools->store.get(), &flows = m_tools->flows] {
            SetupServices handed;
            handed.connectors = store;
            handed.connectorSetUp = [&flows](ConnectorAuth auth) { return flows.isSetUp(auth); };
            return handed;
        });
    }

    // The tools step with the rig's tools, and a click on GitHub's Connect.
    void pressGitHubsConnect()
    {
        // Needs m_tools filled and its flows set first. The checks here only leave this helper, so
        // callers look at currentTestFailed().
        provideTools();
        m_rig->model->onboarding()->go(Onboarding::Step::tools);
        QTRY_VERIFY(shownIn(QStringLiteral("github"), QStringLiteral("connect")));
        press(shownIn(QStringLiteral("github"), QStringLiteral("connect")));
    }

    // A click of the pointer on the middle of a control the page shows.
    void press(QQuickItem *item)
    {
        QVERIFY(item && item->isVisible());
        // Sends a real press and release at that place, so whatever lies on top there gets them.
        // The item has to be inside the window and uncovered.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }

    void click(QQuickItem *button)
    {
        QVERIFY(button);
        // Raises the button's signal directly, whether or not it is enabled or visible. Tests that
        // care about either check it themselves or use press().
        QMetaObject::invokeMethod(button, "clicked");
    }

    // Types key by key, so the field's own input handling runs. Only Latin-1 characters can be
    // sent this way, which is enough for the codes.
    void typeCode(const QString &code)
    {
        auto *field = m_view->findChild<QQuickItem *>(QStringLiteral("codeField"));
        QVERIFY(field);
        field->forceActiveFocus();
        for (const QChar c : code)
            QTest::keyClick(m_window.get(), c.toLatin1());
        // Compares with the blanks included: the field keeps what was typed, and any trimming
        // happens later.
        QCOMPARE(field->property("text").toString(), code);
    }

    // Searches the whole view; the overload with an item limits the search to that part.
    void click(const QString &name) { click(m_view, name); }

    void click(QQuickItem *within, const QString &name)
    {
        auto *button = within->findChild<QQuickItem *>(name);
        QVERIFY2(button, qPrintable(name));
        QMetaObject::invokeMethod(button, "clicked");
    }

    void render(const QString &file)
    {
        // KESTRO_PAGE_RENDERS has to be a string literal set by the build. The folder is made when
        // it is absent, and a picture that can't be saved fails the test.
        const QDir renders(QStringLiteral(KESTRO_PAGE_RENDERS));
        QVERIFY(QDir().mkpath(renders.path()));
        QVERIFY(m_window->grabWindow().save(renders.filePath(file)));
    }

    std::unique_ptr<Rig> m_rig;
    std::unique_ptr<ToolsRig> m_tools;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // Owned by the test though it is a bare pointer: beginCreate() leaves the object to its
    // caller, and cleanup() deletes it.
    QQuickItem *m_view = nullptr;
};

QTEST_MAIN(TestOnboardingView)
#include "tst_onboardingview.moc"
