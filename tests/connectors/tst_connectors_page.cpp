// The connectors page's rules over a store holding every status: order, search,
// kind chips, sections, the warning and the disconnect confirmation; and the
// connectors' looks.
#include "EchoServer.h"

#include "connectors/Catalog.h"
#include "connectors/ConnectorLook.h"
#include "connectors/ConnectorStore.h"
#include "connectors/ConnectorsPageModel.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "platform/base/NextSignal.h"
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

// Sign-ins that never end: the connector stays signing in.
class WaitingSignIns final : public SignInFlows
{
public:
    bool isSetUp(ConnectorAuth) const override { return true; }
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential) override { throw MCPError::unauthorized(); }
    QCoro::Task<Credential> signIn(ConnectorAuth, std::optional<QString>, std::shared_ptr<SignInCancel>) override
    {
        // The object lives in the coroutine's own frame and nothing renames it, so the signal
        // awaited below never fires. The co_return after it is not reached, but the function must
        // not run off its end without a value.
        QObject never;
        co_await Signals::next(&never, &QObject::objectNameChanged);
        co_return Credential{};
    }
};

// Google signing in, Slack to reconnect, GitHub off, Microsoft in trouble, and
// the custom servers "acme" and "docs" on.
struct Rig
{
    // The members are declared in the order they are needed: the store is given keychain, flows,
    // network and clock, and the page gets a raw pointer to the store. Destruction runs backwards,
    // so the page goes first, then the store, then what it was built on.
    QTemporaryDir folder;
    MemorySecretStore secrets;
    Keychain keychain{secrets};
    WaitingSignIns flows;
    ManualClock clock;
    QNetworkAccessManager network;
    std::unique_ptr<ConnectorStore> store;
    std::unique_ptr<ConnectorsPageModel> page;

    Rig()
    {
        QJsonArray custom;
        for (const char *id : {"acme", "docs"})
            custom.append(QJsonObject{{"id", id},
                                      {"name", QString::fromLatin1(id).toUpper()},
                                      {"url", QStringLiteral("https://%1.example.com/mcp").arg(QLatin1String(id))},
                                      {"allowWrites", false}});
        // The custom servers have to be in the file, and the file closed so its buffer is flushed,
        // before the store below is built on this folder.
        QFile file(folder.path() + QStringLiteral("/connectors.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(custom).toJson());
        file.close();
        // Only these two start with a stored token. Google and GitHub have none, so GitHub stays
        // off and Google can be put into a first sign-in.
        for (const char *id : {"slack", "microsoft"})
            secrets.writeNow(Keychain::service(), QStringLiteral("connector:") + QLatin1String(id),
                             Credential{QStringLiteral("token")}.encode());
        // The factory sets EchoServer's flag just for outlook and onedrive, the two servers behind
        // the Microsoft connector, so loading leaves Microsoft in trouble while acme and docs come
        // on.
        store = std::make_unique<ConnectorStore>(
            keychain, flows, network, clock, folder.path(), [](const ServerSpec &server, const std::optional<QString> &) {
                return std::make_shared<EchoServer>(server.id == QLatin1String("outlook") ||
                                                    server.id == QLatin1String("onedrive"));
            });
        // Stored credentials arrive asynchronously. Loading tools before the restore has finished
        // could run without Microsoft's token.
        TestSupport::waitUntil([&] { return store->isRestored(); });
        for (const char *id : {"acme", "docs", "microsoft"})
            TestSupport::waitFor(store->loadTools(QString::fromLatin1(id)));
        // Slack is never loaded; refusing its stored credential moves it straight to reconnect.
        // The sign-in started for Google stays open because WaitingSignIns never answers.
        store->credentialRefused(QStringLiteral("slack"));
        store->connect(QStringLiteral("google"));
        page = std::make_unique<ConnectorsPageModel>(store.get());
    }
};

} // namespace

class TestConnectorsPage : public QObject
{
    Q_OBJECT

private slots:
    void fixtureHoldsEveryStatus()
    {
        Rig rig;
        QVERIFY(rig.store->entry("google")->status.is<ConnectorStatus::SigningIn>());
        QVERIFY(rig.store->entry("slack")->status.is<ConnectorStatus::Reconnect>());
        QVERIFY(rig.store->entry("github")->status.is<ConnectorStatus::Off>());
        QVERIFY(rig.store->entry("microsoft")->status.is<ConnectorStatus::Trouble>());
        QVERIFY(rig.store->entry("acme")->status.is<ConnectorStatus::On>());
    }

    void sections_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("connected");
        QTest::addColumn<QStringList>("available");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QStringList>("planned");
        const QStringList allPlanned{"figma", "posthog", "linear", "notion"};
        // Reconnect and trouble count as connected, while signing in counts as available. Google
        // stands before GitHub here although the store itself lists GitHub first, so the expected
        // order is part of the check.
        QTest::addRow("everything") << ""
                                    << "" << QStringList{"slack", "microsoft", "acme", "docs"}
                                    << QStringList{"google", "github"} << true << allPlanned;
        QTest::addRow("slack with spaces") << "  slack  "
                                           << "" << QStringList{"slack"} << QStringList{} << false << QStringList{};
        QTest::addRow("365 by display name") << "365"
                                             << "" << QStringList{"microsoft"} << QStringList{} << false << QStringList{};
        QTest::addRow("a word only in a blurb") << "pull requests"
                                                << "" << QStringList{} << QStringList{"github"} << false << QStringList{};
        QTest::addRow("custom host") << "docs.example"
                                     << "" << QStringList{"docs"} << QStringList{} << false << QStringList{};
        // The query matches the text of the custom card itself, and not acme or docs, though both
        // are custom servers.
        QTest::addRow("custom card alone") << "custom conn"
                                           << "" << QStringList{} << QStringList{} << true << QStringList{};
        QTest::addRow("design") << ""
                                << "Design" << QStringList{} << QStringList{} << false << QStringList{"figma"};
        QTest::addRow("chat") << ""
                              << "Chat" << QStringList{"slack"} << QStringList{} << false << QStringList{};
        QTest::addRow("nothing matches") << "zzzz"
                                         << "" << QStringList{} << QStringList{} << false << QStringList{};
    }
    void sections()
    {
        QFETCH(QString, query);
        QFETCH(QString, filter);
        QFETCH(QStringList, connected);
        QFETCH(QStringList, available);
        QFETCH(bool, custom);
        QFETCH(QStringList, planned);
        Rig rig;
        rig.page->setQuery(query);
        rig.page->setFilter(filter);
        QCOMPARE(rig.page->filter(), filter);
        QCOMPARE(rig.page->connectedIDs(), connected);
        QCOMPARE(rig.page->availableIDs(), available);
        QCOMPARE(rig.page->showsCustomCard(), custom);
        QCOMPARE(rig.page->plannedIDs(), planned);
        // The no-match note may show only when all four parts are empty. For "custom conn" the
        // three lists are empty but the card shows, so the note must stay away.
        QCOMPARE(rig.page->showsNoMatch(), connected.isEmpty() && available.isEmpty() && !custom && planned.isEmpty());
        // The number is that of the filtered list: searching for slack gives "Connected · 1" even
        // though the store holds four connected entries.
        QCOMPARE(rig.page->connectedTitle(), QStringLiteral("Connected · %1").arg(connected.size()));
    }

    void warningCountsFilteredEntries()
    {
        Rig rig;
        // No card matches this query, yet the warning stays: it depends on the store's connectors
        // and not on what the search leaves visible.
        rig.page->setQuery(QStringLiteral("zzzz"));
        QVERIFY(rig.page->showsWarning());
        rig.page->setPageTakesConnectors(true);
        QVERIFY(!rig.page->showsWarning());
        // The flag is put back so that the last check rests on the disconnects alone. Google is
        // still signing in and GitHub off at that point, and neither keeps the warning up.
        rig.page->setPageTakesConnectors(false);
        for (const char *id : {"acme", "docs", "microsoft", "slack"})
            rig.store->disconnect(QString::fromLatin1(id));
        QVERIFY(!rig.page->showsWarning());
    }

    void fillers_data()
    {
        QTest::addColumn<int>("cards");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("fillers");
        // Fillers complete the last row: five cards in three columns leave two in the second row,
        // so one is missing. One card in four columns needs three, a full row needs none, and no
        // cards must give zero rather than a whole row of blanks.
        QTest::addRow("five in three") << 5 << 3 << 1;
        QTest::addRow("full rows") << 4 << 2 << 0;
        QTest::addRow("one in four") << 1 << 4 << 3;
        QTest::addRow("none") << 0 << 3 << 0;
    }
    void fillers()
    {
        QFETCH(int, cards);
        QFETCH(int, columns);
        QFETCH(int, fillers);
        QCOMPARE(ConnectorsPageModel::fillers(cards, columns), fillers);
    }

    void confirmation_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("warningEnd");
        QTest::addRow("custom") << "acme"
                                << "Remove ACME?"
                                << "Remove"
                                << "You can add it again any time.";
        QTest::addRow("microsoft") << "microsoft"
                                   << "Disconnect Microsoft 365?"
                                   << "Disconnect"
                                   << "You can connect again any time.";
    }
    void confirmation()
    {
        QFETCH(QString, id);
        QFETCH(QString, title);
        QFETCH(QString, button);
        QFETCH(QString, warningEnd);
        Rig rig;
        rig.page->requestDisconnect(id);
        QVERIFY(rig.page->confirming());
        QCOMPARE(rig.page->confirmTitle(), title);
        QCOMPARE(rig.page->confirmButton(), button);
        QVERIFY(rig.page->confirmMessage().endsWith(warningEnd));
        rig.page->cancelDisconnect();
        QVERIFY(!rig.page->confirming());
        QVERIFY(rig.store->entry(id)->status.showsConnected());
        // A second request after a cancel targets the second connector.
        rig.page->requestDisconnect(QStringLiteral("docs"));
        QCOMPARE(rig.page->disconnecting(), QStringLiteral("docs"));
        rig.page->confirmDisconnect();
        QVERIFY(!rig.page->confirming());
        // A confirmed custom server loses its whole entry, so the lookup gives null, whereas the
        // connector of the canceled request must still be there.
        QVERIFY(!rig.store->entry(QStringLiteral("docs")));
        QVERIFY(rig.store->entry(id));
    }

    void looks()
    {
        QCOMPARE(ConnectorLook::logo(QStringLiteral("figma")), QStringLiteral("LogoFigma"));
        QCOMPARE(ConnectorLook::logo(QStringLiteral("Figma")), QString());
        QCOMPARE(ConnectorLook::symbol(ConnectorAuth::Token), QStringLiteral("server.rack"));
        // With a server in the spec the blurb is that server's host; once the servers are cleared
        // below it falls back to the about text.
        ConnectorSpec bare = ConnectorSpec::forCustomServer(
            CustomServer{QStringLiteral("x"), QStringLiteral("X"), QUrl(QStringLiteral("https://x.example/mcp"))});
        QCOMPARE(ConnectorLook::blurb(bare), QStringLiteral("x.example"));
        bare.servers.clear();
        bare.about = QStringLiteral("about it");
        QCOMPARE(ConnectorLook::blurb(bare), QStringLiteral("about it"));
        for (const ConnectorSpec &spec : Catalog::all())
            QVERIFY(ConnectorLook::disconnectWarning(spec).endsWith(QStringLiteral("You can connect again any time.")));
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display. The .moc include has
// to stay because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestConnectorsPage)
#include "tst_connectors_page.moc"
