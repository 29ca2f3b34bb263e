// The store and the catalog's clients against a real MCP server on 127.0.0.1.
#include "connectors/Catalog.h"
#include "connectors/ConnectorStore.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "platform/keychain/MemorySecretStore.h"
#include "tools/ToolServer.h"

#include "support/FakeHttpServer.h"
#include "support/FakeMcpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stands in for the sign-ins, which servers without a token must never need: a refresh would throw
// at once.
class NoSignIns final : public SignInFlows
{
public:
    bool isSetUp(ConnectorAuth) const override { return false; }
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential) override
    {
        throw KestroError(QStringLiteral("no sign-ins here"));
    }
};

// Must run before the store is built on the folder. The QFile closes as the function returns, so
// the bytes are on disk for the next reader. False means the file didn't open or nothing was
// written.
bool writeServers(const QString &folder, const QJsonArray &servers)
{
    QFile file(folder + QStringLiteral("/connectors.json"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(QJsonDocument(servers).toJson()) > 0;
}

// The name is the id in capitals, so "remote" becomes "REMOTE", which the test uses to tell the
// name from the id in the status text.
QJsonObject server(const QString &id, const QString &url)
{
    return {{"id", id}, {"name", id.toUpper()}, {"url", url}, {"allowWrites", false}};
}

} // namespace

// Each test builds its own server and client side, so no requests or state pass between them and
// their order doesn't matter.
class TestConnectorsMcp : public QObject
{
    Q_OBJECT

private slots:
    void tokenlessCustomServerLoadsAtStart()
    {
        FakeHttpServer http;
        QVERIFY(http.listen());
        FakeMcpServer mcp(http);
        QTemporaryDir folder;
        QVERIFY(writeServers(folder.path(), {server("docs", mcp.url().toString()),
                                             server("remote", QStringLiteral("http://example.com/mcp"))}));
        // Taken before the store exists, as the reference for the byte comparison at the end.
        const QByteArray before = [&] {
            QFile file(folder.path() + QStringLiteral("/connectors.json"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        MemorySecretStore secrets;
        Keychain keychain(secrets);
        NoSignIns signIns;
        ManualClock clock;
        QNetworkAccessManager network;
        ConnectorStore store(keychain, signIns, network, clock, folder.path());
        // Counted before start(), so the entries, the file's two among them, must be there from
        // construction on.
        QCOMPARE(store.entries().size(), 6);
        store.start();
        QVERIFY(TestSupport::waitUntil([&] { return store.entry("docs")->status.is<ConnectorStatus::On>(); }));
        // Trouble belongs to a single entry: "remote" fails while "docs" stays on and its tools
        // remain usable.
        QVERIFY(TestSupport::waitUntil([&] { return store.entry("remote")->status.is<ConnectorStatus::Trouble>(); }));
        QVERIFY(store.entry("remote")->status.text().startsWith(QStringLiteral("REMOTE: ")));
        // Read-only tools only, as the presenter didn't allow writes.
        QVERIFY(store.toolsJSON().contains(QStringLiteral("docs__echo")));
        QVERIFY(!store.toolsJSON().contains(QStringLiteral("docs__save_note")));
        const auto requests = http.requests(QStringLiteral("/mcp"));
        // Keeps the loop below from passing on an empty list.
        QVERIFY(!requests.isEmpty());
        // The header must be absent altogether; a bare "Bearer" with no token after it would fail
        // this too.
        for (const HttpRequest &request : requests)
            QVERIFY(request.header("authorization").isEmpty());
        // The store's name for the tool is the server id, two underscores and the server's own
        // name for it: docs__echo reaches echo.
        QCOMPARE(TestSupport::waitFor(store.callTool(QStringLiteral("docs__echo"), R"({"text":"hi"})")),
                 QStringLiteral("hi"));
        // The file is only read.
        QFile file(folder.path() + QStringLiteral("/connectors.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    void githubClientSendsItsToolsetsEveryTime()
    {
        FakeHttpServer http;
        QVERIFY(http.listen());
        FakeMcpServer mcp(http);
        QNetworkAccessManager network;
        // A copy of the catalog's entry with only the URL pointed at the local server, so the
        // headers checked below come from the real GitHub entry.
        ServerSpec spec = Catalog::github().servers.first();
        spec.endpoint.url = mcp.url();
        const std::shared_ptr<ToolServer> client = spec.makeClient(QStringLiteral("gh-token"), network);
        QVERIFY(!TestSupport::waitFor(client->listTools()).isEmpty());
        // Called on the client directly, without the store, so the tool name has no server prefix.
        TestSupport::waitFor(client->callTool(QStringLiteral("echo"), R"({"text":"x"})"));
        const auto requests = http.requests(QStringLiteral("/mcp"));
        // An MCP session takes at least initialize, tools/list and tools/call, so the headers are
        // checked on the handshake as well as on the two calls.
        QVERIFY(requests.size() >= 3);
        for (const HttpRequest &request : requests) {
            QCOMPARE(request.header("x-mcp-toolsets"), QByteArray("repos,issues,pull_requests"));
            QCOMPARE(request.header("authorization"), QByteArray("Bearer gh-token"));
        }
    }
};

// No display is needed, only the event loop that the waits and the network run on.
QTEST_GUILESS_MAIN(TestConnectorsMcp)
#include "tst_connectors_mcp.moc"
