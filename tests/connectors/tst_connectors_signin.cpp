// The store's sign-ins, cancels, disconnects and Slack company app with a
// scripted sign-in fake, scripted tool servers and the in-memory secret store.
#include "connectors/Catalog.h"
#include "connectors/ConnectorCardModel.h"
#include "connectors/ConnectorError.h"
#include "connectors/ConnectorStore.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "platform/base/Preferences.h"
#include "platform/keychain/MemorySecretStore.h"
#include "tools/ToolServer.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTimer>

namespace {

// Lists a read-only tool, and one that Gmail's tool list admits.
class ListingServer final : public ToolServer
{
public:
    QCoro::Task<QList<MCPTool>> listTools() override
    {
        co_return QList<MCPTool>{
            MCPTool{QStringLiteral("search"), QStringLiteral("Finds"), R"({"type":"object"})", true},
            MCPTool{QStringLiteral("search_threads"), QStringLiteral("Finds mail"), R"({"type":"object"})", true}};
    }
    QCoro::Task<MCPToolResult> callTool(QString, QByteArray, Http::Abort) override { co_return MCPToolResult{}; }
};

// A sign-in waits at the gate, then answers with the credential or throws
// what `failure` throws; a canceled one ends as the real flows do.
class ScriptedSignIns final : public SignInFlows
{
public:
    // Each waiting answer() holds its own copy of this flag's pointer and looks at it before it
    // touches a member, so a sign-in that outlives this object ends instead of reading freed
    // memory.
    ~ScriptedSignIns() override { *m_alive = false; }
    bool isSetUp(ConnectorAuth auth) const override { return !notSetUp.contains(auth); }
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential) override
    {
        ++refreshes;
        if (!refreshed)
            throw MCPError::unauthorized();
        co_return *refreshed;
    }

    // Records the attempt before the first wait. A QCoro task runs at once up to its first
    // suspension, so the tests can read these lists directly after connect(). A missing client id
    // is kept as "-", which tells it from an empty one.
    QCoro::Task<Credential> signIn(ConnectorAuth auth, std::optional<QString> slackClientID,
                                   std::shared_ptr<SignInCancel> cancel) override
    {
        started.append(auth);
        cancels.append(cancel);
        clientIDs.append(slackClientID.value_or(QStringLiteral("-")));
        co_return co_await answer(std::move(cancel));
    }
    // The code is handed over before the wait, so it is on the entry as soon as connect() returns.
    // No client id is recorded here, so clientIDs can be shorter than started.
    QCoro::Task<Credential> signInWithDeviceCode(const ShowCode &showCode, std::shared_ptr<SignInCancel> cancel) override
    {
        started.append(ConnectorAuth::GitHub);
        cancels.append(cancel);
        showCode(QStringLiteral("ABCD-1234"), QUrl(QStringLiteral("https://github.com/login/device")));
        co_return co_await answer(std::move(cancel));
    }
    // Later, from the event loop, as a provider's answer comes.
    void open() { released = true; }

    QCoro::Task<Credential> answer(std::shared_ptr<SignInCancel> cancel)
    {
        const std::shared_ptr<bool> alive = m_alive; // a rig that ends leaves its sign-ins waiting
        // Each start closes the gate again, so open() has to come after the sign-in it is meant
        // for. One flag serves all sign-ins that are waiting.
        released = false;
        do {
            // The wait comes before the first check, so the answer never arrives inside connect()
            // itself, and a cancel is noticed at the next 2 ms turn rather than at once.
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            // Read through the local copy, since the object and its members may be gone after the
            // sleep. Such an end is not counted in canceledEnds.
            if (!*alive)
                throw OAuthError::canceled();
        } while (!released && !(cancel->isCanceled() && !ignoresCancel));
        // A cancel wins over an open gate and over a scripted failure. With ignoresCancel set this
        // is skipped and the credential comes back anyway.
        if (cancel->isCanceled() && !ignoresCancel) {
            ++canceledEnds;
            throw OAuthError::canceled();
        }
        if (failure)
            failure();
        co_return credential;
    }

    QList<ConnectorAuth> notSetUp;
    QList<ConnectorAuth> started;
    QList<std::shared_ptr<SignInCancel>> cancels;
    int canceledEnds = 0;
    QStringList clientIDs;
    Credential credential{QStringLiteral("new-token"), QStringLiteral("new-refresh")};
    std::function<void()> failure;
    std::optional<Credential> refreshed; // a refresh's answer; none: refused
    int refreshes = 0;
    bool ignoresCancel = false; // answers anyway, as a flow that missed the cancel would
    bool released = false;

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

struct Rig
{
    QTemporaryDir folder;
    MemorySecretStore secrets;
    Keychain keychain{secrets};
    // Declared before the store, so it outlives it; signInsEndWithTheStore relies on that when it
    // resets the store and then counts the ended sign-ins here.
    ScriptedSignIns flows;
    ManualClock clock;
    QNetworkAccessManager network;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    std::unique_ptr<ConnectorStore> store;

    Rig()
    {
        store = std::make_unique<ConnectorStore>(
            keychain, flows, network, clock, folder.path(),
            [](const ServerSpec &, const std::optional<QString> &) { return std::make_shared<ListingServer>(); });
        store->usePreferences(*preferences);
        TestSupport::waitUntil([&] { return store->isRestored(); });
    }
    const ConnectorStore::Entry &entry(const QString &id) { return *store->entry(id); }
    // Reads the secret store directly, past the connector store's own memory, and gives the
    // encoded bytes; empty means no item is kept.
    QByteArray kept(const QString &id)
    {
        return secrets.readNow(Keychain::service(), QStringLiteral("connector:") + id).data;
    }
    void finish() { flows.open(); }
    // True also when no sign-in ever began, so a test still has to check the status it expects.
    bool ended(const QString &id)
    {
        return TestSupport::waitUntil([&] { return !store->isSigningIn(id); });
    }
    // A stored credential and a status, as earlier runs leave them.
    void connectNow(const QString &id)
    {
        // On a connector that is already on this runs a second sign-in, as the "again" row below
        // needs. finish() has to follow connect(), because the new sign-in closes the gate.
        store->connect(id);
        finish();
        ended(id);
    }
};

const QString google = QStringLiteral("google");

} // namespace

class TestConnectorSignIn : public QObject
{
    Q_OBJECT

private slots:
    void connectTwiceStartsOneSignIn()
    {
        Rig rig;
        rig.store->connect(google);
        rig.store->connect(google);
        // The second connect() finds a sign-in running and starts nothing. No event loop turn is
        // needed before this check, since the first one has already reached the fake.
        QCOMPARE(rig.flows.started.size(), 1);
        QVERIFY(rig.entry(google).status.is<ConnectorStatus::SigningIn>());
        rig.finish();
        QVERIFY(rig.ended(google));
        QVERIFY(rig.entry(google).status.is<ConnectorStatus::On>());
        // Read with no further wait: the item has to be in the keyring by the time the sign-in
        // counts as ended.
        QCOMPARE(Credential::decode(rig.kept(google))->accessToken, QStringLiteral("new-token"));
    }

    void kindNotSetUpStartsNothing()
    {
        Rig rig;
        rig.flows.notSetUp = {ConnectorAuth::Google};
        rig.store->connect(google);
        QVERIFY(rig.flows.started.isEmpty());
        QVERIFY(rig.entry(google).status.is<ConnectorStatus::Off>());
    }

    // previous: the status before the sign-in; held: a credential stays stored.
    void endings_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        // The status before the sign-in is what an unsuccessful one returns to. From off or on, a
        // refusal's text goes into the entry's error; from reconnect it replaces the reconnect
        // text and the error stays empty. A cancel brings back the earlier text and leaves no
        // error.
        QTest::addRow("cancel from off") << "off" << true << "off"
                                         << "";
        QTest::addRow("refusal from off") << "off" << false << "off"
                                          << "access denied";
        QTest::addRow("cancel while on") << "on" << true << "on"
                                         << "";
        QTest::addRow("refusal while on") << "on" << false << "on"
                                          << "access denied";
        QTest::addRow("refusal from reconnect") << "reconnect" << false << "reconnect:access denied"
                                                << "";
        QTest::addRow("cancel from reconnect") << "reconnect" << true << "reconnect:Signed out by Google. Connect again."
                                               << "";
    }
    void endings()
    {
        QFETCH(QString, before);
        QFETCH(bool, cancel);
        QFETCH(QString, status);
        QFETCH(QString, error);
        Rig rig;
        if (before != QLatin1String("off"))
            rig.connectNow(google);
        if (before == QLatin1String("reconnect"))
            rig.store->credentialRefused(google);
        // Scripted only now, because the sign-in made by connectNow() above has to succeed first.
        rig.flows.failure = [] { throw OAuthError::refused(QStringLiteral("access denied")); };
        rig.store->connect(google);
        QVERIFY(rig.entry(google).status.is<ConnectorStatus::SigningIn>());
        // The gate is left shut on the cancel path; the cancel alone ends the wait, and it is
        // checked before the failure, so "access denied" can't appear there.
        if (cancel)
            rig.store->cancelSignIn(google);
        else
            rig.finish();
        QVERIFY(rig.ended(google));
        const ConnectorStatus &now = rig.entry(google).status;
        QString shown = now.is<ConnectorStatus::On>()          ? QStringLiteral("on")
                        : now.is<ConnectorStatus::Off>()       ? QStringLiteral("off")
                        : now.is<ConnectorStatus::Reconnect>() ? QStringLiteral("reconnect:") + now.text()
                                                               : QStringLiteral("other");
        QCOMPARE(shown, status);
        QCOMPARE(rig.entry(google).error.value_or(QString()), error);
    }

    void disconnectMidSignInKeepsNothing()
    {
        Rig rig;
        rig.store->connect(google);
        // From here the fake goes on despite the cancel that disconnect() sends, so a good
        // credential arrives after the disconnect and the store has to drop it.
        rig.flows.ignoresCancel = true;
        rig.store->disconnect(google);
        QVERIFY(rig.entry(google).status.is<ConnectorStatus::Off>());
        QVERIFY(!rig.store->isSigningIn(google));
        rig.finish();
        // Far longer than the fake's 2 ms poll, so the late answer has come by the time the checks
        // below run.
        QTest::qWait(50);
        QVERIFY(rig.entry(google).status.is<ConnectorStatus::Off>());
        QVERIFY(!rig.store->account(google) && !rig.store->isConnected(rig.entry(google)));
        QVERIFY(rig.kept(google).isEmpty());
        QCOMPARE(rig.secrets.count(), 0);
    }

    // The flows outlive the store: its sign-ins end with it, rather than waiting on
    // a browser forever and coming back to a store that is gone.
    void signInsEndWithTheStore()
    {
        Rig rig;
        rig.store->connect(google);
        rig.store->connect(QStringLiteral("github"));
        // Google goes through signIn() and GitHub through the device code, so both ways have to
        // pass on a cancel the store can set.
        QCOMPARE(rig.flows.cancels.size(), 2);
        rig.store.reset();
        for (const std::shared_ptr<SignInCancel> &cancel : std::as_const(rig.flows.cancels))
            QVERIFY(cancel->isCanceled());
        // The cancels are set at once, but each waiting sign-in sees its own only after the sleep
        // it is in, so the ends are waited for.
        QTRY_COMPARE(rig.flows.canceledEnds, 2);
    }

    void disconnectClearsAll()
    {
        Rig rig;
        rig.flows.credential.account = QStringLiteral("me@example.com");
        rig.connectNow(google);
        QCOMPARE(rig.entry(google).account, QStringLiteral("me@example.com"));
        rig.store->disconnect(google);
        QCOMPARE(rig.entry(google), ConnectorStore::Entry{Catalog::google()});
        QCOMPARE(rig.store->toolsJSON(), QStringLiteral("[]"));
        // The in-memory state is cleared at once, while the delete in the keyring may land later.
        QVERIFY(TestSupport::waitUntil([&] { return rig.kept(google).isEmpty(); }));
    }

    // A sign-in that succeeded but that the keyring won't keep: connected for
    // this run, and the card says just that, for a first sign-in as for one
    // again while connected. A later credential the keyring keeps, from a sign-in
    // or written in the background as a refresh's is, takes the line away.
    void aSignInTheKeyringRefusesLastsThisRun_data()
    {
        QTest::addColumn<bool>("again");
        QTest::addColumn<bool>("refreshed");
        QTest::addRow("first sign-in, then a sign-in") << false << false;
        QTest::addRow("signed in again while on, then a sign-in") << true << false;
        QTest::addRow("first sign-in, then a refresh") << false << true;
    }
    void aSignInTheKeyringRefusesLastsThisRun()
    {
        QFETCH(bool, again);
        QFETCH(bool, refreshed);
        Rig rig;
        if (again)
            rig.connectNow(google);
        ConnectorCardModel card(rig.store.get(), &rig.flows);
        card.setConnectorID(google);
        // Writes fail from here until the empty call below lifts it. In the "again" row the first
        // sign-in was kept before this point.
        rig.secrets.failWrites({SecretStore::Status::Failed, -1, QStringLiteral("locked")});
        rig.connectNow(google);
        QVERIFY(rig.entry(google).status.is<ConnectorStatus::On>());
        QVERIFY(!rig.entry(google).error);
        QVERIFY(rig.store->isConnected(rig.entry(google)));
        QCOMPARE(card.message(), QStringLiteral("Signed in for this run only: the keyring didn’t take the sign-in."));
        QCOMPARE(card.messageTone(), QStringLiteral("warning"));
        QCOMPARE(card.trailing(), QStringLiteral("connected"));

        rig.secrets.failWrites({});
        if (refreshed)
            rig.store->storeCredential(Credential{QStringLiteral("refreshed-token")}, google);
        else
            rig.connectNow(google);
        QVERIFY(rig.entry(google).status.is<ConnectorStatus::On>());
        QTRY_COMPARE(card.message(), QString());
        QVERIFY(!rig.kept(google).isEmpty());
    }

    // A refresh of the brand-new credential (a tool call's, the calendar feed's)
    // that lands while the sign-in's own keyring write is out: the sign-in goes on
    // with the refreshed credential and loads the tools, and the keyring keeps
    // the refreshed one.
    void refreshDuringTheSignInsKeyringWriteLoadsTheTools()
    {
        Rig rig;
        rig.flows.refreshed = Credential{QStringLiteral("refreshed-token"), QStringLiteral("new-refresh")};
        // Keeps the sign-in's write pending after the provider has answered; without the hold the
        // write could finish before the refresh gets in between.
        rig.secrets.hold(MemorySecretStore::Call::Write, QStringLiteral("connector:google"));
        rig.store->connect(google);
        rig.finish();
        QVERIFY(TestSupport::waitUntil([&] { return rig.secrets.waiting() == 1; }));
        TestSupport::waitFor(rig.store->refresh(google));
        QCOMPARE(rig.flows.refreshes, 1);

        rig.secrets.release();
        QVERIFY(rig.ended(google));
        QVERIFY(rig.entry(google).status.is<ConnectorStatus::On>());
        QVERIFY(!rig.entry(google).tools.isEmpty());
        QVERIFY(rig.store->toolsJSON().contains(QStringLiteral("gmail__search_threads")));
        // The refreshed credential's write may still be behind the sign-in's own, so this polls
        // until the item decodes to "refreshed-token" rather than reading once.
        QVERIFY(TestSupport::waitUntil([&] {
            const std::optional<Credential> kept = Credential::decode(rig.kept(google));
            return kept && kept->accessToken == QLatin1String("refreshed-token");
        }));
    }

    void gitHubShowsTheCode()
    {
        Rig rig;
        const QString github = Catalog::github().id;
        rig.store->connect(github);
        // The pointer leads into the live entry, so it is used only before finish(): the sign-in's
        // end replaces the status, and with it the SigningIn value.
        const auto *signingIn = std::get_if<ConnectorStatus::SigningIn>(&rig.entry(github).status.value);
        QVERIFY(signingIn && signingIn->code);
        QCOMPARE(signingIn->code->user, QStringLiteral("ABCD-1234"));
        QCOMPARE(signingIn->code->verification.host(), QStringLiteral("github.com"));
        rig.finish();
        QVERIFY(rig.ended(github));
        QVERIFY(rig.entry(github).status.is<ConnectorStatus::On>());
    }

    void slackClientID_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("refused");
        // Surrounding spaces and a line break are cut before the check. "12345.123456" has five
        // and six digits and is refused, while seven and seven pass. A blank text counts as no id
        // at all, which is allowed and still signs in.
        QTest::addRow("trimmed") << " 1234567.7654321 \n"
                                 << "1234567.7654321" << false;
        QTest::addRow("too few digits") << "12345.123456"
                                        << "" << true;
        QTest::addRow("blank is the product's app") << "  "
                                                    << "" << false;
    }
    void slackClientID()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, refused);
        Rig rig;
        try {
            rig.store->setSlackClientID(typed);
            // Reached only when nothing was thrown; the catch below holds the opposite check, so
            // each row fails on the wrong outcome.
            QVERIFY(!refused);
        } catch (const ConnectorError &error) {
            QVERIFY(refused);
            QCOMPARE(error.message(),
                     QStringLiteral("That isn't a Slack client ID. It looks like "
                                    "1234567890.1234567890, under Basic Information, App Credentials."));
            QVERIFY(rig.flows.started.isEmpty());
            return;
        }
        QCOMPARE(rig.store->slackClientID().value_or(QString()), stored);
        QCOMPARE(rig.preferences->string(QStringLiteral("slackClientID")).value_or(QString()), stored);
        // Accepting an id starts Slack's sign-in without a separate connect(). With the blank row
        // no id is passed on and the fake records "-".
        QCOMPARE(rig.flows.started, QList<ConnectorAuth>{ConnectorAuth::Slack});
        QCOMPARE(rig.flows.clientIDs.first(), stored.isEmpty() ? QStringLiteral("-") : stored);
    }

    void sameSlackClientIDConnectsOnlyWithoutACredential()
    {
        Rig rig;
        const QString slack = Catalog::slack().id;
        rig.store->setSlackClientID(QStringLiteral("1234567.7654321"));
        rig.finish();
        QVERIFY(rig.ended(slack));
        QCOMPARE(rig.flows.started.size(), 1);
        rig.store->setSlackClientID(QStringLiteral("1234567.7654321"));
        QCOMPARE(rig.flows.started.size(), 1); // a credential is held: nothing to do
        rig.store->disconnect(slack);
        rig.store->setSlackClientID(QStringLiteral("1234567.7654321"));
        // The id is unchanged, but the disconnect took the credential away, so setting it again
        // starts the second sign-in.
        QCOMPARE(rig.flows.started.size(), 2);
        QVERIFY(rig.store->isSigningIn(slack));
    }

    void clearingTheClientIDForgetsAndReconnects()
    {
        Rig rig;
        const QString slack = Catalog::slack().id;
        rig.store->setSlackClientID(QStringLiteral("1234567.7654321"));
        rig.finish();
        QVERIFY(rig.ended(slack));
        QVERIFY(rig.store->isConnected(rig.entry(slack)));
        // Clearing the id drops the credential right away and starts a sign-in without an id, all
        // before the call returns; the preference key is removed, not left empty.
        rig.store->setSlackClientID(std::nullopt);
        QVERIFY(!rig.store->isConnected(rig.entry(slack)));
        QVERIFY(rig.store->isSigningIn(slack));
        QCOMPARE(rig.flows.clientIDs.last(), QStringLiteral("-"));
        QVERIFY(!rig.preferences->contains(QStringLiteral("slackClientID")));
    }
};

QTEST_GUILESS_MAIN(TestConnectorSignIn)
#include "tst_connectors_signin.moc"
