// The connectors page, its cards and sheets offscreen over a store holding every
// status: what the presenter clicks and types, checked through the store, with
// renders saved under connectors-gallery/ for a person to look at. Any QML warning
// fails a test.
#include "EchoServer.h"

#include "connectors/ConnectorStore.h"
#include "connectors/SignInFlows.h"
#include "connectors/qml/AddServerModel.h"
#include "connectors/qml/ConnectorsHost.h"
#include "core/Keychain.h"
#include "design/Design.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/MemorySecretStore.h"
#include "tools/ToolServer.h"

#include "support/FakeHttpServer.h"
#include "support/FakeMcpServer.h"
#include "support/ManualClock.h"
#include "support/TabWalk.h"
#include "support/TestSupport.h"
#include "support/TextLines.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoroTimer>

Q_IMPORT_QML_PLUGIN(Kestro_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_Pages_LayoutPlugin)
Q_IMPORT_QML_PLUGIN(Kestro_ConnectorsPlugin)

namespace {

using namespace std::chrono_literals;

// Lists one read-only tool; Microsoft's servers fail, and a held server answers only
// once the test releases it.
// Sign-ins that wait until they are canceled, or answer once an answer (or a
// refusal, for GitHub's) is given; GitHub shows its code at its page first.
class Flows final : public SignInFlows
{
public:
    bool isSetUp(ConnectorAuth) const override { return true; }
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential) override { throw MCPError::unauthorized(); }
    QCoro::Task<Credential> signIn(ConnectorAuth, std::optional<QString>, std::shared_ptr<SignInCancel> canceled) override
    {
        while (!canceled->isCanceled() && !answer)
            co_await QCoro::sleepFor(5ms);
        if (!canceled->isCanceled())
            co_return *answer;
        throw OAuthError::canceled();
    }
    std::optional<Credential> answer;
    std::optional<QString> refusal;
    QUrl page{QStringLiteral("https://github.com/login/device")};
    QCoro::Task<Credential> signInWithDeviceCode(const ShowCode &showCode, std::shared_ptr<SignInCancel> canceled) override
    {
        showCode(QStringLiteral("WDJB-MJHT"), page);
        while (!canceled->isCanceled() && !answer && !refusal)
            co_await QCoro::sleepFor(5ms);
        if (canceled->isCanceled())
            throw OAuthError::canceled();
        if (refusal)
            throw OAuthError::refused(*refusal);
        co_return *answer;
    }
};

void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collect(child, name, found);
}

// Google off, GitHub showing its code, Slack on through the company app as "Acme",
// Microsoft in trouble, the custom "acme" on and "docs" to sign in again.
struct Scene
{
    LogCapture log;
    QTemporaryDir folder;
    MemorySecretStore secrets;
    Keychain keychain{secrets};
    Flows flows;
    ManualClock clock;
    QNetworkAccessManager network;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory(
        {{QStringLiteral("slackClientID"), QStringLiteral("1234567.7654321")}});
    bool held = false;
    std::unique_ptr<ConnectorStore> store;
    ConnectorsHost host{nullptr};
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem *page = nullptr;

    // Where the page takes its store from: given, from ConnectorsHost as the main
    // window's page does, or none.
    enum Source { given, fromHost, none };
    explicit Scene(int width = 1100, Source source = given)
    {
        const bool fromHost = source == Source::fromHost;
        QJsonArray custom;
        for (const char *id : {"acme", "docs"})
            custom.append(QJsonObject{{"id", id},
                                      {"name", QString::fromLatin1(id).toUpper()},
                                      {"url", QStringLiteral("https://%1.example.com/mcp").arg(QLatin1String(id))},
                                      {"allowWrites", false}});
        QFile file(folder.path() + QStringLiteral("/connectors.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(custom).toJson());
        file.close();
        Credential slack{QStringLiteral("token")};
        slack.account = QStringLiteral("Acme");
        keep(QStringLiteral("slack"), slack);
        keep(QStringLiteral("microsoft"), Credential{QStringLiteral("token")});
        keep(QStringLiteral("docs"), Credential{QStringLiteral("token")});
        store = std::make_unique<ConnectorStore>(
            keychain, flows, network, clock, folder.path(),
            [this](const ServerSpec &server, const std::optional<QString> &token) -> std::shared_ptr<ToolServer> {
                const std::optional<QString> host = server.host();
                if (host == QLatin1String("127.0.0.1"))
                    return server.makeClient(token, network);
                const bool fails = server.id == QLatin1String("outlook") || server.id == QLatin1String("onedrive");
                return std::make_shared<EchoServer>(fails, host == QLatin1String("held.example.com") ? &held : nullptr);
            });
        store->usePreferences(*preferences);
        TestSupport::waitUntil([&] { return store->isRestored(); });
        for (const char *id : {"acme", "docs", "slack", "microsoft"})
            TestSupport::waitFor(store->loadTools(QString::fromLatin1(id)));
        store->credentialRefused(QStringLiteral("docs"));
        store->connect(QStringLiteral("github"));
        TestSupport::waitUntil([&] { return !userCode(QStringLiteral("github")).isEmpty(); });

        host.setStore(store.get());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(fromHost ? "import Kestro.Connectors\nConnectorsPage { store: ConnectorsHost.store }"
                                   : "import Kestro.Connectors\nConnectorsPage {}",
                          QUrl());
        if (!component.isReady()) {
            qWarning("ConnectorsPage: %s", qPrintable(component.errorString()));
            return;
        }
        QVariantMap properties{{QStringLiteral("pageTakesConnectors"), false}};
        if (source == Source::given)
            properties.insert(QStringLiteral("store"), QVariant::fromValue(store.get()));
        QObject *object = component.createWithInitialProperties(properties);
        page = qobject_cast<QQuickItem *>(object);
        if (!page) {
            qWarning("ConnectorsPage: %s", qPrintable(component.errorString()));
            return;
        }
        QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
        page->setParentItem(window.contentItem());
        resize(width);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the page's window was never exposed");
    }

    ~Scene() { delete page; }

    void keep(const QString &id, const Credential &credential)
    {
        secrets.writeNow(Keychain::service(), QStringLiteral("connector:") + id, credential.encode());
    }

    QString userCode(const QString &id) const
    {
        const ConnectorStore::Entry *entry = store->entry(id);
        const auto *signingIn = entry ? std::get_if<ConnectorStatus::SigningIn>(&entry->status.value) : nullptr;
        return signingIn && signingIn->code ? signingIn->code->user : QString();
    }

    void resize(int width)
    {
        window.resize(width, 1500);
        page->setSize(window.size());
    }

    // The visible item of that name, through the visual tree (popups included).
    QQuickItem *item(const QString &name, QQuickItem *within = nullptr) const
    {
        QList<QQuickItem *> found;
        collect(within ? within : window.contentItem(), name, found);
        for (QQuickItem *candidate : std::as_const(found)) {
            if (candidate->isVisible())
                return candidate;
        }
        return nullptr;
    }
    QQuickItem *in(const QString &card, const QString &name) const
    {
        QQuickItem *holder = item(card);
        return holder ? item(name, holder) : nullptr;
    }
    // The text of the visible item of that name; empty when none shows.
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    QObject *pageModel() const { return page->property("model").value<QObject *>(); }

    void click(QQuickItem *target, QPointF at = {-1, -1})
    {
        QVERIFY(target);
        if (at.x() < 0)
            at = QPointF(target->width() / 2, target->height() / 2);
        QTest::mouseClick(&window, Qt::LeftButton, {}, target->mapToScene(at).toPoint());
    }
    void hover(QQuickItem *target)
    {
        QVERIFY(target);
        QTest::mouseMove(&window, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(&window, c.toLatin1());
    }
    // Tab until the control has the keyboard's focus.
    void tabTo(QQuickItem *control)
    {
        QVERIFY(control);
        for (int i = 0; i < 80 && !control->hasActiveFocus(); ++i)
            QTest::keyClick(&window, Qt::Key_Tab);
        QVERIFY(control->hasActiveFocus());
    }
    // The control of that name on that card has the keyboard's focus, with its ring.
    bool keyboardOn(const QString &card, const QString &name) const
    {
        QQuickItem *control = in(card, name);
        return control && control->hasActiveFocus() && TabWalk::ringShown(control);
    }

    // The sheet holding the named item opens in the middle of the window.
    void opensCentred(const QString &inSheet)
    {
        QQuickItem *sheet = item(inSheet);
        while (sheet && sheet->parentItem() != window.contentItem()->parentItem() && !sheet->inherits("QQuickPopupItem"))
            sheet = sheet->parentItem();
        QVERIFY(sheet);
        const QPointF middle = sheet->mapToScene(QPointF(sheet->width() / 2, sheet->height() / 2));
        QVERIFY2(
            qAbs(middle.x() - window.width() / 2.0) <= 1 && qAbs(middle.y() - window.height() / 2.0) <= 1,
            qPrintable(
                QStringLiteral("%1,%2 in %3x%4").arg(middle.x()).arg(middle.y()).arg(window.width()).arg(window.height())));
    }

    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(10);
        }
    }

    void render(const QString &name)
    {
        settle();
        const QDir out(QStringLiteral(KESTRO_CONNECTORS_GALLERY));
        out.mkpath(QStringLiteral("."));
        const QImage picture = window.grabWindow();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(out.filePath(name)));
    }

    void noComplaint() const { QVERIFY2(!log.qmlComplaint(), qPrintable(log.qmlComplaint().value_or(QString()))); }
};

} // namespace

class TestConnectorsViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(Design::loadFonts()); }

    // Add waits only for something typed in the name or the address (what is left
    // after spaces and tabs; a line break counts): a missing one is then said in
    // words, and an address need not parse to be tried.
    void addRule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("both") << "Linear"
                              << "https://mcp.linear.app/mcp" << true;
        QTest::addRow("a line break for a name") << "\n"
                                                 << "https://x" << true;
        QTest::addRow("spaces and tabs for a name") << " \t "
                                                    << "https://x" << true;
        QTest::addRow("a blank address") << "Linear"
                                         << " \t" << true;
        QTest::addRow("nothing but spaces and tabs") << " \t"
                                                     << "  " << false;
        QTest::addRow("not an address") << "Linear"
                                        << "not one" << true;
    }
    void addRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        AddServerModel sheet;
        sheet.setName(name);
        sheet.setUrl(url);
        QTEST(sheet.canAdd(), "enabled");
        QCOMPARE(sheet.addLabel(), QStringLiteral("Add"));
    }

    void sectionsAndWarning()
    {
        Scene scene;
        QVERIFY(scene.page);
        QVERIFY(scene.item(QStringLiteral("warning")));
        QCOMPARE(scene.in(QStringLiteral("connectedSection"), QStringLiteral("sectionTitle"))->property("text"),
                 QStringLiteral("Connected · 4"));
        for (const char *id : {"slack", "microsoft", "acme", "docs"})
            QVERIFY2(scene.in(QStringLiteral("connectedSection"), QStringLiteral("card-") + QLatin1String(id)), id);
        for (const char *id : {"google", "github"})
            QVERIFY2(scene.in(QStringLiteral("availableSection"), QStringLiteral("card-") + QLatin1String(id)), id);
        QVERIFY(scene.in(QStringLiteral("availableSection"), QStringLiteral("customCard")));
        QVERIFY(scene.in(QStringLiteral("plannedSection"), QStringLiteral("planned-linear")));
        QVERIFY(!scene.item(QStringLiteral("noMatch")));
        // The device code's line, and Copy Code puts only the user code on the clipboard.
        QCOMPARE(TextLines::seen(
                     scene.in(QStringLiteral("card-github"), QStringLiteral("actionText"))->property("text").toString()),
                 QStringLiteral("Enter WDJB-MJHT at github.com/login/device"));
        scene.click(scene.in(QStringLiteral("card-github"), QStringLiteral("copyCodeButton")));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("WDJB-MJHT"));
        // Trouble names Microsoft 365; the details line of Slack names the company app.
        QCOMPARE(scene.in(QStringLiteral("card-microsoft"), QStringLiteral("message"))->property("text"),
                 QStringLiteral("Quillo can’t reach Microsoft 365 right now."));
        QCOMPARE(scene.in(QStringLiteral("card-slack"), QStringLiteral("actionText"))->property("text"),
                 QStringLiteral("Acme · your company’s app"));
        // The planned button is only drawn: a click on it changes nothing.
        scene.click(scene.in(QStringLiteral("planned-linear"), QStringLiteral("plannedButton")));
        QVERIFY(!scene.page->property("adding").toBool());
        scene.noComplaint();
    }

    void searchAndChips_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QStringList>("cards");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QStringList>("planned");
        QTest::addRow("spaces around") << "  slack  "
                                       << "" << QStringList{"slack"} << false << QStringList{};
        QTest::addRow("display name") << "365"
                                      << "" << QStringList{"microsoft"} << false << QStringList{};
        QTest::addRow("the custom card's text") << "custom conn"
                                                << "" << QStringList{} << true << QStringList{};
        QTest::addRow("design") << ""
                                << "Design" << QStringList{} << false << QStringList{"figma"};
        QTest::addRow("chat") << ""
                              << "Chat" << QStringList{"slack"} << false << QStringList{};
    }
    void searchAndChips()
    {
        QFETCH(QString, query);
        QFETCH(QString, chip);
        QFETCH(QStringList, cards);
        Scene scene;
        QVERIFY(scene.page);
        if (!query.isEmpty()) {
            scene.click(scene.item(QStringLiteral("search")));
            scene.type(query);
        }
        if (!chip.isEmpty())
            scene.click(scene.item(QStringLiteral("chip-") + chip));
        scene.settle();
        QStringList shown;
        for (const char *id : {"google", "slack", "github", "microsoft", "acme", "docs"}) {
            if (scene.item(QStringLiteral("card-") + QLatin1String(id)))
                shown.append(QLatin1String(id));
        }
        QCOMPARE(shown, cards);
        QTEST(scene.item(QStringLiteral("customCard")) != nullptr, "custom");
        QStringList planned;
        for (const char *id : {"figma", "posthog", "linear", "notion"}) {
            if (scene.item(QStringLiteral("planned-") + QLatin1String(id)))
                planned.append(QLatin1String(id));
        }
        QTEST(planned, "planned");
        // Tapping the selected chip keeps it; "All" clears the kind.
        if (!chip.isEmpty()) {
            scene.click(scene.item(QStringLiteral("chip-") + chip));
            QCOMPARE(scene.pageModel()->property("filter").toString(), chip);
            scene.click(scene.item(QStringLiteral("chip-All")));
            QCOMPARE(scene.pageModel()->property("filter").toString(), QString());
        }
        scene.noComplaint();
    }

    void nothingMatches()
    {
        Scene scene;
        scene.click(scene.item(QStringLiteral("search")));
        scene.type(QStringLiteral("zzzz"));
        QTRY_VERIFY(scene.item(QStringLiteral("noMatch")));
        QVERIFY(!scene.item(QStringLiteral("connectedSection")));
        QVERIFY(!scene.item(QStringLiteral("availableSection")));
        QVERIFY(!scene.item(QStringLiteral("plannedSection")));
        scene.noComplaint();
    }

    void connectThenCancel()
    {
        Scene scene;
        QVERIFY(scene.page);
        // Slack signs in through the browser too, meanwhile.
        scene.store->disconnect(QStringLiteral("slack"));
        QTRY_VERIFY(scene.in(QStringLiteral("card-slack"), QStringLiteral("connectButton")));
        scene.click(scene.in(QStringLiteral("card-slack"), QStringLiteral("connectButton")));
        QTRY_VERIFY(scene.store->isSigningIn(QStringLiteral("slack")));
        // What to do in the browser is read whole, however narrow the card.
        QTRY_VERIFY(scene.in(QStringLiteral("card-slack"), QStringLiteral("actionText")));
        QQuickItem *hint = scene.in(QStringLiteral("card-slack"), QStringLiteral("actionText"));
        QCOMPARE(hint->property("text").toString(),
                 QStringLiteral("In the browser, pick your workspace at the top right if it isn't the one shown, "
                                "then click Allow."));
        QVERIFY(hint->property("lineCount").toInt() > 2);
        QVERIFY(!hint->property("truncated").toBool());
        QVERIFY(hint->mapToItem(scene.item(QStringLiteral("card-slack")), QPointF(0, hint->height())).y() <=
                scene.item(QStringLiteral("card-slack"))->height());
        scene.render(QStringLiteral("card-slack-signing-in.png"));
        scene.click(scene.in(QStringLiteral("card-google"), QStringLiteral("connectButton")));
        QTRY_VERIFY(scene.store->isSigningIn(QStringLiteral("google")));
        QTRY_VERIFY(scene.in(QStringLiteral("card-google"), QStringLiteral("badge")));
        QCOMPARE(scene.in(QStringLiteral("card-google"), QStringLiteral("badge"))->property("label"),
                 QStringLiteral("Signing in…"));
        QVERIFY(!scene.in(QStringLiteral("card-google"), QStringLiteral("connectButton")));
        // The page stays the same card under "Available" while it signs in.
        QVERIFY(scene.in(QStringLiteral("availableSection"), QStringLiteral("card-google")));
        scene.click(scene.in(QStringLiteral("card-google"), QStringLiteral("cancelButton")));
        QTRY_VERIFY(!scene.store->isSigningIn(QStringLiteral("google")));
        QTRY_VERIFY(scene.in(QStringLiteral("card-google"), QStringLiteral("connectButton")));
        QVERIFY(scene.store->entry(QStringLiteral("google"))->status.is<ConnectorStatus::Off>());
        QVERIFY(!scene.store->entry(QStringLiteral("google"))->error);
        QVERIFY(!scene.in(QStringLiteral("card-google"), QStringLiteral("message")));
        // Neither GitHub's nor Slack's sign-in was touched by Google's cancel.
        QTest::qWait(50);
        QVERIFY(scene.store->isSigningIn(QStringLiteral("github")));
        QVERIFY(scene.store->isSigningIn(QStringLiteral("slack")));
        QCOMPARE(scene.in(QStringLiteral("card-slack"), QStringLiteral("badge"))->property("label"),
                 QStringLiteral("Signing in…"));
        QVERIFY(!scene.in(QStringLiteral("card-slack"), QStringLiteral("connectButton")));
        // Slack's own Cancel ends Slack's.
        scene.click(scene.in(QStringLiteral("card-slack"), QStringLiteral("cancelButton")));
        QTRY_VERIFY(scene.in(QStringLiteral("card-slack"), QStringLiteral("connectButton")));
        QVERIFY(scene.store->isSigningIn(QStringLiteral("github")));
        scene.noComplaint();
    }

    // A sign-in ends while the keyboard is on its Copy Code or Cancel: the focus goes
    // on, ring and all, to the card's Connect when the sign-in failed, else (the card
    // moved to Connected) to the next card's Connect.
    void aSignInEndsUnderTheKeyboard_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("control");
        QTest::addRow("Copy Code, connected") << "copyCodeButton" << true << "card-microsoft"
                                              << "connectButton";
        QTest::addRow("Cancel, connected") << "cancelButton" << true << "card-microsoft"
                                           << "connectButton";
        QTest::addRow("Copy Code, refused") << "copyCodeButton" << false << "card-github"
                                            << "connectButton";
        QTest::addRow("Cancel, refused") << "cancelButton" << false << "card-github"
                                         << "connectButton";
    }
    void aSignInEndsUnderTheKeyboard()
    {
        QFETCH(QString, from);
        QFETCH(bool, connects);
        QFETCH(QString, card);
        QFETCH(QString, control);
        Scene scene;
        QVERIFY(scene.page);
        // Microsoft's card follows GitHub's under Available.
        scene.store->disconnect(QStringLiteral("microsoft"));
        QTRY_VERIFY(scene.in(QStringLiteral("card-microsoft"), QStringLiteral("connectButton")));
        scene.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        scene.tabTo(scene.in(QStringLiteral("card-github"), from));
        if (connects)
            scene.flows.answer = Credential{QStringLiteral("token")};
        else
            scene.flows.refusal = QStringLiteral("GitHub refused the sign-in");
        QTRY_VERIFY(!scene.store->isSigningIn(QStringLiteral("github")));
        QTRY_VERIFY2(scene.keyboardOn(card, control), qPrintable(TabWalk::label(scene.window.activeFocusItem())));
        scene.noComplaint();
    }

    // Copy Code hides as the sign-in ends under it (refused: the card stays where it
    // is): a Space that follows leaves what the person had on the clipboard.
    void theClipboardOutlivesTheSignIn()
    {
        Scene scene;
        QVERIFY(scene.page);
        scene.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        scene.tabTo(scene.in(QStringLiteral("card-github"), QStringLiteral("copyCodeButton")));
        QGuiApplication::clipboard()->setText(QStringLiteral("KEEP"));
        scene.flows.refusal = QStringLiteral("GitHub refused the sign-in");
        QTRY_VERIFY(scene.store->entry(QStringLiteral("github"))->status.is<ConnectorStatus::Off>());
        QTest::keyClick(&scene.window, Qt::Key_Space);
        scene.settle();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("KEEP"));
        scene.noComplaint();
    }

    // From the keyboard, Space on Connect goes over to the sign-in's Cancel and a
    // cancel back to Connect, each with its ring, as the two take each other's place.
    void connectAndCancelFromTheKeyboard()
    {
        Scene scene;
        QVERIFY(scene.page);
        scene.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&scene.window));
        scene.tabTo(scene.in(QStringLiteral("card-github"), QStringLiteral("cancelButton")));
        QTest::keyClick(&scene.window, Qt::Key_Space);
        QTRY_VERIFY(!scene.store->isSigningIn(QStringLiteral("github")));
        QTRY_VERIFY(scene.keyboardOn(QStringLiteral("card-github"), QStringLiteral("connectButton")));
        QTest::keyClick(&scene.window, Qt::Key_Space);
        QTRY_VERIFY(scene.store->isSigningIn(QStringLiteral("github")));
        QTRY_VERIFY(scene.keyboardOn(QStringLiteral("card-github"), QStringLiteral("cancelButton")));
        scene.noComplaint();
    }

    // GitHub's code reads as one word at any width the card gives it, and its page
    // as given, port and all.
    void theCodeReadsWhole_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("width");
        QTest::addRow("GitHub's page, wide") << "https://github.com/login/device"
                                             << "Enter WDJB-MJHT at github.com/login/device" << 1600;
        QTest::addRow("a local page, narrow") << "http://127.0.0.1:8787/github-web/login/device"
                                              << "Enter WDJB-MJHT at 127.0.0.1:8787/github-web/login/device" << 620;
        QTest::addRow("an IPv6 page") << "http://[::1]:8787/login/device?from=app"
                                      << "Enter WDJB-MJHT at [::1]:8787/login/device" << 1100;
    }
    void theCodeReadsWhole()
    {
        QFETCH(QString, page);
        QFETCH(QString, shown);
        QFETCH(int, width);
        Scene scene(width);
        QVERIFY(scene.page);
        scene.flows.page = QUrl(page);
        scene.click(scene.in(QStringLiteral("card-github"), QStringLiteral("cancelButton")));
        QTRY_VERIFY(scene.in(QStringLiteral("card-github"), QStringLiteral("connectButton")));
        scene.click(scene.in(QStringLiteral("card-github"), QStringLiteral("connectButton")));
        QTRY_VERIFY(scene.in(QStringLiteral("card-github"), QStringLiteral("copyCodeButton")));
        QQuickItem *text = scene.in(QStringLiteral("card-github"), QStringLiteral("actionText"));
        QVERIFY(text);
        QCOMPARE(TextLines::seen(text->property("text").toString()), shown);
        const QFont font = text->property("font").value<QFont>();
        QCOMPARE(TextLines::cutsWord(text->property("text").toString(), QStringLiteral("WDJB-MJHT"), font), -1);
        scene.noComplaint();
    }

    void disconnectAsksFirst()
    {
        Scene scene;
        QVERIFY(scene.page);
        // Trouble shows Disconnect without hovering; cancelling keeps the connector.
        scene.click(scene.in(QStringLiteral("card-microsoft"), QStringLiteral("disconnectButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("confirmTitle")));
        QCOMPARE(scene.text(QStringLiteral("confirmTitle")), QStringLiteral("Disconnect Microsoft 365?"));
        QCOMPARE(scene.text(QStringLiteral("confirmDestroy")), QStringLiteral("Disconnect"));
        scene.render(QStringLiteral("disconnect-confirmation.png"));
        scene.click(scene.item(QStringLiteral("confirmCancel")));
        QTRY_VERIFY(!scene.item(QStringLiteral("confirmTitle")));
        QVERIFY(scene.store->entry(QStringLiteral("microsoft"))->status.is<ConnectorStatus::Trouble>());
        QVERIFY(!scene.pageModel()->property("confirming").toBool());

        // A custom server on shows Remove only under the pointer; confirming removes it.
        QVERIFY(!scene.in(QStringLiteral("card-acme"), QStringLiteral("disconnectButton")));
        scene.hover(scene.item(QStringLiteral("card-acme")));
        QTRY_VERIFY(scene.in(QStringLiteral("card-acme"), QStringLiteral("disconnectButton")));
        QTRY_COMPARE(scene.in(QStringLiteral("card-acme"), QStringLiteral("disconnectButton"))->opacity(), 1.0);
        QCOMPARE(scene.in(QStringLiteral("card-acme"), QStringLiteral("disconnectButton"))->property("text"),
                 QStringLiteral("Remove"));
        scene.click(scene.in(QStringLiteral("card-acme"), QStringLiteral("disconnectButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("confirmTitle")));
        QCOMPARE(scene.text(QStringLiteral("confirmTitle")), QStringLiteral("Remove ACME?"));
        QCOMPARE(scene.text(QStringLiteral("confirmMessage")),
                 QStringLiteral("Quillo won’t be able to use its tools. You can add it again any time."));
        scene.click(scene.item(QStringLiteral("confirmDestroy")));
        QTRY_VERIFY(!scene.store->entry(QStringLiteral("acme")));
        QTRY_VERIFY(!scene.item(QStringLiteral("card-acme")));
        QTRY_VERIFY(!scene.item(QStringLiteral("confirmTitle")));
        scene.noComplaint();
    }

    void addServerAgainstAnMcpServer()
    {
        FakeHttpServer http;
        QVERIFY(http.listen());
        FakeMcpServer mcp{http};
        Scene scene;
        QVERIFY(scene.page);
        // A click on the custom card's text opens the sheet as its Add button does.
        QQuickItem *custom = scene.item(QStringLiteral("customCard"));
        scene.click(custom, QPointF(custom->width() / 2, custom->height() - 8));
        QTRY_VERIFY(scene.item(QStringLiteral("nameField")));
        QQuickItem *add = scene.item(QStringLiteral("addServerButton"));
        QVERIFY(add);
        QVERIFY(!add->isEnabled());
        scene.click(scene.item(QStringLiteral("nameField")));
        scene.type(QStringLiteral("Files"));
        scene.click(scene.item(QStringLiteral("urlField")));
        // An address typed without its scheme is asked for with https://.
        scene.type(QStringLiteral("mcp.example.com/mcp"));
        QVERIFY(add->isEnabled());
        QTest::keyClick(&scene.window, Qt::Key_Return);
        QTRY_COMPARE(scene.text(QStringLiteral("error")),
                     QStringLiteral("Use an https:// address (http:// only for localhost)."));
        QTest::keyClick(&scene.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&scene.window, Qt::Key_Backspace);
        QTRY_VERIFY(!scene.item(QStringLiteral("error")));
        QCOMPARE(scene.text(QStringLiteral("urlField")), QString());
        scene.type(QStringLiteral("   "));
        // Plain http to another host is refused with the store's text, and the text stays.
        scene.type(QStringLiteral("http://10.0.0.5/mcp"));
        QVERIFY(add->isEnabled());
        QTest::keyClick(&scene.window, Qt::Key_Return);
        QTRY_COMPARE(scene.text(QStringLiteral("error")),
                     QStringLiteral("Use an https:// address (http:// only for localhost)."));
        QVERIFY(mcp.messages().isEmpty());
        // The box swaps the explanation at once.
        QCOMPARE(scene.text(QStringLiteral("explanation")),
                 QStringLiteral("The Agent gets only the tools the server marks read-only."));
        scene.click(scene.item(QStringLiteral("allowWritesBox")));
        QCOMPARE(scene.text(QStringLiteral("explanation")),
                 QStringLiteral("The Agent can use every tool the server has, including ones that write, send or "
                                "delete."));
        scene.render(QStringLiteral("add-server-sheet.png"));

        // The real server's address: Add closes the sheet and the card shows under Connected.
        QQuickItem *url = scene.item(QStringLiteral("urlField"));
        url->setProperty("text", QString());
        scene.click(url);
        scene.type(mcp.url().toString());
        QSignalSpy added(scene.page->findChild<QObject *>(QStringLiteral("addServerSheet")), SIGNAL(added(QString)));
        scene.click(add);
        QTRY_VERIFY(!scene.item(QStringLiteral("nameField")));
        QCOMPARE(added.size(), 1);
        const QString id = added.first().first().toString();
        QCOMPARE(id, QStringLiteral("files"));
        QVERIFY(scene.store->entry(id)->status.is<ConnectorStatus::On>());
        QTRY_VERIFY(scene.in(QStringLiteral("connectedSection"), QStringLiteral("card-") + id));
        scene.noComplaint();
    }

    // Each refusal says its own cause, and goes as soon as what it is about is
    // mended; one about something else stays until then.
    void sheetSaysWhatIsWrong()
    {
        FakeHttpServer http;
        QVERIFY(http.listen());
        FakeMcpServer mcp{http};
        mcp.token = QStringLiteral("right");
        Scene scene;
        QVERIFY(scene.page);
        scene.click(scene.in(QStringLiteral("customCard"), QStringLiteral("addButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("nameField")));
        QQuickItem *add = scene.item(QStringLiteral("addServerButton"));
        QVERIFY(!add->isEnabled()); // nothing typed yet

        // An address without a name: the name is asked for.
        const QString spaced = QStringLiteral("http://127.0.0.1:%1/my tools/mcp").arg(mcp.url().port());
        scene.click(scene.item(QStringLiteral("urlField")));
        scene.type(spaced);
        QVERIFY(add->isEnabled());
        QTest::keyClick(&scene.window, Qt::Key_Return);
        QTRY_COMPARE(scene.text(QStringLiteral("error")), QStringLiteral("Give it a name."));
        scene.click(scene.item(QStringLiteral("nameField")));
        scene.type(QStringLiteral("Files"));
        QTRY_VERIFY(!scene.item(QStringLiteral("error")));

        // A loopback address with a space in it is refused for the space.
        scene.click(add);
        QTRY_COMPARE(scene.text(QStringLiteral("error")), QStringLiteral("An address has no spaces in it."));
        QVERIFY(mcp.messages().isEmpty());
        // Typing a token or ticking the box doesn't mend the address.
        scene.click(scene.item(QStringLiteral("tokenField")));
        scene.type(QStringLiteral("wrong"));
        scene.click(scene.item(QStringLiteral("allowWritesBox")));
        QCOMPARE(scene.text(QStringLiteral("error")), QStringLiteral("An address has no spaces in it."));
        QQuickItem *url = scene.item(QStringLiteral("urlField"));
        scene.click(url);
        QTest::keyClick(&scene.window, Qt::Key_End);
        for (int i = 0; i < QStringLiteral("my tools/mcp").size(); ++i)
            QTest::keyClick(&scene.window, Qt::Key_Backspace);
        QTRY_VERIFY(!scene.item(QStringLiteral("error")));
        scene.type(QStringLiteral("mcp"));

        // The token the server refuses: the error stays while the address is the
        // same, and goes when the token is typed again.
        scene.click(add);
        QTRY_COMPARE(scene.text(QStringLiteral("error")), QStringLiteral("The server refused the token."));
        scene.click(scene.item(QStringLiteral("allowWritesBox")));
        QCOMPARE(scene.text(QStringLiteral("error")), QStringLiteral("The server refused the token."));
        scene.click(scene.item(QStringLiteral("tokenField")));
        QTest::keyClick(&scene.window, Qt::Key_Backspace);
        QTRY_VERIFY(!scene.item(QStringLiteral("error")));
        QVERIFY(!scene.store->entry(QStringLiteral("files")));
        scene.noComplaint();
    }

    // A server that couldn't be reached: the sentence tells of that one try, so
    // any edit takes it away, the name's too. The error line showing or going
    // leaves the buttons where they stand, so a second click on Add lands on Add.
    void unreachableServer_data()
    {
        QTest::addColumn<QString>("edited");
        QTest::addRow("the name") << QStringLiteral("nameField");
        QTest::addRow("the token") << QStringLiteral("tokenField");
        QTest::addRow("the box") << QStringLiteral("allowWritesBox");
    }
    void unreachableServer()
    {
        QFETCH(QString, edited);
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        Scene scene;
        QVERIFY(scene.page);
        scene.click(scene.in(QStringLiteral("customCard"), QStringLiteral("addButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("nameField")));
        scene.click(scene.item(QStringLiteral("nameField")));
        scene.type(QStringLiteral("Files"));
        scene.click(scene.item(QStringLiteral("urlField")));
        scene.type(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port));
        scene.settle();
        QQuickItem *add = scene.item(QStringLiteral("addServerButton"));
        QVERIFY(add);
        scene.opensCentred(QStringLiteral("nameField"));
        const QPointF middle(add->width() / 2, add->height() / 2);
        const QPointF at = add->mapToScene(middle);
        QSignalSpy clicks(add, SIGNAL(clicked()));

        for (int attempt = 1; attempt <= 2; ++attempt) {
            // The same point each time, where Add stood before any line showed.
            QTest::mouseClick(&scene.window, Qt::LeftButton, {}, at.toPoint());
            QCOMPARE(clicks.size(), attempt);
            QTRY_VERIFY(scene.text(QStringLiteral("error")).startsWith(QStringLiteral("Couldn't reach it: ")));
            QTRY_COMPARE(add->property("text").toString(), QStringLiteral("Add"));
            scene.settle();
            QCOMPARE(add->mapToScene(middle), at);
        }
        QCOMPARE(scene.text(QStringLiteral("error")), QStringLiteral("Couldn't reach it: Connection refused"));
        scene.render(QStringLiteral("add-server-unreachable.png"));

        scene.click(scene.item(edited));
        if (edited != QLatin1String("allowWritesBox"))
            scene.type(QStringLiteral("s"));
        QTRY_VERIFY(!scene.item(QStringLiteral("error")));
        scene.settle();
        // The box also swaps the explanation for a longer one: that grows upward too.
        QCOMPARE(add->mapToScene(middle), at);
        QVERIFY(!scene.store->entry(QStringLiteral("files")));
        scene.noComplaint();
    }

    // A token the keyring won't keep: the server is added for this run, and its
    // card says that the token will be asked for again at the next start.
    void aTokenTheKeyringRefusesLastsThisRun()
    {
        FakeHttpServer http;
        QVERIFY(http.listen());
        FakeMcpServer mcp{http};
        mcp.token = QStringLiteral("right");
        Scene scene;
        QVERIFY(scene.page);
        scene.secrets.failWrites({SecretStore::Status::Failed, 9, QStringLiteral("the collection is locked")});
        scene.click(scene.in(QStringLiteral("customCard"), QStringLiteral("addButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("nameField")));
        scene.click(scene.item(QStringLiteral("nameField")));
        scene.type(QStringLiteral("Files"));
        scene.click(scene.item(QStringLiteral("urlField")));
        scene.type(mcp.url().toString());
        scene.click(scene.item(QStringLiteral("tokenField")));
        scene.type(QStringLiteral("right"));
        scene.click(scene.item(QStringLiteral("addServerButton")));
        QTRY_VERIFY(!scene.item(QStringLiteral("nameField")));
        QTRY_VERIFY(scene.in(QStringLiteral("connectedSection"), QStringLiteral("card-files")));
        QCOMPARE(scene.in(QStringLiteral("card-files"), QStringLiteral("message"))->property("text"),
                 QStringLiteral("The keyring didn’t take the token, so Quillo asks for it again at the next start."));
        QVERIFY(scene.store->entry(QStringLiteral("files"))->status.is<ConnectorStatus::On>());
        QVERIFY(scene.store->toolsJSON().contains(QStringLiteral("files__")));
        QFile file(scene.folder.path() + QStringLiteral("/connectors.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY(saved.contains("files"));
        QVERIFY(!saved.contains("right"));
    }

    // A browser sign-in that succeeded but that the keyring won't keep: the card
    // moves to Connected and says it is signed in for this run only, not that a
    // sign-in failed.
    void aSignInTheKeyringRefusesLastsThisRun()
    {
        Scene scene;
        QVERIFY(scene.page);
        scene.secrets.failWrites({SecretStore::Status::Failed, 9, QStringLiteral("the collection is locked")});
        scene.flows.answer = Credential{QStringLiteral("google-token")};
        scene.click(scene.in(QStringLiteral("card-google"), QStringLiteral("connectButton")));
        QTRY_VERIFY(scene.in(QStringLiteral("connectedSection"), QStringLiteral("card-google")));
        const auto message = [&] {
            QQuickItem *line = scene.in(QStringLiteral("card-google"), QStringLiteral("message"));
            return line ? line->property("text").toString() : QString();
        };
        QTRY_COMPARE(message(), QStringLiteral("Signed in for this run only: the keyring didn’t take the sign-in."));
        QVERIFY(scene.store->entry(QStringLiteral("google"))->status.is<ConnectorStatus::On>());
        QVERIFY(!scene.store->entry(QStringLiteral("google"))->error);
        scene.noComplaint();
    }

    void checkingHoldsWhatWasTyped()
    {
        Scene scene;
        QVERIFY(scene.page);
        scene.held = true;
        scene.click(scene.in(QStringLiteral("customCard"), QStringLiteral("addButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("nameField")));
        scene.click(scene.item(QStringLiteral("nameField")));
        scene.type(QStringLiteral("Held"));
        scene.click(scene.item(QStringLiteral("urlField")));
        scene.type(QStringLiteral("https://held.example.com/mcp"));
        QQuickItem *add = scene.item(QStringLiteral("addServerButton"));
        scene.click(add);
        QTRY_COMPARE(add->property("text"), QStringLiteral("Checking…"));
        QVERIFY(!add->isEnabled());
        // Edits while it checks don't reach the add, and Cancel doesn't stop it.
        scene.click(scene.item(QStringLiteral("nameField")));
        scene.type(QStringLiteral("Other"));
        scene.click(scene.item(QStringLiteral("addServerCancel")));
        QTRY_VERIFY(!scene.item(QStringLiteral("nameField")));
        scene.held = false;
        QTRY_VERIFY(scene.store->entry(QStringLiteral("held")));
        QCOMPARE(scene.store->entry(QStringLiteral("held"))->spec.name, QStringLiteral("Held"));
        // Opened again, the sheet starts empty.
        scene.click(scene.in(QStringLiteral("customCard"), QStringLiteral("addButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("nameField")));
        QCOMPARE(scene.text(QStringLiteral("nameField")), QString());
        QTest::keyClick(&scene.window, Qt::Key_Escape);
        QTRY_VERIFY(!scene.item(QStringLiteral("nameField")));
        scene.noComplaint();
    }

    void slackCompanyApp()
    {
        Scene scene;
        QVERIFY(scene.page);
        // Slack on: the link shows on the card only while Slack is off.
        scene.store->disconnect(QStringLiteral("slack"));
        QTRY_VERIFY(scene.in(QStringLiteral("card-slack"), QStringLiteral("slackAppButton")));
        QCOMPARE(scene.in(QStringLiteral("card-slack"), QStringLiteral("slackAppButton"))->property("text"),
                 QStringLiteral("Your company’s app…"));
        scene.click(scene.in(QStringLiteral("card-slack"), QStringLiteral("slackAppButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("clientIDField")));
        QCOMPARE(scene.text(QStringLiteral("clientIDField")), QStringLiteral("1234567.7654321"));
        scene.settle();
        scene.opensCentred(QStringLiteral("clientIDField"));
        QQuickItem *use = scene.item(QStringLiteral("useButton"));
        const QPointF useAt = use->mapToScene(QPointF(use->width() / 2, use->height() / 2));
        QVERIFY(scene.item(QStringLiteral("quilloAppButton")));
        // A wrong ID keeps the sheet open with the store's text.
        QQuickItem *field = scene.item(QStringLiteral("clientIDField"));
        field->setProperty("text", QString());
        scene.click(field);
        scene.type(QStringLiteral("12345.123456"));
        QTest::keyClick(&scene.window, Qt::Key_Return);
        QTRY_COMPARE(scene.text(QStringLiteral("error")),
                     QStringLiteral("That isn't a Slack client ID. It looks like 1234567890.1234567890, under Basic "
                                    "Information, App Credentials."));
        // The error line grows the sheet upward: Use stays under the pointer.
        scene.settle();
        QCOMPARE(use->mapToScene(QPointF(use->width() / 2, use->height() / 2)), useAt);
        scene.render(QStringLiteral("slack-app-sheet.png"));
        QCOMPARE(scene.store->slackClientID(), QStringLiteral("1234567.7654321"));
        // Quillo's app again: the ID goes, the sheet closes and Slack signs in.
        scene.click(scene.item(QStringLiteral("quilloAppButton")));
        QTRY_VERIFY(!scene.item(QStringLiteral("clientIDField")));
        QVERIFY(!scene.store->slackClientID());
        QTRY_VERIFY(scene.store->isSigningIn(QStringLiteral("slack")));
        scene.noComplaint();
    }

    // The company app sheet's refusal is about the ID as it was typed: any edit of
    // the field takes it away, as the add-server sheet's error goes.
    void theSlackRefusalGoesWithAnEdit_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("left");
        QTest::addRow("a digit typed") << "7"
                                       << "12345.1234567";
        QTest::addRow("Backspace") << "Backspace"
                                   << "12345.12345";
        QTest::addRow("a paste") << "Ctrl+V"
                                 << "12345.123456PASTED";
        QTest::addRow("all cut") << "Ctrl+A, Ctrl+X"
                                 << "";
    }
    void theSlackRefusalGoesWithAnEdit()
    {
        QFETCH(QString, keys);
        QFETCH(QString, left);
        Scene scene;
        QVERIFY(scene.page);
        scene.store->disconnect(QStringLiteral("slack"));
        QTRY_VERIFY(scene.in(QStringLiteral("card-slack"), QStringLiteral("slackAppButton")));
        scene.click(scene.in(QStringLiteral("card-slack"), QStringLiteral("slackAppButton")));
        QTRY_VERIFY(scene.item(QStringLiteral("clientIDField")));
        QQuickItem *field = scene.item(QStringLiteral("clientIDField"));
        scene.click(field);
        QTest::keySequence(&scene.window, QKeySequence::SelectAll);
        scene.type(QStringLiteral("12345.123456"));
        QTest::keyClick(&scene.window, Qt::Key_Return);
        QTRY_VERIFY(scene.item(QStringLiteral("error")));

        QGuiApplication::clipboard()->setText(QStringLiteral("PASTED"));
        QTest::keySequence(&scene.window, QKeySequence(keys));
        QCOMPARE(field->property("text").toString(), left);
        QTRY_VERIFY(!scene.item(QStringLiteral("error")));
        QVERIFY(scene.item(QStringLiteral("useButton")));
        QCOMPARE(scene.store->slackClientID(), QStringLiteral("1234567.7654321"));
        scene.noComplaint();
    }

    // The main window's page finds the store through the host; a store-less page
    // still keeps its cards at the column width.
    void theHostsStore()
    {
        {
            Scene scene(1100, Scene::fromHost);
            QVERIFY(scene.page);
            QTRY_VERIFY(scene.item(QStringLiteral("card-google")));
            QQuickItem *custom = scene.item(QStringLiteral("customCard"));
            QVERIFY(qAbs(custom->width() - scene.item(QStringLiteral("card-google"))->width()) < 1);
            // The page follows the host's store.
            scene.host.setStore(nullptr);
            QTRY_VERIFY(!scene.item(QStringLiteral("card-google")));
            scene.noComplaint();
        }

        Scene alone(1100, Scene::none);
        QVERIFY(alone.page);
        QVERIFY(!alone.item(QStringLiteral("card-google")));
        QVERIFY(alone.item(QStringLiteral("customCard")));
        QVERIFY(alone.item(QStringLiteral("customCard"))->width() > 200);
        QVERIFY(alone.item(QStringLiteral("planned-figma")));
        QVERIFY(alone.item(QStringLiteral("planned-figma"))->width() > 200);
        alone.noComplaint();
    }

    void renders_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::addRow("2") << 720 << 2;
        QTest::addRow("3") << 1200 << 3;
        QTest::addRow("4") << 1600 << 4;
    }
    void renders()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        Scene scene(width);
        QVERIFY(scene.page);
        QCOMPARE(scene.page->property("columns").toInt(), columns);
        // The cards of a section keep the column width, fillers and all.
        QQuickItem *google = scene.item(QStringLiteral("card-google"));
        QQuickItem *github = scene.item(QStringLiteral("card-github"));
        const double cell = scene.item(QStringLiteral("availableSection"))->property("cellWidth").toDouble();
        const double gap = (scene.item(QStringLiteral("availableSection"))->width() - columns * cell) / (columns - 1);
        QVERIFY(cell > 200);
        QVERIFY(gap > 0 && gap < 20);
        QVERIFY(qAbs(google->width() - cell) < 1);
        QVERIFY(qAbs(github->width() - cell) < 1);
        scene.render(QStringLiteral("connectors-page-%1.png").arg(columns));
        scene.noComplaint();
    }
};

QTEST_MAIN(TestConnectorsViews)
#include "tst_connectors_views.moc"
