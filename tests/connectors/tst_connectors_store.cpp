// The connector store with scripted tool servers, the in-memory secret store, a
// counting sign-in fake and a manual clock: start-up, tool loading, refreshes,
// refusals, stale results and tool calls.
#include "connectors/Catalog.h"
#include "connectors/ConnectorError.h"
#include "connectors/ConnectorStore.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "platform/base/NextSignal.h"
#include "platform/keychain/MemorySecretStore.h"
#include "tools/ToolServer.h"

#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Opens what a script holds.
class Gate : public QObject
{
    Q_OBJECT
signals:
    // An opening is not remembered: it resumes what waits at that moment, and a call that reaches
    // the gate later needs another emit.
    void opened();
};

// What one server answers, shared by every client made for it.
struct Script
{
    QList<MCPTool> tools;
    std::optional<QString> acceptedToken; // set: any other token is refused (401)
    std::function<void()> listFailure;    // throws instead of listing
    MCPToolResult result;
    std::function<void()> callFailure;
    bool hold = false; // each call waits for the gate
    Gate gate;
    int lists = 0;
    QStringList tokens; // the token of each request ("" for none)
    QStringList calls;
};

class ScriptedServer final : public ToolServer
{
public:
    // The client holds only a token of its own; what is counted or changed lives in the script,
    // which the test can alter while a request is out.
    ScriptedServer(Script &script, std::optional<QString> token) : m_script(script), m_token(std::move(token)) {}

    QCoro::Task<QList<MCPTool>> listTools() override
    {
        // Both are taken out before the wait: the store may drop the client while its request is
        // held, so nothing after the co_await goes through the members.
        Script &script = m_script;
        const std::optional<QString> token = m_token;
        // Counted and logged before the gate, so a test can see that a request has gone out while
        // its answer is still held.
        ++script.lists;
        script.tokens.append(token.value_or(QString()));
        if (script.hold)
            co_await Signals::next(&script.gate, &Gate::opened);
        // Checked after the gate, so a test can change the accepted token while the request is
        // out. A client without a token is refused as well, because an empty optional differs from
        // any set one. This comes before listFailure, so a refusal hides a scripted failure.
        if (script.acceptedToken && token != script.acceptedToken)
            throw MCPError::unauthorized();
        if (script.listFailure)
            script.listFailure();
        const QList<MCPTool> tools = script.tools; // a copy: the script answers again
        co_return tools;
    }
    QCoro::Task<MCPToolResult> callTool(QString name, QByteArray arguments, Http::Abort) override
    {
        Script &script = m_script;
        const std::optional<QString> token = m_token;
        // The server sees the bare tool name: calling many__t44 with {} is logged as "t44 {}".
        script.calls.append(name + QLatin1Char(' ') + QString::fromUtf8(arguments));
        script.tokens.append(token.value_or(QString()));
        if (script.hold)
            co_await Signals::next(&script.gate, &Gate::opened);
        if (script.acceptedToken && token != script.acceptedToken)
            throw MCPError::unauthorized();
        if (script.callFailure)
            script.callFailure();
        const MCPToolResult result = script.result;
        co_return result;
    }

private:
    Script &m_script;
    std::optional<QString> m_token;
};

class FakeSignIns final : public SignInFlows
{
public:
    bool isSetUp(ConnectorAuth) const override { return true; }
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential credential) override
    {
        ++refreshes;
        seen.append(credential);
        // The count above is already raised when this waits, so tests can tell a refresh in flight
        // from none. refuse is looked at before fail and stands for a credential the provider no
        // longer takes; fail stands for a fault that says nothing about the credential.
        if (hold)
            co_await Signals::next(&gate, &Gate::opened);
        if (refuse)
            throw MCPError::unauthorized();
        if (fail)
            throw KestroError(QStringLiteral("the token endpoint answered 500"));
        // Refresh token, scopes and account carry over from the credential passed in, which lets
        // refreshResultReplacesOnlyItsOwnCredential recognise a stale result by its account. The
        // expiry is dropped, so the fresh token causes no further refresh ahead of time.
        Credential fresh = credential;
        fresh.accessToken = QStringLiteral("fresh-token");
        fresh.expiresAt.reset();
        co_return fresh;
    }

    int refreshes = 0;
    QList<Credential> seen;
    bool hold = false;
    bool refuse = false;
    bool fail = false;
    Gate gate;
};

// The last field marks the tool read-only; the store offers a tool without it as a writing one.
MCPTool readTool(const QString &name)
{
    return MCPTool{name, QStringLiteral("Reads"), R"({"type":"object"})", true};
}

QStringList names(const QList<OfferedTool> &tools)
{
    QStringList list;
    for (const OfferedTool &tool : tools)
        list.append(tool.name);
    return list;
}

QString googleScope(const char *name)
{
    return QStringLiteral("https://www.googleapis.com/auth/") + QLatin1String(name);
}

struct Rig
{
    QTemporaryDir folder;
    MemorySecretStore secrets;
    Keychain keychain{secrets};
    FakeSignIns signIns;
    ManualClock clock;
    QNetworkAccessManager network;
    // Each client holds a reference to its script. std::map keeps those valid when the factory
    // adds further ids, and a server a test has not scripted gets an empty one that lists no
    // tools.
    std::map<QString, Script> scripts; // by server id
    // One pair for each client made: server id and token, "" for none.
    QList<QPair<QString, QString>> made;
    std::unique_ptr<ConnectorStore> store;
    QStringList published;

    // A custom server in "connectors.json", as an earlier run left it.
    bool addCustom(const QJsonObject &server)
    {
        // Overwrites the file with an array of this one server, so it has to be called before
        // make(), and a second call would replace the first. False means the file could not be
        // opened or written.
        QFile file(folder.path() + QStringLiteral("/connectors.json"));
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(QJsonArray{server}).toJson()) > 0;
    }
    void keep(const QString &id, const Credential &credential) { keepText(id, credential.encode()); }
    void keepText(const QString &id, const QByteArray &text)
    {
        secrets.writeNow(Keychain::service(), QStringLiteral("connector:") + id, text);
    }
    // Gives nothing for a missing item. Writes and deletes from the store may land later, which is
    // why tests often poll this.
    std::optional<Credential> kept(const QString &id)
    {
        const auto read = secrets.readNow(Keychain::service(), QStringLiteral("connector:") + id);
        return read.data.isEmpty() ? std::nullopt : Credential::decode(read.data);
    }

    // Builds the store on whatever keep() and addCustom() left, so those come first. Calling it
    // again on the same rig acts as the next start: folder and secrets stay, the store's memory is
    // new. It does not call start(), which some tests do themselves to have tools loaded.
    ConnectorStore &make()
    {
        store = std::make_unique<ConnectorStore>(keychain, signIns, network, clock, folder.path(),
                                                 [this](const ServerSpec &server, const std::optional<QString> &token) {
                                                     made.append({server.id, token.value_or(QString())});
                                                     return std::make_shared<ScriptedServer>(scripts[server.id], token);
                                                 });
        store->onToolsChanged = [this](const QString &json) { published.append(json); };
        return *store;
    }
    bool restored()
    {
        return TestSupport::waitUntil([&] { return store->isRestored(); });
    }
    const ConnectorStore::Entry &entry(const QString &id) { return *store->entry(id); }
    void load(const QString &id) { TestSupport::waitFor(store->loadTools(id)); }
    // Calls without an offered list, as the page does, and turns a KestroError into "thrown: " and
    // its message, so a result and a failure can be compared as one text.
    QString call(const QString &name, const QByteArray &input = "{}")
    {
        try {
            return TestSupport::waitFor(store->callTool(name, input));
        } catch (const KestroError &error) {
            return QStringLiteral("thrown: ") + error.message();
        }
    }
};

// By default one scope for each of the three Google servers, and no expiry, so nothing is
// refreshed unless a test sets one or a server refuses the token.
Credential googleCredential(const QStringList &scopes = {googleScope("gmail.modify"), googleScope("calendar"),
                                                         googleScope("drive")})
{
    Credential credential{QStringLiteral("google-token"), QStringLiteral("google-refresh")};
    credential.scopes = scopes;
    credential.account = QStringLiteral("me@example.com");
    return credential;
}

} // namespace

// QTest::addColumn and QFETCH need the type known to the meta-object system; pageCalls has a
// column of it.
Q_DECLARE_METATYPE(MCPToolResult)

class TestConnectorStore : public QObject
{
    Q_OBJECT

private slots:
    void cleanStartHasFourEntriesOff()
    {
        Rig rig;
        ConnectorStore &store = rig.make();
        QVERIFY(rig.restored());
        QCOMPARE(store.entries().size(), 4);
        QStringList ids;
        for (const auto &entry : store.entries()) {
            ids.append(entry.spec.id);
            QVERIFY(entry.status.is<ConnectorStatus::Off>());
        }
        QCOMPARE(ids, (QStringList{"slack", "github", "google", "microsoft"}));
        // Starting with nothing stored must make no client: the tool list is still "[]"
        // afterwards, and that is not announced.
        store.start();
        QTest::qWait(10);
        QCOMPARE(store.toolsJSON(), QStringLiteral("[]"));
        QVERIFY(rig.published.isEmpty());
        QVERIFY(rig.made.isEmpty());
    }

    void corruptKeychainItemAffectsOnlyItsConnector()
    {
        Rig rig;
        rig.keepText(QStringLiteral("slack"), "not json");
        rig.keep(QStringLiteral("github"), Credential{QStringLiteral("gh-token")});
        // GitHub's own list of admitted tools lets search_issues through and drops not_listed,
        // though the server names both.
        rig.scripts["github"].tools = {readTool("search_issues"), readTool("not_listed")};
        ConnectorStore &store = rig.make();
        store.start();
        QVERIFY(TestSupport::waitUntil([&] { return rig.entry("github").status.is<ConnectorStatus::On>(); }));
        QVERIFY(rig.entry("slack").status.is<ConnectorStatus::Off>());
        QCOMPARE(names(rig.entry("github").tools), QStringList{"github__search_issues"});
        QCOMPARE(rig.made, (QList<QPair<QString, QString>>{{"github", "gh-token"}}));
        QCOMPARE(rig.published.size(), 1);
        // The unreadable item stays where it was.
        QVERIFY(!rig.secrets.readNow(Keychain::service(), QStringLiteral("connector:slack")).data.isEmpty());
    }

    void onlyTheCalendarScopeListsOnlyTheCalendar()
    {
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential({googleScope("calendar")}));
        // Listed in the opposite order from the one expected below, where create_event comes
        // first. Its read-only flag is false, which shows up as writes true on the offered tool.
        rig.scripts["calendar"].tools = {readTool("list_events"),
                                         MCPTool{"create_event", "Creates", R"({"type":"object"})", false}};
        ConnectorStore &store = rig.make();
        QVERIFY(rig.restored());
        QCOMPARE(rig.entry("google").account, std::optional<QString>(QStringLiteral("me@example.com")));
        rig.load(QStringLiteral("google"));
        const auto &google = rig.entry("google");
        QVERIFY(google.status.is<ConnectorStatus::On>());
        QCOMPARE(google.notAllowed, (QStringList{"Gmail", "Google Drive"}));
        QCOMPARE(names(google.tools), (QStringList{"calendar__create_event", "calendar__list_events"}));
        QVERIFY(google.tools[0].writes);
        QVERIFY(!google.tools[1].writes);
        // A server whose scope was not granted is not asked at all; it is just named in notAllowed
        // by its display name.
        QCOMPARE(rig.scripts["gmail"].lists, 0);
        QVERIFY(store.toolsJSON().contains(QStringLiteral("\"writes\":true")));
    }

    void noRecordedScopesOfferNoWriteTools()
    {
        Rig rig;
        rig.keep(QStringLiteral("microsoft"), Credential{QStringLiteral("ms-token")});
        // create_event is held back: with no scopes recorded, nothing shows that writing was
        // allowed. The read tools of both servers are still offered.
        rig.scripts["outlook"].tools = {readTool("search_mail"),
                                        MCPTool{"create_event", "Creates", R"({"type":"object"})", false}};
        rig.scripts["onedrive"].tools = {readTool("search_files")};
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("microsoft"));
        QCOMPARE(names(rig.entry("microsoft").tools), (QStringList{"outlook__search_mail", "onedrive__search_files"}));
    }

    void nothingAllowedAsksToConnectAgain()
    {
        Rig rig;
        // openid opens none of the three servers, so the connector asks to be connected again. The
        // credential goes from memory at once and from the keyring a little later.
        rig.keep(QStringLiteral("google"), googleCredential({QStringLiteral("openid")}));
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("google"));
        QCOMPARE(rig.entry("google").status.text(),
                 QStringLiteral("Nothing was allowed on Google's page. Connect again and tick Select all."));
        // An empty scope list asks for nothing in particular, so this tells just whether a
        // credential is held.
        QVERIFY(!rig.store->hasScopes(QStringLiteral("google"), {}));
        QTRY_VERIFY(!rig.kept(QStringLiteral("google")));
    }

    void partialFailureKeepsEarlierTools()
    {
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential());
        rig.scripts["gmail"].tools = {readTool("get_thread")};
        rig.scripts["calendar"].tools = {readTool("list_events")};
        rig.scripts["drive"].tools = {readTool("search_files")};
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("google"));
        QVERIFY(rig.entry("google").status.is<ConnectorStatus::On>());

        // Gmail and Drive fail while Calendar answers with a new list. The faults are joined in
        // server order, each under its display name; get_thread and search_files survive from the
        // first load, and get_event takes the place of list_events.
        rig.scripts["gmail"].listFailure = [] { throw MCPError::http(503, {}); };
        rig.scripts["drive"].listFailure = [] { throw KestroError(QStringLiteral("no route to host")); };
        rig.scripts["calendar"].tools = {readTool("get_event")};
        LogCapture logs;
        rig.load(QStringLiteral("google"));
        const auto &google = rig.entry("google");
        QCOMPARE(google.status, ConnectorStatus(ConnectorStatus::Trouble{
                                    QStringLiteral("Gmail: the server answered 503; Google Drive: no route to host")}));
        QCOMPARE(names(google.tools), (QStringList{"gmail__get_thread", "calendar__get_event", "drive__search_files"}));
        QVERIFY(logs.contains(QStringLiteral("drive tools: no route to host")));
    }

    void refusalOnTheFirstServerSignsOut()
    {
        Rig rig;
        Credential credential = googleCredential();
        // Without a refresh token there is nothing to refresh with, so the refusal signs out
        // directly.
        credential.refreshToken.reset();
        rig.keep(QStringLiteral("google"), credential);
        rig.scripts["gmail"].acceptedToken = QStringLiteral("other");
        rig.scripts["calendar"].tools = {readTool("list_events")};
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("google"));
        const auto &google = rig.entry("google");
        QCOMPARE(google.status.text(), QStringLiteral("Signed out by Google. Connect again."));
        QVERIFY(google.tools.isEmpty());
        QVERIFY(!google.account);
        // The refused token is shared by all three servers, so after Gmail's refusal the others
        // are not asked.
        QCOMPARE(rig.scripts["calendar"].lists, 0);
        QCOMPARE(rig.scripts["drive"].lists, 0);
        QCOMPARE(rig.signIns.refreshes, 0);
        QTRY_VERIFY(!rig.kept(QStringLiteral("google")));
    }

    void refusedTokenIsRefreshedOnceAndRetried()
    {
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential());
        for (const char *id : {"gmail", "calendar", "drive"})
            rig.scripts[id].acceptedToken = QStringLiteral("fresh-token");
        rig.scripts["drive"].tools = {readTool("search_files")};
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("google"));
        QVERIFY(rig.entry("google").status.is<ConnectorStatus::On>());
        // Gmail refuses google-token, the refresh gives fresh-token and Gmail is asked again.
        // Calendar and Drive then start with the new token, so one refresh does for all three.
        QCOMPARE(rig.signIns.refreshes, 1);
        QCOMPARE(rig.scripts["gmail"].tokens, (QStringList{"google-token", "fresh-token"}));
        QTRY_COMPARE(rig.kept(QStringLiteral("google"))->accessToken, QStringLiteral("fresh-token"));
    }

    void twoCallsNearExpiryShareOneRefresh()
    {
        Rig rig;
        Credential credential = googleCredential();
        // 60 seconds ahead on the manual clock, not the real one; that is already near enough to
        // the expiry for the store to refresh first. The clock counts seconds, Qt wants
        // milliseconds.
        credential.expiresAt = QDateTime::fromMSecsSinceEpoch(qint64((rig.clock.now() + 60) * 1000), Qt::UTC);
        rig.keep(QStringLiteral("google"), credential);
        rig.scripts["drive"].tools = {readTool("search_files")};
        rig.scripts["drive"].result = MCPToolResult{QStringLiteral("found")};
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("google")); // refreshes once itself
        QCOMPARE(rig.signIns.refreshes, 1);

        // Expiring again: two calls at once wait for one refresh.
        Credential expiring = googleCredential();
        expiring.accessToken = QStringLiteral("old-again");
        expiring.expiresAt = QDateTime::fromMSecsSinceEpoch(qint64((rig.clock.now() + 60) * 1000), Qt::UTC);
        rig.store->storeCredential(expiring, QStringLiteral("google"));
        // Held from here, so both calls meet while the refresh is still running.
        rig.signIns.hold = true;
        std::optional<QString> first;
        std::optional<QString> second;
        // A coroutine reaches its captures through the lambda object, so the lambda has to live
        // until both tasks are done.
        auto one = [&](std::optional<QString> &out) -> QCoro::Task<> {
            out = co_await rig.store->callTool(QStringLiteral("drive__search_files"), "{}");
        };
        auto a = one(first);
        auto b = one(second);
        // Two in all: one from the load above and one shared by both calls. Each task ran up to
        // its wait as soon as it was called, so the second has already joined.
        QCOMPARE(rig.signIns.refreshes, 2);
        emit rig.signIns.gate.opened();
        QVERIFY(TestSupport::waitUntil([&] { return first && second; }));
        QCOMPARE(rig.signIns.refreshes, 2);
        QCOMPARE(rig.scripts["drive"].tokens.mid(rig.scripts["drive"].tokens.size() - 2),
                 (QStringList{"fresh-token", "fresh-token"}));
    }

    void refusedAheadOfTimeRefreshSignsOut()
    {
        Rig rig;
        Credential credential = googleCredential();
        // Five seconds past expiry: the refresh is tried before any request, and its refusal signs
        // out without the old token being sent.
        credential.expiresAt = QDateTime::fromMSecsSinceEpoch(qint64((rig.clock.now() - 5) * 1000), Qt::UTC);
        rig.keep(QStringLiteral("google"), credential);
        rig.signIns.refuse = true;
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("google"));
        QCOMPARE(rig.entry("google").status.text(), QStringLiteral("Signed out by Google. Connect again."));
        QCOMPARE(rig.scripts["gmail"].lists + rig.scripts["calendar"].lists + rig.scripts["drive"].lists, 0);
    }

    void failedRefreshKeepsTheCredential()
    {
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential());
        rig.scripts["gmail"].acceptedToken = QStringLiteral("fresh-token");
        rig.signIns.fail = true;
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("google"));
        // An error other than a refusal says nothing about the credential, so the fault is
        // reported under Gmail and the credential stays.
        QVERIFY(rig.entry("google").status.text().startsWith(QStringLiteral("Gmail: the token endpoint answered 500")));
        QVERIFY(rig.store->hasScopes(QStringLiteral("google"), {}));
    }

    void credentialForgottenMidRefreshDropsTheNewOne()
    {
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential());
        rig.make();
        QVERIFY(rig.restored());
        rig.signIns.hold = true;
        std::optional<QString> thrown;
        auto run = [&]() -> QCoro::Task<> {
            try {
                co_await rig.store->refresh(QStringLiteral("google"));
            } catch (const KestroError &error) {
                thrown = error.message();
            }
        };
        // Runs at once up to the held refresh, so the credential is forgotten while the provider's
        // answer is out.
        auto task = run();
        rig.store->forgetCredential(QStringLiteral("google"));
        emit rig.signIns.gate.opened();
        QVERIFY(TestSupport::waitUntil([&] { return thrown.has_value(); }));
        // The refresh itself succeeded, but its credential is gone: the caller gets the
        // unauthorized error, and fresh-token is neither kept in memory nor written.
        QCOMPARE(*thrown, MCPError::unauthorized().message());
        QVERIFY(!rig.store->hasScopes(QStringLiteral("google"), {}));
        QTest::qWait(10);
        QVERIFY(!rig.kept(QStringLiteral("google")));
    }

    // A caller that joins while a new sign-in has replaced the credential the
    // running refresh started from must not store that refresh's result.
    void refreshResultReplacesOnlyItsOwnCredential()
    {
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential());
        rig.make();
        QVERIFY(rig.restored());
        rig.signIns.hold = true;
        // Counts an end either way, since a caller may get a result or an error; the test is about
        // what is stored.
        int ended = 0;
        auto refresh = [&]() -> QCoro::Task<> {
            try {
                co_await rig.store->refresh(QStringLiteral("google"));
            } catch (const KestroError &) {
            }
            ++ended;
        };
        auto first = refresh();
        Credential newer = googleCredential();
        newer.accessToken = QStringLiteral("newer-token");
        newer.refreshToken = QStringLiteral("newer-refresh");
        newer.account = QStringLiteral("newer@example.com");
        rig.store->storeCredential(newer, QStringLiteral("google"));
        auto second = refresh();
        emit rig.signIns.gate.opened();
        QVERIFY(TestSupport::waitUntil([&] { return ended == 2; }));
        QCOMPARE(rig.store->account(QStringLiteral("google")),
                 std::optional<QString>(QStringLiteral("newer@example.com")));
        QTRY_COMPARE(rig.kept(QStringLiteral("google"))->account,
                     std::optional<QString>(QStringLiteral("newer@example.com")));
        QCOMPARE(rig.kept(QStringLiteral("google"))->refreshToken,
                 std::optional<QString>(QStringLiteral("newer-refresh")));
    }

    // The ask loop's tool list is taken at the turn's start; a disconnect since
    // then answers "isn't connected now" and leaves the connector as it is.
    void toolOfADisconnectedConnectorIsNotConnectedNow_data()
    {
        QTest::addColumn<bool>("duringTheCall");
        QTest::addRow("before the call") << false;
        QTest::addRow("during the call") << true;
    }
    void toolOfADisconnectedConnectorIsNotConnectedNow()
    {
        QFETCH(bool, duringTheCall);
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential());
        rig.scripts["gmail"].tools = {readTool("get_thread")};
        rig.scripts["gmail"].acceptedToken = QStringLiteral("google-token");
        rig.scripts["gmail"].result = MCPToolResult{QStringLiteral("a thread")};
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("google"));
        // Taken while the connector is on, as a turn's list is. It still names the tool after the
        // disconnect, so the store has to notice by itself.
        const QList<OfferedTool> offered = rig.store->offeredTools();
        QCOMPARE(names(offered), QStringList{"gmail__get_thread"});
        const QString name = offered[0].name;
        const QByteArray input = "{}";
        std::optional<QString> answer;
        auto call = [&]() -> QCoro::Task<> {
            try {
                answer = co_await rig.store->callTool(name, input, offered);
            } catch (const KestroError &error) {
                answer = QStringLiteral("thrown: ") + error.message();
            }
        };
        if (duringTheCall) {
            // Set only after the load, which would otherwise wait at the gate too.
            rig.scripts["gmail"].hold = true;
            auto task = call();
            QCOMPARE(rig.scripts["gmail"].calls.size(), 1);
            rig.store->disconnect(QStringLiteral("google"));
            rig.scripts["gmail"].acceptedToken = QStringLiteral("revoked"); // the server forgot it too
            // The refusal comes back after the disconnect. It must not start a refresh or turn the
            // status from off to reconnect.
            emit rig.scripts["gmail"].gate.opened();
            QVERIFY(TestSupport::waitUntil([&] { return answer.has_value(); }));
        } else {
            rig.store->disconnect(QStringLiteral("google"));
            auto task = call();
            QVERIFY(TestSupport::waitUntil([&] { return answer.has_value(); }));
            QVERIFY(rig.scripts["gmail"].calls.isEmpty());
        }
        QCOMPARE(*answer, QStringLiteral("thrown: gmail__get_thread isn't connected now"));
        QCOMPARE(rig.entry("google").status, ConnectorStatus(ConnectorStatus::Off{}));
        QCOMPARE(rig.signIns.refreshes, 0);
    }

    // A disconnect while a token of the connector is being refreshed, ahead of
    // its expiry or after a refusal: whatever the refresh answers, the connector
    // stays disconnected and no request goes out, with a token or without one.
    void disconnectDuringARefreshKeepsItDisconnected_data()
    {
        // "ahead" means the token is near its expiry and is refreshed before a request; "401"
        // means a request is refused first. Three refresh answers with three operations ahead and
        // two after a refusal make 15 rows.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("refresh");
        for (const char *refresh : {"fresh", "refused", "failed"}) {
            for (const char *operation : {"tool call", "by token", "loading"})
                QTest::addRow("ahead of expiry, %s, refresh %s", operation, refresh) << "ahead" << operation << refresh;
            QTest::addRow("after a refusal, tool call, refresh %s", refresh) << "401"
                                                                             << "tool call" << refresh;
            QTest::addRow("after a refusal, by token, refresh %s", refresh) << "401"
                                                                            << "by token" << refresh;
        }
    }
    void disconnectDuringARefreshKeepsItDisconnected()
    {
        QFETCH(QString, path);
        QFETCH(QString, operation);
        QFETCH(QString, refresh);
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential());
        rig.scripts["gmail"].tools = {readTool("get_thread")};
        rig.scripts["gmail"].result = MCPToolResult{QStringLiteral("a thread")};
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("google"));
        QCOMPARE(names(rig.store->offeredTools()), QStringList{"gmail__get_thread"});
        const QList<OfferedTool> offered = rig.store->offeredTools();
        // The setup load has used all three servers, so the counts start over and cover only what
        // happens from here.
        for (const char *id : {"gmail", "calendar", "drive"}) {
            rig.scripts[id].lists = 0;
            rig.scripts[id].tokens.clear();
        }

        Credential credential = googleCredential();
        // Gmail accepts anything on the "ahead" path, so a token sent there after the refresh
        // would count as a request; on the other path google-token gets the refusal that brings
        // the refresh.
        if (path == QLatin1String("ahead"))
            credential.expiresAt = QDateTime::fromMSecsSinceEpoch(qint64((rig.clock.now() + 60) * 1000), Qt::UTC);
        else
            rig.scripts["gmail"].acceptedToken = QStringLiteral("fresh-token"); // the first try is refused
        rig.store->storeCredential(credential, QStringLiteral("google"));
        rig.signIns.hold = true;
        rig.signIns.refuse = refresh == QLatin1String("refused");
        rig.signIns.fail = refresh == QLatin1String("failed");

        // Stands in for a request made through withToken(). It logs its token where Gmail's script
        // does, so one count serves all operations.
        const std::function<QCoro::Task<int>(QString)> request = [&](QString token) -> QCoro::Task<int> {
            rig.scripts["gmail"].tokens.append(token);
            if (token != QLatin1String("fresh-token"))
                throw MCPError::unauthorized();
            co_return 1;
        };
        bool ended = false;
        auto run = [&]() -> QCoro::Task<> {
            try {
                if (operation == QLatin1String("tool call")) {
                    co_await rig.store->callTool(offered[0].name, "{}", offered);
                } else if (operation == QLatin1String("loading")) {
                    co_await rig.store->loadTools(QStringLiteral("google"));
                } else {
                    co_await rig.store->withToken<int>(QStringLiteral("google"), request);
                }
            } catch (const std::exception &) {
            }
            ended = true;
        };
        auto task = run();
        // refreshes was still 0 before run(), because the setup load met no expiry and no refusal.
        QTRY_COMPARE(rig.signIns.refreshes, 1);
        const int requestsBefore = rig.scripts["gmail"].tokens.size();
        // Ahead of expiry no request may have gone out yet; after a refusal exactly the refused
        // one has. The number must be the same at the end, whatever the refresh answered.
        QCOMPARE(requestsBefore, path == QLatin1String("ahead") ? 0 : 1);

        rig.store->disconnect(QStringLiteral("google"));
        emit rig.signIns.gate.opened();
        QVERIFY(TestSupport::waitUntil([&] { return ended; }));
        // Time for a stray request or write that would follow the end of the operation.
        QTest::qWait(20);

        QCOMPARE(rig.entry("google").status, ConnectorStatus(ConnectorStatus::Off{}));
        QVERIFY(!rig.entry("google").error);
        QVERIFY(!rig.store->hasScopes(QStringLiteral("google"), {}));
        QVERIFY(!rig.kept(QStringLiteral("google")));
        QCOMPARE(rig.scripts["gmail"].tokens.size(), requestsBefore);
        QCOMPARE(rig.scripts["calendar"].lists + rig.scripts["drive"].lists, 0);
        QCOMPARE(rig.signIns.refreshes, 1);
        QCOMPARE(rig.published.last(), QStringLiteral("[]"));
    }

    // A refreshed credential's item that the secret service writes late (a retry
    // after a stale session) while the connector is disconnected: the item does
    // not come back after the disconnect's delete, and the next start finds the
    // connector off.
    void disconnectDuringARefreshedCredentialsWriteLeavesNoItem()
    {
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential());
        rig.make();
        QVERIFY(rig.restored());
        rig.secrets.hold(MemorySecretStore::Call::Write, QStringLiteral("connector:google"));
        // The refresh returns although its write is held, so the credential is in use before the
        // keyring has it.
        TestSupport::waitFor(rig.store->refresh(QStringLiteral("google")));
        QCOMPARE(rig.signIns.refreshes, 1);
        QVERIFY(TestSupport::waitUntil([&] { return rig.secrets.waiting() == 1; }));

        rig.store->disconnect(QStringLiteral("google"));
        rig.secrets.release();
        QVERIFY(TestSupport::waitUntil([&] { return rig.secrets.waiting() == 0; })); // the write has landed
        // Once released, the late write may put the item in place; the disconnect's delete has to
        // come after it and win.
        QVERIFY(TestSupport::waitUntil([&] { return !rig.kept(QStringLiteral("google")); }));

        rig.make(); // the next start
        QVERIFY(rig.restored());
        QVERIFY(!rig.store->isConnected(rig.entry("google")));
        QVERIFY(!rig.store->account(QStringLiteral("google")));
    }

    // A custom server removed while its token is read at start-up keeps no token
    // in memory, so one added again under the same name (the same id) and without
    // a token never sends the old one to its new address.
    void customServerRemovedDuringItsStartUpReadKeepsNoToken()
    {
        Rig rig;
        QVERIFY(rig.addCustom(
            QJsonObject{{"id", "acme"}, {"name", "Acme"}, {"url", "https://acme.example/mcp"}, {"allowWrites", false}}));
        rig.keep(QStringLiteral("acme"), Credential{QStringLiteral("old-token")});
        rig.scripts["acme"].tools = {readTool("read")};

        // The read is answered first and the delete after it, as the secret
        // service answers them in turn.
        rig.secrets.hold(MemorySecretStore::Call::Read, QStringLiteral("connector:acme"));
        rig.make();
        QVERIFY(TestSupport::waitUntil([&] { return rig.secrets.waiting() == 1; }));
        // Held as well, so the read that started first is answered while the removal is already
        // under way. The entry itself is gone at once, without waiting for the keyring.
        rig.secrets.hold(MemorySecretStore::Call::Remove);
        rig.store->disconnect(QStringLiteral("acme"));
        QVERIFY(!rig.store->entry(QStringLiteral("acme")));
        rig.secrets.release();
        QVERIFY(rig.restored());
        QVERIFY(TestSupport::waitUntil([&] { return !rig.kept(QStringLiteral("acme")); }));
        // The token came back for a server that no longer exists and must have been dropped.
        QVERIFY(!rig.store->hasScopes(QStringLiteral("acme"), {}));

        // The name Acme gives the id acme again. The empty text is the token, so this server has
        // none and any token found for it would be the old one.
        TestSupport::waitFor(
            rig.store->addServer(QStringLiteral("Acme"), QStringLiteral("https://new.example/mcp"), QString(), false));
        QVERIFY(rig.store->entry(QStringLiteral("acme")));
        QVERIFY(!rig.store->hasScopes(QStringLiteral("acme"), {}));
        const std::function<QCoro::Task<QString>(QString)> sent = [](QString token) -> QCoro::Task<QString> {
            co_return token;
        };
        // The request would answer with the token it was given, so old-token would show up here as
        // the answer. With none held, withToken() throws and the request is not run.
        QString answer;
        try {
            answer = TestSupport::waitFor(rig.store->withToken<QString>(QStringLiteral("acme"), sent));
        } catch (const MCPError &error) {
            answer = QStringLiteral("thrown: ") + error.message();
        }
        QCOMPARE(answer, QStringLiteral("thrown: ") + MCPError::unauthorized().message());
        QVERIFY(!rig.made.contains(qMakePair(QStringLiteral("acme"), QStringLiteral("old-token"))));
    }

    // A disconnect while one of a loading's servers answers: the servers after
    // it are not asked, with the old token or without one.
    void disconnectDuringALoadingAsksNoFurtherServer()
    {
        Rig rig;
        rig.keep(QStringLiteral("google"), googleCredential());
        rig.scripts["gmail"].hold = true;
        rig.make();
        QVERIFY(rig.restored());
        bool ended = false;
        auto loading = [&]() -> QCoro::Task<> {
            co_await rig.store->loadTools(QStringLiteral("google"));
            ended = true;
        };
        // Runs as far as Gmail's held listing, so the disconnect falls between the first server
        // and the next two.
        auto task = loading();
        QCOMPARE(rig.scripts["gmail"].lists, 1);
        rig.store->disconnect(QStringLiteral("google"));
        emit rig.scripts["gmail"].gate.opened();
        QVERIFY(TestSupport::waitUntil([&] { return ended; }));
        QCOMPARE(rig.scripts["calendar"].lists + rig.scripts["drive"].lists, 0);
        QCOMPARE(rig.entry("google").status, ConnectorStatus(ConnectorStatus::Off{}));
        QVERIFY(rig.entry("google").tools.isEmpty());
    }

    void staleLoadChangesNothing()
    {
        Rig rig;
        rig.keep(QStringLiteral("github"), Credential{QStringLiteral("gh-token")});
        rig.scripts["github"].tools = {readTool("search_issues")};
        rig.scripts["github"].hold = true;
        rig.make();
        QVERIFY(rig.restored());
        // This load waits at the gate. Turning the hold off affects later calls only, so the
        // second load passes while the first is still out.
        auto first = rig.store->loadTools(QStringLiteral("github"));
        rig.scripts["github"].hold = false;
        rig.scripts["github"].tools = {readTool("list_issues")};
        rig.load(QStringLiteral("github"));
        QCOMPARE(names(rig.entry("github").tools), QStringList{"github__list_issues"});
        // The script is read after the gate, so the first load now brings get_commit; seeing it in
        // the entry would mean the older load had overwritten the newer one.
        rig.scripts["github"].tools = {readTool("get_commit")};
        emit rig.scripts["github"].gate.opened();
        QTest::qWait(10);
        QCOMPARE(names(rig.entry("github").tools), QStringList{"github__list_issues"});
    }

    void staleRefusalRetriesWithTheNewCredential()
    {
        Rig rig;
        rig.keep(QStringLiteral("github"), Credential{QStringLiteral("old-token")});
        rig.scripts["github"].tools = {readTool("search_issues")};
        rig.scripts["github"].acceptedToken = QStringLiteral("new-token");
        rig.scripts["github"].hold = true;
        rig.make();
        QVERIFY(rig.restored());
        auto loading = rig.store->loadTools(QStringLiteral("github"));
        // A new sign-in lands while the old token's request is out.
        rig.store->storeCredential(Credential{QStringLiteral("new-token")}, QStringLiteral("github"));
        rig.scripts["github"].hold = false;
        emit rig.scripts["github"].gate.opened();
        QTest::qWait(10);
        QVERIFY(rig.store->hasScopes(QStringLiteral("github"), {}));
        // The refusal concerns old-token, which is no longer the current one, so the request is
        // repeated with new-token instead of signing out. The log below shows each was sent once.
        QVERIFY(!rig.entry("github").status.is<ConnectorStatus::Reconnect>());
        QCOMPARE(rig.scripts["github"].tokens, (QStringList{"old-token", "new-token"}));
    }

    void pageCalls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<MCPToolResult>("result");
        // 0 for no failure, 1 for a server fault, 2 for a refused call.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("answer");
        const MCPToolResult ok{QStringLiteral("found it")};
        QTest::addRow("read") << "acme__read" << ok << 0 << "found it";
        // save is connected and offered, since the server allows writes, but a call without an
        // offered list may not change data.
        QTest::addRow("write refused") << "acme__save" << ok << 0
                                       << "thrown: acme__save changes data, so it can't run from the cards";
        QTest::addRow("unknown") << "acme__nothing" << ok << 0 << "thrown: acme__nothing isn't connected now";
        // An error reported by the tool itself comes back as text with "error: " in front, even
        // when empty, while a failed request is thrown.
        QTest::addRow("tool error") << "acme__read" << MCPToolResult{QStringLiteral("quota exceeded"), true} << 0
                                    << "error: quota exceeded";
        QTest::addRow("empty tool error") << "acme__read" << MCPToolResult{QString(), true} << 0 << "error: ";
        QTest::addRow("server error") << "acme__read" << ok << 1 << "thrown: Acme: the server answered 500";
        QTest::addRow("refused") << "acme__read" << ok << 2
                                 << "thrown: Acme is disconnected; the presenter has to connect it again in Quillo";
    }
    void pageCalls()
    {
        QFETCH(QString, name);
        QFETCH(MCPToolResult, result);
        QFETCH(int, failure);
        Rig rig;
        QVERIFY(rig.addCustom(
            QJsonObject{{"id", "acme"}, {"name", "Acme"}, {"url", "https://acme.example/mcp"}, {"allowWrites", true}}));
        Script &script = rig.scripts["acme"];
        script.tools = {readTool("read"), MCPTool{"save", "Saves", R"({"type":"object"})", false}};
        script.result = result;
        if (failure == 1)
            script.callFailure = [] { throw MCPError::http(500, {}); };
        if (failure == 2)
            script.callFailure = [] { throw MCPError::unauthorized(); };
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("acme"));
        QCOMPARE(names(rig.store->offeredTools()), (QStringList{"acme__read", "acme__save"}));
        QTEST(rig.call(name), "answer");
        // acme has no credential to refresh, so the refusal goes straight to reconnect.
        if (failure == 2)
            QVERIFY(rig.entry("acme").status.is<ConnectorStatus::Reconnect>());
    }

    void cutToolIsRefusedFromThePage()
    {
        Rig rig;
        QVERIFY(rig.addCustom(
            QJsonObject{{"id", "many"}, {"name", "Many"}, {"url", "https://many.example/mcp"}, {"allowWrites", false}}));
        // The numbers are padded to two digits, t00 to t44, so order by name and by number agree.
        // With 40 offered, t00 to t39 stay and t40 to t44 are the five cut.
        for (int i = 0; i < 45; ++i)
            rig.scripts["many"].tools.append(readTool(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'))));
        rig.scripts["many"].result = MCPToolResult{QStringLiteral("ran")};
        rig.make();
        QVERIFY(rig.restored());
        rig.load(QStringLiteral("many"));
        QCOMPARE(rig.store->offeredTools().size(), 40);
        QCOMPARE(rig.entry("many").cut, 5);
        QCOMPARE(rig.call(QStringLiteral("many__t39")), QStringLiteral("ran"));
        QCOMPARE(rig.call(QStringLiteral("many__t40")), QStringLiteral("thrown: many__t40 isn't connected now"));
        // The ask loop may still run a tool it offered itself.
        const QList<OfferedTool> sent{rig.entry("many").tools.last()};
        // The entry still holds the cut tools, so its last one is t44. Passing it as the offered
        // list is what makes it callable here.
        const QString name = sent[0].name;
        const QByteArray input = "{}";
        const QString answer = TestSupport::waitFor(rig.store->callTool(name, input, sent));
        QCOMPARE(answer, QStringLiteral("ran"));
        QCOMPARE(rig.scripts["many"].calls.last(), QStringLiteral("t44 {}"));
    }

    void logsCarryNoToken()
    {
        Rig rig;
        Credential credential = googleCredential();
        credential.accessToken = QStringLiteral("secret-access-1234");
        credential.refreshToken = QStringLiteral("secret-refresh-5678");
        rig.keep(QStringLiteral("google"), credential);
        // Gmail refuses the stored token, and the refresh is refused as well, so the run passes
        // through the paths that handle both secrets. The scripted 500 is not reached, since the
        // refusal is thrown first.
        rig.scripts["gmail"].acceptedToken = QStringLiteral("never");
        rig.scripts["gmail"].listFailure = [] { throw MCPError::http(500, {}); };
        // Capturing starts before the store is built, so the reading of the stored item is covered
        // too.
        LogCapture logs;
        rig.make();
        QVERIFY(rig.restored());
        rig.signIns.refuse = true;
        rig.load(QStringLiteral("google"));
        QCOMPARE(rig.signIns.refreshes, 1);
        QCOMPARE(rig.entry("google").status.text(), QStringLiteral("Signed out by Google. Connect again."));
        QVERIFY(logs.contains(QStringLiteral("google: credential refused, connect again")));
        // Both secrets share the prefix "secret-", so one search finds either of them or a part
        // that starts with it.
        for (const auto &line : logs.lines()) {
            QVERIFY(!line.message.contains(QStringLiteral("secret-")));
            QVERIFY(!line.message.contains(QStringLiteral("fresh-token")));
        }
    }
};

QTEST_GUILESS_MAIN(TestConnectorStore)
#include "tst_connectors_store.moc"
