// The connectors as the root object wires them, against the development backend
// playing every provider: stored credentials reach the calendar feed and the
// tool list, and a token refresh goes to the provider.
#include "app/AppModel.h"
#include "connectors/ProviderHosts.h"
#include "app/AppServices.h"
#include "app/StoreCalendarConnectors.h"
#include "connectors/Catalog.h"
#include "connectors/ConnectorStore.h"
#include "connectors/Credential.h"
#include "core/Keychain.h"
#include "meetings/CalendarSource.h"
#include "platform/base/Clock.h"
#include "platform/keychain/MemorySecretStore.h"
#include "tools/ConnectedCalendars.h"

#include "support/DevBackend.h"
#include "support/FakeHttpServer.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Puts encoded credentials into an in-memory secret store, builds an AppModel on it and watches
// what comes out: calendar events, tool names, connector statuses and requests to the token
// endpoint. Each test has its own Rig and stores its credentials with keep() before make() creates
// the model. The HTTP server and the backend on it are shared by the whole class, so recorded
// requests pile up from test to test. Restoring, fetching and refreshing finish on the event loop,
// which is why the tests wait for a state before they check it.
QString googleScope(const char *path)
{
    return QStringLiteral("https://www.googleapis.com/auth/") + QLatin1String(path);
}

// The model is declared last, so it is destroyed before the services and the temporary folder it
// was built on.
struct Rig
{
    QTemporaryDir data;
    AppServices services{AppServices::inMemory(data.path())};
    std::unique_ptr<AppModel> model;

    // Writes under the key the connectors are restored from, for example "connector:google" for
    // the id "google". The static_cast is unchecked: it relies on inMemory() supplying a
    // MemorySecretStore, so a different store there would make this undefined behaviour.
    void keep(const QString &id, const Credential &credential)
    {
        auto &secrets = static_cast<MemorySecretStore &>(*services.secrets);
        secrets.writeNow(Keychain::service(), QStringLiteral("connector:") + id, credential.encode());
    }
    // The returned reference lasts as long as the Rig, or until make() is called again, which
    // replaces the model.
    AppModel &make()
    {
        model = std::make_unique<AppModel>(services);
        return *model;
    }
};

// Keeps the order of the events, so comparing the result checks their order as well as their
// names.
QStringList titles(const QList<CalendarEvent> &events)
{
    QStringList list;
    for (const CalendarEvent &event : events)
        list.append(event.title);
    return list;
}

} // namespace

class TestAppModelConnectors : public QObject
{
    Q_OBJECT

    FakeHttpServer m_http;
    // Built on a reference to m_http, so it is declared after it and goes first on destruction.
    std::unique_ptr<DevBackend> m_backend;

private slots:
    void initTestCase()
    {
        // Listening comes first because the port is needed for the providers' root below.
        QVERIFY(m_http.listen());
        m_backend = std::make_unique<DevBackend>(m_http);
        m_backend->serveProviders();
        // Before anything reads the providers' roots: they are read once a process.
        ProviderHosts::honourDevelopmentSetting();
        qputenv("KESTRO_DEV_PROVIDERS", QStringLiteral("http://127.0.0.1:%1").arg(m_http.port()).toUtf8());
    }

    void theFeedTakesTheCatalogsCalendarScope()
    {
        // The order counts too: the checks below expect Google at index 0 and Microsoft at index
        // 1.
        const QList<CalendarAccount> accounts = StoreCalendarConnectors::accounts();
        QCOMPARE(accounts.size(), 2);
        QCOMPARE(accounts[0].connector, QStringLiteral("google"));
        QCOMPARE(accounts[0].scopes, StoreCalendarConnectors::calendarScopes());
        QCOMPARE(accounts[0].scopes, QStringList{googleScope("calendar")});
        // The feed's own default agrees with the catalog.
        QCOMPARE(CalendarAccount::google().scopes, StoreCalendarConnectors::calendarScopes());
        QCOMPARE(accounts[1].connector, QStringLiteral("microsoft"));
    }

    void storedGoogleCredentialFeedsTheCalendar()
    {
        Rig rig;
        // No refresh token and no expiry, so the stored token has to be used as it is.
        Credential credential{QStringLiteral("google-dev-token"), std::nullopt};
        credential.account = QStringLiteral("presenter@example.org");
        credential.scopes = QStringList{googleScope("calendar")};
        rig.keep(QStringLiteral("google"), credential);
        AppModel &model = rig.make();
        CalendarSource &calendar = *model.calendar();
        // The credential is restored after the model is made; until then the calendar has no
        // connected account.
        QVERIFY(TestSupport::waitUntil([&] { return !calendar.noneConnected(); }));

        const double now = rig.services.clock->now();
        QList<CalendarEvent> events;
        // An early call may return an empty list while the fetch is under way, so events() is
        // asked again for the same `now`. The list is captured by reference and keeps the result
        // that ended the wait.
        QVERIFY(TestSupport::waitUntil([&] {
            events = calendar.events(now);
            return !events.isEmpty();
        }));
        // The inner parentheses keep the preprocessor from splitting the braced list at its comma
        // into two macro arguments.
        QCOMPARE(titles(events), (QStringList{QStringLiteral("Design review"), QStringLiteral("Planning with Sam")}));
        const auto requests = m_http.requests(QStringLiteral("/google/calendar/v3/calendars/primary/events"));
        QVERIFY(!requests.isEmpty());
        // The token from the secret store must arrive unchanged in the request.
        QVERIFY(requests.last().header("authorization") == "Bearer google-dev-token");
    }

    void credentialWithoutTheCalendarScopeFeedsNothing()
    {
        Rig rig;
        Credential credential{QStringLiteral("google-dev-token"), std::nullopt};
        credential.scopes = QStringList{googleScope("gmail.modify")};
        rig.keep(QStringLiteral("google"), credential);
        AppModel &model = rig.make();
        // Without this wait the checks below could pass merely because the credential had not been
        // read yet.
        QVERIFY(TestSupport::waitUntil([&] { return model.connectors()->isRestored(); }));
        QVERIFY(model.calendar()->noneConnected());
        QVERIFY(model.calendar()->events(rig.services.clock->now()).isEmpty());
    }

    // Microsoft and GitHub connected in a dev run list their tools from the
    // development backend.
    void connectedConnectorsListTheirTools()
    {
        Rig rig;
        Credential microsoft{QStringLiteral("microsoft-dev-token"), std::nullopt};
        microsoft.scopes = QStringList{QStringLiteral("Mail.Read"), QStringLiteral("Calendars.Read"),
                                       QStringLiteral("Files.Read")};
        rig.keep(QStringLiteral("microsoft"), microsoft);
        rig.keep(QStringLiteral("github"), Credential{QStringLiteral("github-dev-token"), std::nullopt});
        AppModel &model = rig.make();
        ConnectorStore &store = *model.connectors();
        // Restoring happens without this call, as the calendar tests show; the tools are listed
        // after start().
        store.start();
        QVERIFY(TestSupport::waitUntil([&] {
            return store.entry(QStringLiteral("microsoft"))->status.is<ConnectorStatus::On>() &&
                   store.entry(QStringLiteral("github"))->status.is<ConnectorStatus::On>();
        }));
        const QString tools = store.toolsJSON();
        // A plain text search in the JSON. "onedrive__" is just a prefix, so one OneDrive tool of
        // whatever name is enough, and the single Microsoft credential has to yield both the
        // outlook and the onedrive names.
        for (const char *name : {"outlook__search_mail", "outlook__list_events", "onedrive__", "github__search_issues",
                                 "github__list_pull_requests"})
            QVERIFY2(tools.contains(QLatin1String(name)), name);
        // Without Calendars.ReadWrite no event is changed from here.
        QVERIFY(!tools.contains(QStringLiteral("outlook__create_event")));
    }

    // The sidebar's Connectors row reads each entry's status, in the store's order, and
    // follows every change: a connector that lists its tools is on; one whose refresh
    // the provider refuses must be connected again.
    void theStatusesFollowTheStore()
    {
        Rig rig;
        rig.keep(QStringLiteral("github"), Credential{QStringLiteral("github-dev-token"), std::nullopt});
        Credential google{QStringLiteral("google-old-token"), QStringLiteral("unknown-refresh")};
        // Thirty seconds ahead is not yet expired but near enough that the store refreshes, and
        // the backend refuses "unknown-refresh".
        google.expiresAt = QDateTime::currentDateTimeUtc().addSecs(30);
        google.scopes = QStringList{googleScope("gmail.modify"), googleScope("calendar"), googleScope("drive")};
        rig.keep(QStringLiteral("google"), google);
        AppModel &model = rig.make();
        QCOMPARE(model.connectorStatuses(), (QStringList{"off", "off", "off", "off"}));
        // Attached after the first check and before start(), so it counts the changes that
        // starting brings.
        QSignalSpy changes(&model, &AppModel::connectorStatusesChanged);

        model.connectors()->start();
        QVERIFY(TestSupport::waitUntil([&] {
            return model.connectorStatuses() == QStringList{"off", "on", "reconnect", "off"};
        }));
        // GitHub turning on and Google needing a reconnect are at least two changes; a lower bound
        // leaves room for steps in between.
        QVERIFY(changes.count() >= 2);
        // The signal carries no arguments, so a listener has to read connectorStatuses() again.
        for (const QList<QVariant> &change : changes)
            QVERIFY(change.isEmpty());

        // The store's own method, which takes a connector id, not QObject's disconnect() for
        // signals. Google must stay at "reconnect" while GitHub goes off.
        model.connectors()->disconnect(QStringLiteral("github"));
        QVERIFY(TestSupport::waitUntil([&] {
            return model.connectorStatuses() == QStringList{"off", "off", "reconnect", "off"};
        }));
    }

    // A refresh goes to the provider the development backend plays; one it
    // doesn't know is refused, and the connector is signed out.
    void refreshGoesToTheProvider()
    {
        Rig rig;
        Credential credential{QStringLiteral("google-old-token"), QStringLiteral("unknown-refresh")};
        credential.expiresAt = QDateTime::currentDateTimeUtc().addSecs(30);
        credential.scopes = QStringList{googleScope("gmail.modify"), googleScope("calendar"), googleScope("drive")};
        rig.keep(QStringLiteral("google"), credential);
        // The server is shared and an earlier test may have refreshed too, so the test looks for
        // an increase rather than a fixed count.
        const int before = m_http.count(QStringLiteral("/google-oauth2/token"));
        AppModel &model = rig.make();
        ConnectorStore &store = *model.connectors();
        store.start();
        QVERIFY(TestSupport::waitUntil([&] { return m_http.count(QStringLiteral("/google-oauth2/token")) > before; }));
        // This credential was stored without an account name, so a missing account alone would
        // prove little. hasScopes() with an empty list asks for no particular scope, so false
        // there shows that the sign-in itself is gone.
        QVERIFY(TestSupport::waitUntil([&] {
            return !store.account(QStringLiteral("google")).has_value() && !store.hasScopes(QStringLiteral("google"), {});
        }));
        // With no connector left the list is an empty JSON array, not an empty string.
        QCOMPARE(store.toolsJSON(), QStringLiteral("[]"));
    }
};

// No window is opened here, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestAppModelConnectors)
#include "tst_appmodel_connectors.moc"
