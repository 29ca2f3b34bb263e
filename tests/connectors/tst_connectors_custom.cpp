// Adding and removing custom servers against a real MCP server on 127.0.0.1,
// and the file that keeps them.
#include "connectors/ConnectorCardModel.h"
#include "connectors/ConnectorError.h"
#include "connectors/ConnectorStore.h"
#include "connectors/SignInFlows.h"
#include "connectors/qml/AddServerModel.h"
#include "core/Keychain.h"
#include "platform/keychain/MemorySecretStore.h"

#include "support/FakeHttpServer.h"
#include "support/FakeMcpServer.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

class NoSignIns final : public SignInFlows
{
public:
    bool isSetUp(ConnectorAuth) const override { return false; }
    QCoro::Task<Credential> refresh(ConnectorAuth, Credential) override
    {
        throw KestroError(QStringLiteral("no sign-ins here"));
    }
};

struct Rig
{
    FakeHttpServer http;
    FakeMcpServer mcp{http};
    QTemporaryDir folder;
    MemorySecretStore secrets;
    Keychain keychain{secrets};
    NoSignIns signIns;
    ManualClock clock;
    QNetworkAccessManager network;
    std::unique_ptr<ConnectorStore> store;

    Rig() { http.listen(); }
    // A network of its own forgets the credentials an earlier one was answered with.
    ConnectorStore &make(QNetworkAccessManager *ownNetwork = nullptr)
    {
        store = std::make_unique<ConnectorStore>(keychain, signIns, ownNetwork ? *ownNetwork : network, clock,
                                                 folder.path());
        TestSupport::waitUntil([&] { return store->isRestored(); });
        return *store;
    }
    // The thrown text, or "" when the add succeeded.
    QString add(const QString &name, const QString &address, const QString &token = {}, bool writes = false)
    {
        try {
            TestSupport::waitFor(store->addServer(name, address, token, writes));
            return {};
        } catch (const KestroError &error) {
            return error.message();
        }
    }
    // As the add-server sheet adds: the thrown text, or "" when the add succeeded.
    QString addOnSheet(const QString &name, const QString &address)
    {
        AddServerModel sheet;
        sheet.setStore(store.get());
        sheet.setName(name);
        sheet.setUrl(address);
        QSignalSpy added(&sheet, &AddServerModel::added);
        sheet.add();
        TestSupport::waitUntil([&] { return !sheet.checking(); });
        return added.isEmpty() ? sheet.error() : QString();
    }
    QString fileName() const { return folder.path() + QStringLiteral("/connectors.json"); }
    QByteArray fileBytes() const
    {
        QFile file(fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QByteArray &bytes) const
    {
        QFile file(fileName());
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    QJsonArray file() const
    {
        QFile file(fileName());
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).array() : QJsonArray{};
    }
    QByteArray kept(const QString &id)
    {
        return secrets.readNow(Keychain::service(), QStringLiteral("connector:") + id).data;
    }
    QStringList customIDs() const
    {
        QStringList ids;
        for (const ConnectorStore::Entry &entry : store->entries()) {
            if (entry.spec.custom)
                ids.append(entry.spec.id);
        }
        return ids;
    }
};

int mode(const QString &path)
{
    struct stat info
    {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

const QString addressText = QStringLiteral("Use an https:// address (http:// only for localhost).");

} // namespace

class TestConnectorCustom : public QObject
{
    Q_OBJECT

private slots:
    // "<port>" in the address stands for the fake server's port.
    void namesAndAddresses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("thrown");
        QTest::addColumn<bool>("reached");
        QTest::addRow("blank name") << "  \t "
                                    << "http://localhost:<port>/mcp"
                                    << "Give it a name." << false;
        QTest::addRow("private network") << "Lab"
                                         << "http://10.0.0.5/mcp" << addressText << false;
        QTest::addRow("https without a host") << "Lab"
                                              << "https:///mcp"
                                              << "The address has no server name in it." << false;
        QTest::addRow("a space in a loopback address") << "Lab"
                                                       << "http://127.0.0.1:<port>/my tools/mcp"
                                                       << "An address has no spaces in it." << false;
        QTest::addRow("not an address") << "Lab"
                                        << "http://127.0.0.1:port/mcp"
                                        << "That isn't a web address." << false;
        QTest::addRow("a blank address") << "Lab"
                                         << " \t "
                                         << "Give its address." << false;
        QTest::addRow("another scheme") << "Lab"
                                        << "ftp://localhost:<port>/mcp" << addressText << false;
        // Typed without its scheme, an address still asks for https://.
        QTest::addRow("no scheme") << "Lab"
                                   << "mcp.example.com/mcp" << addressText << false;
        QTest::addRow("no scheme, a bare host") << "Lab"
                                                << "mcp.example.com" << addressText << false;
        QTest::addRow("no scheme, localhost and a port") << "Lab"
                                                         << "localhost:<port>/mcp" << addressText << false;
        QTest::addRow("no scheme, loopback and a port") << "Lab"
                                                        << "127.0.0.1:<port>/mcp" << addressText << false;
        QTest::addRow("no scheme, only slashes") << "Lab"
                                                 << "//mcp.example.com/mcp" << addressText << false;
        QTest::addRow("spaces around") << "  Docs  "
                                       << "  http://127.0.0.1:<port>/mcp \t"
                                       << "" << true;
        QTest::addRow("localhost") << "Docs"
                                   << "http://localhost:<port>/mcp"
                                   << "" << true;
        QTest::addRow("not found") << "Docs"
                                   << "http://127.0.0.1:<port>/nothing"
                                   << "Couldn't reach it: " << true;
    }
    void namesAndAddresses()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, thrown);
        QFETCH(bool, reached);
        Rig rig;
        rig.make();
        const QString typed = QString(address).replace(QStringLiteral("<port>"), QString::number(rig.mcp.url().port()));
        const QString answer = rig.add(name, typed);
        QVERIFY2(thrown.isEmpty() ? answer.isEmpty() : answer.startsWith(thrown), qPrintable(answer));
        QCOMPARE(!rig.http.requests(QStringLiteral("/mcp")).isEmpty() ||
                     !rig.http.requests(QStringLiteral("/nothing")).isEmpty(),
                 reached);
        if (!thrown.isEmpty()) {
            QVERIFY(rig.customIDs().isEmpty());
            QVERIFY(!QFile::exists(rig.fileName()));
            return;
        }
        const ConnectorStore::Entry &entry = *rig.store->entry(QStringLiteral("docs"));
        QCOMPARE(entry.spec.name, QStringLiteral("Docs"));
        QVERIFY(entry.status.is<ConnectorStatus::On>());
        QVERIFY(rig.store->toolsJSON().contains(QStringLiteral("docs__echo")));
        QVERIFY(!rig.store->toolsJSON().contains(QStringLiteral("docs__save_note")));
        QCOMPARE(rig.file().size(), 1);
    }

    void tokens_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("thrown");
        QTest::addRow("none") << ""
                              << "The server wants a token.";
        QTest::addRow("wrong") << "wrong-token"
                               << "The server refused the token.";
        QTest::addRow("right, with a line break") << " right-token\n"
                                                  << "";
    }
    void tokens()
    {
        QFETCH(QString, token);
        QFETCH(QString, thrown);
        Rig rig;
        rig.mcp.token = QStringLiteral("right-token");
        rig.make();
        QCOMPARE(rig.add(QStringLiteral("Acme"), rig.mcp.url().toString(), token), thrown);
        if (thrown.isEmpty()) {
            QCOMPARE(Credential::decode(rig.kept(QStringLiteral("acme")))->accessToken, QStringLiteral("right-token"));
            QVERIFY(!QString::fromUtf8(QJsonDocument(rig.file()).toJson()).contains(QStringLiteral("right-token")));
        } else {
            QCOMPARE(rig.secrets.count(), 0);
            QVERIFY(rig.customIDs().isEmpty());
        }
    }

    void writeToolsOnly_data()
    {
        QTest::addColumn<bool>("writes");
        QTest::addColumn<QString>("thrown");
        QTest::addRow("writes off") << false
                                    << "The server marks none of its tools read-only. Allow tools that change data "
                                       "to use it.";
        QTest::addRow("writes on") << true << "";
    }
    void writeToolsOnly()
    {
        QFETCH(bool, writes);
        QFETCH(QString, thrown);
        Rig rig;
        QList<QJsonObject> tools;
        for (const QJsonObject &tool : FakeMcpServer::builtInTools()) {
            if (tool.value(QStringLiteral("name")) == QLatin1String("save_note"))
                tools.append(tool);
        }
        rig.mcp.tools = tools;
        rig.make();
        QCOMPARE(rig.add(QStringLiteral("Notes"), rig.mcp.url().toString(), {}, writes), thrown);
        QCOMPARE(rig.store->toolsJSON().contains(QStringLiteral("notes__save_note")), writes);
    }

    void sameNameTwiceKeepsTwoWithTheirTokens()
    {
        Rig rig;
        rig.make();
        rig.mcp.token = QStringLiteral("first");
        QCOMPARE(rig.add(QStringLiteral("Acme"), rig.mcp.url().toString(), QStringLiteral("first")), QString());
        rig.mcp.token = QStringLiteral("second");
        QCOMPARE(rig.add(QStringLiteral("Acme"), rig.mcp.url().toString(), QStringLiteral("second")), QString());
        QCOMPARE(rig.customIDs(), (QStringList{QStringLiteral("acme"), QStringLiteral("acme2")}));
        QCOMPARE(rig.file().size(), 2);
        QVERIFY(TestSupport::waitUntil([&] { return !rig.kept(QStringLiteral("acme2")).isEmpty(); }));
        QCOMPARE(Credential::decode(rig.kept(QStringLiteral("acme")))->accessToken, QStringLiteral("first"));
        QCOMPARE(Credential::decode(rig.kept(QStringLiteral("acme2")))->accessToken, QStringLiteral("second"));

        // The file and its folder are the presenter's alone.
        QCOMPARE(mode(rig.fileName()), 0600);
        QCOMPARE(mode(rig.folder.path()), 0700);

        rig.store->disconnect(QStringLiteral("acme"));
        rig.store->disconnect(QStringLiteral("acme2"));
        QVERIFY(rig.customIDs().isEmpty());
        QCOMPARE(rig.file(), QJsonArray());
        QVERIFY(TestSupport::waitUntil([&] { return rig.secrets.count() == 0; }));

        // What is kept comes back at the next start.
        QCOMPARE(rig.add(QStringLiteral("Docs"), rig.mcp.url().toString(), QStringLiteral("second")), QString());
        rig.store.reset();
        rig.make();
        QCOMPARE(rig.customIDs(), QStringList{QStringLiteral("docs")});
    }

    // An escaped address is written so that it reads back, and the servers
    // beside it are never lost with it.
    void escapedAddressesSurviveARestart()
    {
        Rig rig;
        FakeMcpServer spaced(rig.http, QStringLiteral("/my server/mcp"));
        rig.make();
        const QString escaped = rig.http.url().toString() + QStringLiteral("my%20server/mcp");
        QCOMPARE(rig.add(QStringLiteral("Spaced"), escaped), QString());
        QCOMPARE(rig.add(QStringLiteral("Plain"), rig.mcp.url().toString()), QString());
        rig.store.reset();
        rig.make();
        QCOMPARE(rig.customIDs(), (QStringList{QStringLiteral("spaced"), QStringLiteral("plain")}));
        QCOMPARE(rig.store->entry(QStringLiteral("spaced"))->spec.servers.first().endpoint.url.toString(QUrl::FullyEncoded),
                 escaped);
        rig.store->start();
        QVERIFY(TestSupport::waitUntil([&] { return rig.store->toolsJSON().contains(QStringLiteral("spaced__")); }));
    }

    // One entry that doesn't read is set aside, with the file it came in; the
    // others stay listed and are written back.
    void unreadableEntryIsSetAsideAlone()
    {
        Rig rig;
        const QByteArray written = R"([{"id":"bad","name":"Bad","url":"https://a/my server/mcp","allowWrites":true},)"
                                   R"({"id":"docs","name":"Docs","url":"https://docs.example/mcp","allowWrites":false}])";
        {
            QFile file(rig.fileName());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(written);
        }
        LogCapture log;
        rig.make();
        QCOMPARE(rig.customIDs(), QStringList{QStringLiteral("docs")});
        QVERIFY(log.contains(QStringLiteral("connectors.json: 1 of its servers didn't read; kept aside")));
        // Nothing is written until the list changes.
        QFile unchanged(rig.fileName());
        QVERIFY(unchanged.open(QIODevice::ReadOnly));
        QCOMPARE(unchanged.readAll(), written);
        unchanged.close();

        QCOMPARE(rig.add(QStringLiteral("Notes"), rig.mcp.url().toString()), QString());
        const QStringList aside =
            QDir(rig.folder.path()).entryList({QStringLiteral("connectors-unreadable-*.json")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(rig.folder.path() + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), written);
        QCOMPARE(rig.file().size(), 2);
        rig.store.reset();
        rig.make();
        QCOMPARE(rig.customIDs(), (QStringList{QStringLiteral("docs"), QStringLiteral("notes")}));
    }

    // A token the keyring refuses (no secret service, a locked collection) is
    // held for this run only, never written to a file: the server is added and
    // its tools run, the card says so, and the next start asks for the token.
    void tokenTheKeyringRefusesLastsThisRun()
    {
        Rig rig;
        rig.make();
        rig.mcp.token = QStringLiteral("tok");
        rig.secrets.failWrites({SecretStore::Status::Failed, 9, QStringLiteral("the collection is locked")});
        QCOMPARE(rig.add(QStringLiteral("Docs"), rig.mcp.url().toString(), QStringLiteral("tok")), QString());
        QCOMPARE(rig.customIDs(), QStringList{"docs"});
        QVERIFY(rig.store->entry(QStringLiteral("docs"))->status.is<ConnectorStatus::On>());
        QVERIFY(rig.store->toolsJSON().contains(QStringLiteral("docs__echo")));
        QCOMPARE(TestSupport::waitFor(rig.store->callTool(QStringLiteral("docs__echo"), R"({"text":"hi"})")).isEmpty(),
                 false);
        QCOMPARE(rig.secrets.count(), 0);
        QVERIFY(!QJsonDocument(rig.file()).toJson().contains("tok\""));
        ConnectorCardModel card(rig.store.get(), nullptr);
        card.setConnectorID(QStringLiteral("docs"));
        QCOMPARE(card.message(),
                 QStringLiteral("The keyring didn’t take the token, so Quillo asks for it again at the next start."));

        rig.store.reset();
        rig.make();
        rig.store->start();
        QVERIFY(TestSupport::waitUntil(
            [&] { return rig.store->entry(QStringLiteral("docs"))->status.is<ConnectorStatus::Reconnect>(); }));
        card.setStore(rig.store.get());
        QVERIFY(card.asksForToken());
        // Typed again on the card while the keyring still refuses: held again, said again.
        card.giveToken(QStringLiteral("tok"));
        QVERIFY(TestSupport::waitUntil(
            [&] { return rig.store->entry(QStringLiteral("docs"))->status.is<ConnectorStatus::On>(); }));
        QCOMPARE(card.message(),
                 QStringLiteral("The keyring didn’t take the token, so Quillo asks for it again at the next start."));
        QCOMPARE(rig.secrets.count(), 0);
    }

    // A custom server whose token was refused asks for it again on its card:
    // a refused one says so, a good one is kept and loads the tools.
    void aRefusedServerTakesANewToken()
    {
        Rig rig;
        rig.make();
        rig.mcp.token = QStringLiteral("first");
        QCOMPARE(rig.add(QStringLiteral("Docs"), rig.mcp.url().toString(), QStringLiteral("first")), QString());
        rig.mcp.token = QStringLiteral("second"); // the server's owner replaced it
        TestSupport::waitFor(rig.store->loadTools(QStringLiteral("docs")));
        QVERIFY(rig.store->entry(QStringLiteral("docs"))->status.is<ConnectorStatus::Reconnect>());

        ConnectorCardModel card(rig.store.get(), nullptr);
        card.setConnectorID(QStringLiteral("docs"));
        QVERIFY(card.asksForToken());
        QVERIFY(card.buttons().contains(ConnectorCardModel::signInAgain));
        QSignalSpy accepted(&card, &ConnectorCardModel::tokenAccepted);
        card.giveToken(QStringLiteral("wrong"));
        QVERIFY(TestSupport::waitUntil([&] { return !card.checkingToken(); }));
        QCOMPARE(card.tokenError(), QStringLiteral("The server refused the token."));
        QCOMPARE(accepted.count(), 0);

        card.giveToken(QStringLiteral(" second\n"));
        QVERIFY(TestSupport::waitUntil([&] { return accepted.count() == 1; }));
        QCOMPARE(card.tokenError(), QString());
        QVERIFY(rig.store->entry(QStringLiteral("docs"))->status.is<ConnectorStatus::On>());
        QVERIFY(rig.store->toolsJSON().contains(QStringLiteral("docs__")));
        QCOMPARE(Credential::decode(rig.kept(QStringLiteral("docs")))->accessToken, QStringLiteral("second"));
        // And the next start finds it.
        rig.store.reset();
        rig.make();
        rig.store->start();
        QVERIFY(TestSupport::waitUntil([&] { return rig.store->toolsJSON().contains(QStringLiteral("docs__")); }));
    }

    // An address with a user and a password ("https://ann:…@host/mcp"): the
    // password is kept where a token is, the list holds the address without it,
    // and the server gets it again at the next start; its removal takes it too.
    void addressPasswordIsKeptWithTheSecrets_data()
    {
        QTest::addColumn<QString>("typed"); // the password as typed in the address
        QTest::addColumn<QString>("password");
        QTest::addRow("plain") << "s3cret-pass"
                               << "s3cret-pass";
        QTest::addRow("escaped") << "p%40ss%2Fw0rd"
                                 << "p@ss/w0rd";
    }
    void addressPasswordIsKeptWithTheSecrets()
    {
        QFETCH(QString, typed);
        QFETCH(QString, password);
        LogCapture log;
        Rig rig;
        rig.mcp.basic = QStringLiteral("ann:") + password;
        rig.make();
        QUrl named = rig.mcp.url();
        named.setUserName(QStringLiteral("ann"));
        const QString withoutPassword = named.toString(QUrl::FullyEncoded);
        const QString address = QString(withoutPassword).replace(QStringLiteral("ann@"), QStringLiteral("ann:") + typed + '@');

        QCOMPARE(rig.addOnSheet(QStringLiteral("Lab"), address), QString());
        QVERIFY(rig.store->toolsJSON().contains(QStringLiteral("lab__echo")));
        const QByteArray file = rig.fileBytes();
        QVERIFY2(!file.contains(typed.toUtf8()) && !file.contains(password.toUtf8()), file.constData());
        QCOMPARE(rig.file().first().toObject().value("url").toString(), withoutPassword);
        QCOMPARE(rig.store->entry(QStringLiteral("lab"))->spec.servers.first().endpoint.url.password(), QString());
        QVERIFY(TestSupport::waitUntil([&] { return rig.secrets.count() == 1; }));

        // A new start, on a network that never met the server.
        rig.store.reset();
        QNetworkAccessManager fresh;
        rig.make(&fresh);
        rig.store->start();
        QVERIFY(TestSupport::waitUntil([&] { return rig.store->toolsJSON().contains(QStringLiteral("lab__echo")); }));
        QVERIFY(rig.store->entry(QStringLiteral("lab"))->status.is<ConnectorStatus::On>());
        QCOMPARE(TestSupport::waitFor(rig.store->callTool(QStringLiteral("lab__echo"), R"({"text":"hi"})")),
                 QStringLiteral("hi"));
        QCOMPARE(rig.fileBytes(), file);

        rig.store->disconnect(QStringLiteral("lab"));
        QVERIFY(TestSupport::waitUntil([&] { return rig.secrets.count() == 0; }));
        for (const LogCapture::Line &line : log.lines())
            QVERIFY2(!line.message.contains(typed) && !line.message.contains(password), qPrintable(line.message));
    }

    // A password an earlier version kept in the list moves to the secret store,
    // and the list is written again without it; while the store refuses it, the
    // list keeps it as it was, so nothing is lost.
    void aPasswordInAnEarlierListMovesToTheSecrets_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::addRow("kept") << false;
        QTest::addRow("the keyring refuses") << true;
    }
    void aPasswordInAnEarlierListMovesToTheSecrets()
    {
        QFETCH(bool, refused);
        Rig rig;
        rig.mcp.basic = QStringLiteral("ann:old-secret");
        QUrl named = rig.mcp.url();
        named.setUserName(QStringLiteral("ann"));
        const QString withoutPassword = named.toString(QUrl::FullyEncoded);
        named.setPassword(QStringLiteral("old-secret"));
        const QByteArray written =
            QJsonDocument(
                QJsonArray{
                    QJsonObject{
                        {"id", "lab"}, {"name", "Lab"}, {"url", named.toString(QUrl::FullyEncoded)}, {"allowWrites", false}},
                    QJsonObject{{"id", "docs"}, {"name", "Docs"}, {"url", rig.mcp.url().toString()}, {"allowWrites", false}},
                })
                .toJson(QJsonDocument::Compact);
        rig.write(written);
        if (refused)
            rig.secrets.failWrites({SecretStore::Status::Failed, 9, QStringLiteral("the collection is locked")});
        rig.make();
        rig.store->start();
        QVERIFY(TestSupport::waitUntil([&] {
            return rig.store->toolsJSON().contains(QStringLiteral("lab__echo")) &&
                   rig.store->toolsJSON().contains(QStringLiteral("docs__echo"));
        }));
        if (refused) {
            QTest::qWait(20);
            QCOMPARE(rig.fileBytes(), written);
            // A change of the list writes the password back with its address.
            rig.store->disconnect(QStringLiteral("docs"));
            QCOMPARE(rig.file().size(), 1);
            QCOMPARE(rig.file().first().toObject().value("url").toString(), named.toString(QUrl::FullyEncoded));
            QCOMPARE(rig.secrets.count(), 0);
            return;
        }
        QVERIFY(TestSupport::waitUntil([&] { return !rig.fileBytes().contains("old-secret"); }));
        QCOMPARE(rig.file().size(), 2);
        QCOMPARE(rig.file().first().toObject().value("url").toString(), withoutPassword);

        rig.store.reset();
        QNetworkAccessManager fresh;
        rig.make(&fresh);
        rig.store->start();
        QVERIFY(TestSupport::waitUntil([&] { return rig.store->toolsJSON().contains(QStringLiteral("lab__echo")); }));
        QVERIFY(!rig.fileBytes().contains("old-secret"));
    }

    // An address's password the keyring refuses would leave the server unreached
    // at the next start: it is not added, and the sheet says where the secret goes.
    void addressPasswordTheKeyringRefusesIsNotAdded()
    {
        Rig rig;
        rig.mcp.basic = QStringLiteral("ann:secret");
        rig.make();
        rig.secrets.failWrites({SecretStore::Status::Failed, 9, QStringLiteral("the collection is locked")});
        const QString address = rig.mcp.url().toString().replace(QStringLiteral("://"),
                                                                 QStringLiteral("://ann:secret@"));
        QCOMPARE(rig.addOnSheet(QStringLiteral("Lab"), address),
                 QStringLiteral("The keyring didn’t take the address’s password. Put the secret in the Token field."));
        QVERIFY(rig.customIDs().isEmpty());
        QCOMPARE(rig.file(), QJsonArray());
        QVERIFY(!rig.fileBytes().contains("secret"));
    }

    void unsavableListKeepsNothing()
    {
        Rig rig;
        rig.make();
        // A folder where the file goes fails the write even for root.
        QVERIFY(QDir(rig.folder.path()).mkdir(QStringLiteral("connectors.json")));
        const QString answer = rig.add(QStringLiteral("Docs"), rig.mcp.url().toString(), QStringLiteral("tok"));
        QVERIFY2(answer.startsWith(QStringLiteral("Couldn't save the server list: ")), qPrintable(answer));
        QVERIFY(rig.customIDs().isEmpty());
        QCOMPARE(rig.store->toolsJSON(), QStringLiteral("[]"));
        QTest::qWait(20);
        QCOMPARE(rig.secrets.count(), 0);
    }

    void unreadableFileIsMovedAside()
    {
        Rig rig;
        {
            QFile file(rig.fileName());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{not a list");
        }
        rig.make();
        QVERIFY(rig.customIDs().isEmpty());
        QCOMPARE(rig.add(QStringLiteral("Docs"), rig.mcp.url().toString()), QString());
        const QStringList aside =
            QDir(rig.folder.path()).entryList({QStringLiteral("connectors-unreadable-*.json")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(rig.folder.path() + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("{not a list"));
        QCOMPARE(rig.file().size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestConnectorCustom)
#include "tst_connectors_custom.moc"
