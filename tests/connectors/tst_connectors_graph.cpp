// The Microsoft connector's Graph tools through the store and the catalog's own
// clients, against a fake Graph on 127.0.0.1 rooted where the providers' roots
// put it; and the sign-ins' scopes against the catalog's.
#include "connectors/Catalog.h"
#include "connectors/ProviderHosts.h"
#include "connectors/ConnectorStore.h"
#include "connectors/SignInFlows.h"
#include "connectors/oauth/OAuthApps.h"
#include "core/Keychain.h"
#include "platform/keychain/MemorySecretStore.h"
#include "tools/ConnectedCalendars.h"
#include "tools/GraphServer.h"

#include "support/FakeGraph.h"
#include "support/FakeHttpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Refuses all sign-in work, so a test passes only if the stored credential is used as it stands.
// refresh() holds no co_await or co_return, so it is a plain function: its throw leaves the call
// itself, not the awaiting of a task.
class NoSignIns final : public SignInFlows
{
public:
    bool isSetUp(ConnectorAuth) const override { return false; }
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential) override
    {
        throw KestroError(QStringLiteral("no sign-ins here"));
    }
};

// Names keep the order of the JSON array, duplicates included. Text that doesn't parse gives an
// empty list, and a tool without a name gives an empty string, so a bad answer shows up as a
// missing name in the caller's checks.
QStringList toolNames(const QString &toolsJSON)
{
    QStringList names;
    for (const QJsonValue &tool : QJsonDocument::fromJson(toolsJSON.toUtf8()).array())
        names.append(tool.toObject().value(QStringLiteral("name")).toString());
    return names;
}

} // namespace

// One fake server and one fake Graph serve all the tests here, so the request log carries over
// from test to test. Code that looks at requests has to compare with an earlier count rather than
// expect an empty log.
class TestConnectorsGraph : public QObject
{
    Q_OBJECT

    FakeHttpServer m_http;
    // A pointer, because it can be built only once initTestCase() has the server listening.
    // Declared after m_http, so it is destroyed before the server it was given.
    std::unique_ptr<FakeGraph> m_graph;

private slots:
    void initTestCase()
    {
        // Has to come first: the port put into the environment variable below is known only once
        // the server listens.
        QVERIFY(m_http.listen());
        m_graph = std::make_unique<FakeGraph>(m_http, QStringLiteral("/graph/v1.0"));
        m_graph->addSamples(QDate::currentDate());
        // The same text as the access token in the credential that
        // storeListsAndRunsTheOutlookTools() writes; change both together.
        m_graph->token = QStringLiteral("graph-token");
        // Before anything reads the providers' roots: they are read once a process.
        ProviderHosts::honourDevelopmentSetting();
        qputenv("KESTRO_DEV_PROVIDERS", QStringLiteral("http://127.0.0.1:%1").arg(m_http.port()).toUtf8());
    }

    void makeClientBuildsEachGraphArea_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("area");
        // The enum travels as an int, which QTest can store and print without the type being
        // registered.
        QTest::addRow("outlook") << "outlook" << int(GraphServer::Area::Outlook);
        QTest::addRow("onedrive") << "onedrive" << int(GraphServer::Area::OneDrive);
    }

    void makeClientBuildsEachGraphArea()
    {
        QFETCH(QString, server);
        QFETCH(int, area);
        QNetworkAccessManager network;
        // Stays empty when no catalog server has the row's id, and the check after the loop then
        // stops the test before the dereference.
        std::optional<ServerSpec> spec;
        for (const ServerSpec &candidate : Catalog::microsoft().servers) {
            if (candidate.id == server)
                spec = candidate;
        }
        QVERIFY(spec);
        // The cast gives null both for no client and for a client of another class, so one check
        // covers the two.
        const auto graph = std::dynamic_pointer_cast<GraphServer>(spec->makeClient(QStringLiteral("x"), network));
        QVERIFY(graph);
        QCOMPARE(int(graph->area()), area);

        // A copy that differs only in its endpoint, so a null client can only come from the area
        // name. With its capital O, "Outlook" must be refused rather than matched loosely to the
        // "outlook" server.
        ServerSpec unknown = *spec;
        unknown.endpoint = ServerSpec::Endpoint::graph(QStringLiteral("Outlook"));
        QVERIFY(!unknown.makeClient(QStringLiteral("x"), network));
    }

    void storeListsAndRunsTheOutlookTools()
    {
        QTemporaryDir folder;
        MemorySecretStore secrets;
        Credential credential{QStringLiteral("graph-token"), std::nullopt};
        credential.account = QStringLiteral("presenter@example.org");
        // These scopes span both servers: mail and calendar for the outlook__ tools, files for the
        // onedrive__ ones. The checks below expect tools from each, and expect the tools that
        // change events, hence Calendars.ReadWrite.
        credential.scopes = QStringList{QStringLiteral("Mail.Read"), QStringLiteral("Calendars.ReadWrite"),
                                        QStringLiteral("Files.Read")};
        // Written before the store starts, under the connector's id with the "connector:" prefix,
        // so that start() finds an account already signed in.
        secrets.writeNow(Keychain::service(), QStringLiteral("connector:microsoft"), credential.encode());
        Keychain keychain(secrets);
        NoSignIns signIns;
        ManualClock clock;
        QNetworkAccessManager network;
        ConnectorStore store(keychain, signIns, network, clock, folder.path());
        store.start();
        // The connector comes on asynchronously, so the tool list is read only after this wait.
        QVERIFY(TestSupport::waitUntil(
            [&] { return store.entry(QStringLiteral("microsoft"))->status.is<ConnectorStatus::On>(); }));

        const QStringList names = toolNames(store.toolsJSON());
        for (const char *name : {"outlook__search_mail", "outlook__read_mail", "outlook__list_events",
                                 "outlook__create_event", "outlook__update_event", "outlook__delete_event"})
            QVERIFY2(names.contains(QLatin1String(name)), name);
        QVERIFY(std::any_of(names.begin(), names.end(), [](const QString &name) { return name.startsWith("onedrive__"); }));
        for (const OfferedTool &tool : store.offeredTools()) {
            // Checked both ways over all offered tools: outlook__create_event ends in "_event" and
            // must be marked as writing, while outlook__list_events ends in "_events" and must
            // not, nor may any onedrive__ tool.
            const bool changesEvents = tool.name.endsWith(QLatin1String("_event")) &&
                                       !tool.name.endsWith("list_events");
            QCOMPARE(tool.writes, changesEvents);
        }

        // A read runs from the cards against the Graph root, with the token.
        const qsizetype before = m_graph->requests().size();
        const QString answer = TestSupport::waitFor(
            store.callTool(QStringLiteral("outlook__search_mail"), R"({"query":"budget"})"));
        QVERIFY(!answer.startsWith(QLatin1String("error:")));
        const QList<HttpRequest> requests = m_graph->requests();
        // Shows that the call itself reached the server; without it, last() could be a request
        // left from loading the tools.
        QVERIFY(requests.size() > before);
        QVERIFY(requests.last().url.path().startsWith(QLatin1String("/graph/v1.0/me/")));
        QVERIFY(requests.last().header("authorization") == "Bearer graph-token");
    }

    // The sign-ins ask for what the catalog's servers need, in the catalog's order,
    // and the calendar feed's Google scope is the catalog's calendar scope.
    void signInScopesAreTheCatalogs()
    {
        // Built as each server's scopes followed by its writeScopes, server by server. Servers
        // with scopes a and c and write scopes b and d give a, b, c, d. The lists are compared in
        // order and with duplicates, so reordering the catalog changes what the sign-ins must
        // hold.
        QStringList google;
        QStringList microsoft;
        QSet<QString> microsoftWrites;
        for (const ServerSpec &server : Catalog::google().servers)
            google += server.scopes + server.writeScopes;
        for (const ServerSpec &server : Catalog::microsoft().servers) {
            microsoft += server.scopes + server.writeScopes;
            for (const QString &scope : server.writeScopes)
                microsoftWrites.insert(scope);
        }
        QCOMPARE(OAuthApps::google().scopes, QStringList({QStringLiteral("openid"), QStringLiteral("email")}) + google);
        QCOMPARE(OAuthApps::microsoft().scopes,
                 QStringList({QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("offline_access"),
                              QStringLiteral("User.Read")}) +
                     microsoft);
        // A set comparison, so order and repeats don't matter here, unlike for the full lists
        // above.
        QCOMPARE(OAuthApps::microsoft().laterScopes, microsoftWrites);

        QStringList calendar;
        for (const ServerSpec &server : Catalog::google().servers) {
            if (server.id == QLatin1String("calendar"))
                calendar = server.scopes;
        }
        QCOMPARE(CalendarAccount::google().scopes, calendar);
        // Pins the list to exactly one scope, so the comparison before it can't pass on two empty
        // lists.
        QCOMPARE(calendar, QStringList{CalendarAccount::googleCalendarScope});
    }
};

// Runs with a QCoreApplication: the network code needs an event loop but no display.
QTEST_GUILESS_MAIN(TestConnectorsGraph)
#include "tst_connectors_graph.moc"
