// The connector card's rules over a store holding every status.
#include "EchoServer.h"

#include "connectors/Catalog.h"
#include "connectors/ConnectorCardModel.h"
#include "connectors/ConnectorStore.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "platform/base/NextSignal.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/MemorySecretStore.h"
#include "tools/ToolServer.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Microsoft's sign-in is refused; the others wait for ever. GitHub shows its code.
class Flows final : public SignInFlows
{
public:
    // GitHub is the only sign-in this can report as missing. The flag is read on each call, so Rig
    // can set it after construction, as long as it does so before the store asks.
    bool isSetUp(ConnectorAuth auth) const override { return !(gitHubMissing && auth == ConnectorAuth::GitHub); }
    // There is no co_await or co_return here, so this is an ordinary function and the exception
    // leaves at the call itself, not when the task is awaited.
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential) override { throw MCPError::unauthorized(); }
    QCoro::Task<Credential> signIn(ConnectorAuth auth, std::optional<QString>, std::shared_ptr<SignInCancel>) override
    {
        // The co_await below makes this function a coroutine, so the exception is kept in the task
        // and reaches whoever awaits it. Its text ends up on the card as "Couldn’t connect: access
        // denied".
        if (auth == ConnectorAuth::Microsoft)
            throw OAuthError::refused(QStringLiteral("access denied"));
        // Nothing renames the object, so the signal doesn't come and the task stays suspended.
        // That holds the connector in its signing-in state for as long as a test looks at it.
        co_await Signals::next(&never, &QObject::objectNameChanged);
        co_return Credential{};
    }
    QCoro::Task<Credential> signInWithDeviceCode(const ShowCode &showCode, std::shared_ptr<SignInCancel>) override
    {
        showCode(QStringLiteral("ABCD-1234"), QUrl(QStringLiteral("https://github.com/login/device")));
        co_await Signals::next(&never, &QObject::objectNameChanged);
        co_return Credential{};
    }
    bool gitHubMissing = false;
    QObject never;
};

// First: Google signing in, GitHub showing its code, Slack on through the
// company app as "Acme", Microsoft in trouble, "acme" on and "docs" off.
// Second: Slack to reconnect, Google on without Gmail and Drive, Microsoft off
// after a refusal, GitHub off and not set up.
struct Rig
{
    // Members are built in this order and destroyed in reverse. The secrets must exist before the
    // keychain that takes them, and the store must stay last so that it goes before the keychain,
    // flows, network and clock it was given.
    QTemporaryDir folder;
    MemorySecretStore secrets;
    Keychain keychain{secrets};
    Flows flows;
    ManualClock clock;
    QNetworkAccessManager network;
    // A Slack client ID of the company's own is what makes the first rig's card say "your
    // company’s app". Only that rig hands these preferences to its store.
    std::unique_ptr<Preferences> preferences = Preferences::inMemory(
        {{QStringLiteral("slackClientID"), QStringLiteral("1234567.7654321")}});
    std::unique_ptr<ConnectorStore> store;

    // Order matters throughout: the custom servers' file and the credentials are written first,
    // then the store is made and restores from them, and only then are connectors moved into the
    // states the rows expect.
    explicit Rig(bool second)
    {
        QJsonArray custom;
        for (const char *id : {"acme", "docs"})
            custom.append(QJsonObject{{"id", id},
                                      {"name", QString::fromLatin1(id).toUpper()},
                                      {"url", QStringLiteral("https://%1.example.com/mcp").arg(QLatin1String(id))},
                                      {"allowWrites", false}});
        QFile file(folder.path() + QStringLiteral("/connectors.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(custom).toJson());
        // Closing flushes the buffered write, so the store finds the whole list when it reads the
        // folder.
        file.close();
        Credential slack{QStringLiteral("token")};
        slack.account = QStringLiteral("Acme");
        keep(QStringLiteral("slack"), slack);
        keep(QStringLiteral("microsoft"), Credential{QStringLiteral("token")});
        Credential google{QStringLiteral("token")};
        // Only the calendar scope is recorded. Gmail and Drive are therefore missing, which the
        // second rig's card reports as "Gmail, Google Drive not allowed".
        google.scopes = QStringList{QStringLiteral("https://www.googleapis.com/auth/calendar")};
        keep(QStringLiteral("google"), google);
        flows.gitHubMissing = second;
        // A local echo server stands in for each server, so loading tools needs no provider. Its
        // flag is true for outlook and onedrive alone, which is how Microsoft differs from the
        // connectors that load well.
        store = std::make_unique<ConnectorStore>(
            keychain, flows, network, clock, folder.path(), [](const ServerSpec &server, const std::optional<QString> &) {
                return std::make_shared<EchoServer>(server.id == QLatin1String("outlook") ||
                                                    server.id == QLatin1String("onedrive"));
            });
        if (!second)
            store->usePreferences(*preferences);
        // Restoring finishes later than the constructor, so loading tools or connecting has to
        // wait until the store knows its connectors and credentials.
        TestSupport::waitUntil([&] { return store->isRestored(); });
        if (!second) {
            // "docs" is left out on purpose: its tools are not loaded, and that alone separates
            // its "available" card from the "connected" one of "acme".
            for (const char *id : {"acme", "slack", "microsoft"})
                TestSupport::waitFor(store->loadTools(QString::fromLatin1(id)));
            // Neither sign-in ends, because both flows wait on a signal that doesn't come. Waiting
            // for them here would hang the rig.
            store->connect(QStringLiteral("google"));
            store->connect(QStringLiteral("github"));
        } else {
            TestSupport::waitFor(store->loadTools(QStringLiteral("google")));
            // Refusing a credential and forgetting one lead to different cards: Slack becomes
            // "expired" and asks to sign in again, while Microsoft goes back to "available".
            store->credentialRefused(QStringLiteral("slack"));
            store->forgetCredential(QStringLiteral("microsoft"));
            store->connect(QStringLiteral("microsoft"));
            // The refusal arrives through the sign-in task, so the card's message is only settled
            // once the store no longer counts Microsoft as signing in.
            TestSupport::waitUntil([&] { return !store->isSigningIn(QStringLiteral("microsoft")); });
        }
    }
    // Writes straight to the secret store, under "connector:slack" for Slack for instance, in the
    // JSON form Credential::encode gives. It must run before the store is made, as restoring is
    // what picks the entry up.
    void keep(const QString &id, const Credential &credential)
    {
        secrets.writeNow(Keychain::service(), QStringLiteral("connector:") + id, credential.encode());
    }
};

} // namespace

// Each test function builds its own Rig, and cards() builds one per row, so no row sees state left
// by another. The model reads everything from the store and the flows; the tests set only the
// connector's id and the hovering flag.
class TestConnectorCard : public QObject
{
    Q_OBJECT

private slots:
    void cards_data()
    {
        QTest::addColumn<bool>("second");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("hovering");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("actionText");
        QTest::addColumn<QStringList>("buttons");
        // Google has a stored credential in this rig too, yet a sign-in under way takes
        // precedence: the card is "available" and shows the catalog's hint with a cancel button.
        QTest::addRow("browser sign-in") << false << "google" << false << "available"
                                         << "signingIn"
                                         << ""
                                         << "" << Catalog::google().signInHint << QStringList{"cancel"};
        // U+2060 is a word joiner. One on each side of the hyphen keeps the code from being broken
        // over two lines.
        QTest::addRow("device code") << false << "github" << false << "available"
                                     << "signingIn"
                                     << ""
                                     << "" << QStringLiteral("Enter ABCD\u2060-\u20601234 at github.com/login/device")
                                     << QStringList{"copyCode", "cancel"};
        QTest::addRow("on, company app") << false << "slack" << false << "connected"
                                         << "connected"
                                         << ""
                                         << ""
                                         << "Acme · your company’s app" << QStringList{};
        // The only difference from the row above is hovering: a connected card with nothing to
        // report hides its disconnect button until then.
        QTest::addRow("on, hovering") << false << "slack" << true << "connected"
                                      << "connected"
                                      << ""
                                      << ""
                                      << "Acme · your company’s app" << QStringList{"disconnect"};
        // Trouble keeps the trailing state "connected" while the style turns "expired". The
        // buttons show without hovering, since there is something to act on.
        QTest::addRow("trouble") << false << "microsoft" << false << "expired"
                                 << "connected"
                                 << "Quillo can’t reach Microsoft 365 right now."
                                 << "warning"
                                 << "" << QStringList{"tryAgain", "disconnect"};
        QTest::addRow("custom on") << false << "acme" << false << "connected"
                                   << "connected"
                                   << ""
                                   << ""
                                   << "" << QStringList{};
        // A custom server that is off still offers "disconnect", because that button is how it is
        // removed; the built-in connectors that are off have no buttons.
        QTest::addRow("custom off") << false << "docs" << false << "available"
                                    << "connect"
                                    << ""
                                    << ""
                                    << "" << QStringList{"disconnect"};
        QTest::addRow("reconnect") << true << "slack" << false << "expired"
                                   << "expired"
                                   << "Signed out by Slack. Connect again."
                                   << "warning"
                                   << "" << QStringList{"signInAgain", "disconnect"};
        QTest::addRow("not allowed") << true << "google" << false << "connected"
                                     << "connected"
                                     << ""
                                     << ""
                                     << "Gmail, Google Drive not allowed" << QStringList{"allowRest", "disconnect"};
        QTest::addRow("off after a refusal") << true << "microsoft" << false << "available"
                                             << "connect"
                                             << "Couldn’t connect: access denied"
                                             << "danger"
                                             << "" << QStringList{};
        // The trailing state is still "connect" when GitHub isn't set up. What changes is whether
        // the button is enabled, which connectButtonAndLabels checks.
        QTest::addRow("off, not set up") << true << "github" << false << "available"
                                         << "connect"
                                         << ""
                                         << ""
                                         << "" << QStringList{};
    }
    void cards()
    {
        QFETCH(bool, second);
        QFETCH(QString, id);
        QFETCH(bool, hovering);
        Rig rig(second);
        ConnectorCardModel card(rig.store.get(), &rig.flows);
        card.setConnectorID(id);
        card.setHovering(hovering);
        QTEST(card.style(), "style");
        QTEST(card.trailing(), "trailing");
        QTEST(card.message(), "message");
        QTEST(card.messageTone(), "tone");
        QTEST(card.actionText(), "actionText");
        QTEST(card.buttons(), "buttons");
    }

    void connectButtonAndLabels()
    {
        Rig rig(true);
        ConnectorCardModel card(rig.store.get(), &rig.flows);
        card.setConnectorID(QStringLiteral("github"));
        // The second rig sets gitHubMissing, so GitHub's button is disabled and its tooltip says
        // why. Microsoft, whose sign-in is set up, has an enabled button and an empty tooltip.
        QVERIFY(!card.connectEnabled());
        QCOMPARE(card.connectTooltip(), QStringLiteral("Not set up in this build of Quillo"));
        card.setConnectorID(QStringLiteral("microsoft"));
        QVERIFY(card.connectEnabled());
        QCOMPARE(card.connectTooltip(), QString());
        QCOMPARE(card.title(), QStringLiteral("Microsoft 365"));
        card.setConnectorID(QStringLiteral("google"));
        QCOMPARE(card.allowRestTooltip(), QStringLiteral("Sign in again and tick Gmail, Google Drive"));
        QCOMPARE(card.slackLinkTitle(), QStringLiteral("Use your company’s app…"));
        // For a custom server the blurb is the host of its address, and disconnecting is labelled
        // "Remove".
        card.setConnectorID(QStringLiteral("docs"));
        QCOMPARE(card.disconnectLabel(), QStringLiteral("Remove"));
        QCOMPARE(card.blurb(), QStringLiteral("docs.example.com"));
    }

    void deviceCodeHost_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("text");
        // The scheme and the query are dropped and the path is kept, so "?x=1" must not appear in
        // the text.
        QTest::addRow("with a host") << "https://github.example/login/device?x=1"
                                     << QStringLiteral("Enter ABCD\u2060-\u20601234 at github.example/login/device");
        QTest::addRow("with a port") << "http://127.0.0.1:8787/github-web/login/device"
                                     << QStringLiteral(
                                            "Enter ABCD\u2060-\u20601234 at 127.0.0.1:8787/github-web/login/device");
        // A page without a host can't tell the user where to go, so the text falls back to
        // github.com/login/device.
        QTest::addRow("without one") << "/login/device"
                                     << QStringLiteral("Enter ABCD\u2060-\u20601234 at github.com/login/device");
    }
    void deviceCodeHost()
    {
        QFETCH(QString, page);
        GitHubDeviceCode code;
        code.user = QStringLiteral("ABCD-1234");
        code.verification = QUrl(page);
        QTEST(ConnectorCardModel::deviceCodeText(code), "text");
    }
};

QTEST_GUILESS_MAIN(TestConnectorCard)
#include "tst_connectors_card.moc"
