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
    std::vector<std::unique_ptr<QNetworkAccessManager>> networks; // each start's own, see restart()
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
    // A new start on a network that never met the servers, so that nothing it
    // remembers of an earlier answer is sent; loads the tools.
    ConnectorStore &restart()
    {
        store.reset();
        networks.push_back(std::make_unique<QNetworkAccessManager>());
        make(networks.back().get());
        store->start();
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

// The server's address with the user information put in front of its host.
QString withUserInfo(const QUrl &address, const QString &userInfo)
{
    return address.toString(QUrl::FullyEncoded).replace(QStringLiteral("://"), QStringLiteral("://") + userInfo);
}

// The "Authorization" headers of the requests that reached the server, none left out.
QList<QByteArray> authorizations(const FakeHttpServer &http, const QString &path = QStringLiteral("/mcp"))
{
    QList<QByteArray> sent;
    for (const HttpRequest &request : http.requests(path)) {
        if (request.headers.contains("authorization"))
            sent.append(request.header("authorization"));
    }
    return sent;
}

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
        // Raw, these end the password early; the host after it is fine.
        QTest::addRow("a raw @ in the password") << "Lab"
                                                 << "http://ann:p@ss@127.0.0.1:<port>/mcp"
                                                 << "In the address’s password, @ is written escaped, as %40." << false;
        QTest::addRow("a raw / in the password") << "Lab"
                                                 << "http://ann:p/ss@127.0.0.1:<port>/mcp"
                                                 << "In the address’s password, / is written escaped, as %2F." << false;
        QTest::addRow("a raw ? in the password") << "Lab"
                                                 << "http://ann:p?ss@127.0.0.1:<port>/mcp"
                                                 << "In the address’s password, ? is written escaped, as %3F." << false;
        QTest::addRow("a raw @ in a password that begins with a digit")
            << "Lab"
            << "http://ann:1p@ss@127.0.0.1:<port>/mcp"
            << "In the address’s password, @ is written escaped, as %40." << false;
        QTest::addRow("a raw @ twice in the password")
            << "Lab"
            << "http://ann:p@s@s@127.0.0.1:<port>/mcp"
            << "In the address’s password, @ is written escaped, as %40." << false;
        // Each named, so that one correction makes the address.
        QTest::addRow("a raw # in the password, a raw @ after it")
            << "Lab"
            << "http://ann:p#s@s@127.0.0.1:<port>/mcp"
            << "In the address’s password, # and @ are written escaped, as %23 and %40." << false;
        QTest::addRow("every one raw in the password")
            << "Lab"
            << "http://ann:a/b?c#d@e@127.0.0.1:<port>/mcp"
            << "In the address’s password, /, ?, # and @ are written escaped, as %2F, %3F, %23 and %40." << false;
        // Escaping those alone would not make an address of it.
        QTest::addRow("a raw / and a broken escape in the password") << "Lab"
                                                                     << "http://ann:p/s%zz@127.0.0.1:<port>/mcp"
                                                                     << "That isn't a web address." << false;
        // No password typed: a port mistyped, an "@" further on.
        QTest::addRow("a mistyped port, an @ in the path") << "Lab"
                                                           << "http://host:80a/p@h"
                                                           << "That isn't a web address." << false;
        QTest::addRow("a mistyped port, an @ in the query") << "Lab"
                                                            << "https://mcp.example.com:443x?team=a@b"
                                                            << "That isn't a web address." << false;
        QTest::addRow("a raw / in the password, a bad port") << "Lab"
                                                             << "http://ann:p/ss@127.0.0.1:port/mcp"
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
        FakeMcpServer open(rig.http, QStringLiteral("/open")); // Docs: another server, which asks for nothing
        QUrl named = rig.mcp.url();
        named.setUserName(QStringLiteral("ann"));
        const QString withoutPassword = named.toString(QUrl::FullyEncoded);
        named.setPassword(QStringLiteral("old-secret"));
        const QByteArray written =
            QJsonDocument(
                QJsonArray{
                    QJsonObject{
                        {"id", "lab"}, {"name", "Lab"}, {"url", named.toString(QUrl::FullyEncoded)}, {"allowWrites", false}},
                    QJsonObject{{"id", "docs"}, {"name", "Docs"}, {"url", open.url().toString()}, {"allowWrites", false}},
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

    // Whatever the address's user information holds, the server gets exactly
    // the user name and password typed, each decoded once, as its Basic
    // credentials, start after start; the list never holds the password.
    void typedAddressCredentialsReachTheServerAfterRestarts_data()
    {
        QTest::addColumn<QString>("userInfo"); // as typed in front of the "@"
        QTest::addColumn<QString>("basic");    // what the server takes: "user:password"
        QTest::addColumn<QString>("password"); // decoded
        QTest::addRow("a raw colon in the password") << "ann:pa:ss-FAKE1"
                                                     << "ann:pa:ss-FAKE1"
                                                     << "pa:ss-FAKE1";
        QTest::addRow("an empty user") << ":FAKE-secret2"
                                       << ":FAKE-secret2"
                                       << "FAKE-secret2";
        QTest::addRow("an empty password, a non-ASCII user") << "jürgen:"
                                                             << "jürgen:"
                                                             << "";
        QTest::addRow("non-ASCII as typed") << "jürgen:päss-FAKE3"
                                            << "jürgen:päss-FAKE3"
                                            << "päss-FAKE3";
        QTest::addRow("non-ASCII escaped") << "j%C3%BCrgen:p%C3%A4ss-FAKE4"
                                           << "jürgen:päss-FAKE4"
                                           << "päss-FAKE4";
        QTest::addRow("every escape and a raw colon") << "a%3Ab%40c%25:p%3A%40%2F%3F%23%25%2520:x-FAKE5"
                                                      << "a:b@c%:p:@/?#%%20:x-FAKE5"
                                                      << "p:@/?#%%20:x-FAKE5";
    }
    void typedAddressCredentialsReachTheServerAfterRestarts()
    {
        QFETCH(QString, userInfo);
        QFETCH(QString, basic);
        QFETCH(QString, password);
        LogCapture log;
        Rig rig;
        rig.mcp.basic = basic;
        rig.make();
        QCOMPARE(rig.addOnSheet(QStringLiteral("Lab"), withUserInfo(rig.mcp.url(), userInfo + '@')), QString());
        QVERIFY(rig.store->toolsJSON().contains(QStringLiteral("lab__echo")));
        // A user name alone is no secret: the list's address keeps it.
        QVERIFY(TestSupport::waitUntil([&] { return rig.secrets.count() == (password.isEmpty() ? 0 : 1); }));
        const QString typedPassword = userInfo.section(QLatin1Char(':'), 1);
        const QByteArray file = rig.fileBytes();
        QVERIFY(QUrl(rig.file().first().toObject().value("url").toString()).password().isEmpty());
        if (!password.isEmpty())
            QVERIFY(!file.contains(typedPassword.toUtf8()) && !file.contains(password.toUtf8()));

        for (int start = 1; start <= 2; ++start) {
            rig.restart();
            QVERIFY2(TestSupport::waitUntil([&] { return rig.store->toolsJSON().contains(QStringLiteral("lab__echo")); }),
                     qPrintable(QStringLiteral("not reached at restart %1").arg(start)));
            QVERIFY(rig.store->entry(QStringLiteral("lab"))->status.is<ConnectorStatus::On>());
            QCOMPARE(TestSupport::waitFor(rig.store->callTool(QStringLiteral("lab__echo"), R"({"text":"hi"})")),
                     QStringLiteral("hi"));
        }
        QCOMPARE(rig.fileBytes(), file);
        if (password.isEmpty())
            return;
        for (const LogCapture::Line &line : log.lines())
            QVERIFY2(!line.message.contains(typedPassword) && !line.message.contains(password),
                     "a password in the log");
    }

    // What an earlier version kept, the password in the list's address or in
    // the keyring on its own, reaches the server at every start while it
    // moves to where this version keeps it.
    void whatAnEarlierVersionKeptStillReachesTheServer_data()
    {
        QTest::addColumn<QString>("listed"); // the user information in the list's address, with its "@"
        QTest::addColumn<QString>("item");   // the keyring's password item as it was written; empty: none
        QTest::addColumn<QString>("basic");
        QTest::addRow("in the list, a raw colon") << "ann:pa:ss-FAKE1@"
                                                  << ""
                                                  << "ann:pa:ss-FAKE1";
        QTest::addRow("in the list, an empty user") << ":FAKE-secret2@"
                                                    << ""
                                                    << ":FAKE-secret2";
        QTest::addRow("in the keyring, a raw colon and escapes") << "ann@"
                                                                 << "pa:ss%40%2FFAKE3"
                                                                 << "ann:pa:ss@/FAKE3";
        QTest::addRow("in the keyring, an empty user") << "@"
                                                       << "FAKE-secret4"
                                                       << ":FAKE-secret4";
    }
    void whatAnEarlierVersionKeptStillReachesTheServer()
    {
        QFETCH(QString, listed);
        QFETCH(QString, item);
        QFETCH(QString, basic);
        Rig rig;
        rig.mcp.basic = basic;
        rig.write(QJsonDocument(QJsonArray{QJsonObject{{"id", "lab"},
                                                       {"name", "Lab"},
                                                       {"url", withUserInfo(rig.mcp.url(), listed)},
                                                       {"allowWrites", false}}})
                      .toJson(QJsonDocument::Compact));
        if (!item.isEmpty())
            rig.secrets.writeNow(Keychain::service(), QStringLiteral("connector:lab:password"), item.toUtf8());
        for (int start = 1; start <= 3; ++start) {
            rig.restart();
            QVERIFY2(TestSupport::waitUntil([&] { return rig.store->toolsJSON().contains(QStringLiteral("lab__echo")); }),
                     qPrintable(QStringLiteral("not reached at start %1").arg(start)));
            QCOMPARE(TestSupport::waitFor(rig.store->callTool(QStringLiteral("lab__echo"), R"({"text":"hi"})")),
                     QStringLiteral("hi"));
            QVERIFY(TestSupport::waitUntil([&] { return !rig.fileBytes().contains("FAKE"); }));
        }
        QCOMPARE(rig.customIDs(), QStringList{QStringLiteral("lab")});
    }

    // A removed server's secrets that the keyring refused to delete go to no
    // server added later under the same name: not to one elsewhere, start after
    // start, nor to one at the same address added without them once the keyring
    // deletes again. The later server asks for credentials it was never given,
    // so whatever is left over would be sent to it. The removed server's items
    // may have been written by an earlier version, which named no address in them.
    void aRemovedServersSecretsGoToNoLaterServer_data()
    {
        QTest::addColumn<QString>("first");  // the removed server's user information, with its "@"
        QTest::addColumn<QString>("token");  // the removed server's token
        QTest::addColumn<bool>("earlier");   // its list and items were written by an earlier version
        QTest::addColumn<bool>("elsewhere"); // the later one is another server, on another port
        QTest::addColumn<QString>("second"); // the later one's user information
        QTest::addRow("a token, another server") << ""
                                                 << "FAKE-tok1" << false << true << "";
        QTest::addRow("a token, another server with a user name") << ""
                                                                  << "FAKE-tok1" << false << true << "bob@";
        QTest::addRow("an address password, another server") << "ann:FAKE-pw2@"
                                                             << "" << false << true << "ann@";
        QTest::addRow("a token, the same address") << ""
                                                   << "FAKE-tok3" << false << false << "";
        QTest::addRow("an address password, the same address") << "ann:FAKE-pw4@"
                                                               << "" << false << false << "ann@";
        QTest::addRow("an earlier version's token, another server") << ""
                                                                    << "FAKE-tok5" << true << true << "";
        QTest::addRow("an earlier version's address password, another server") << "ann:FAKE-pw6@"
                                                                               << "" << true << true << "ann@";
    }
    void aRemovedServersSecretsGoToNoLaterServer()
    {
        QFETCH(QString, first);
        QFETCH(QString, token);
        QFETCH(bool, earlier);
        QFETCH(bool, elsewhere);
        QFETCH(QString, second);
        Rig rig;
        FakeHttpServer otherHttp;
        otherHttp.listen();
        FakeMcpServer other{otherHttp};
        rig.mcp.token = token;
        rig.mcp.basic = first.chopped(first.isEmpty() ? 0 : 1);
        if (earlier) {
            // The list without the password, which has an item of its own.
            const QString user = first.section(QLatin1Char(':'), 0, 0);
            rig.write(QJsonDocument(
                          QJsonArray{QJsonObject{{"id", "lab"},
                                                 {"name", "Lab"},
                                                 {"url", withUserInfo(rig.mcp.url(), user.isEmpty() ? user : user + '@')},
                                                 {"allowWrites", false}}})
                          .toJson(QJsonDocument::Compact));
            const QString service = Keychain::service();
            if (!token.isEmpty())
                rig.secrets.writeNow(service, QStringLiteral("connector:lab"), Credential{token}.encode());
            else
                rig.secrets.writeNow(service, QStringLiteral("connector:lab:password"),
                                     first.section(QLatin1Char(':'), 1).chopped(1).toUtf8());
            rig.restart();
            QVERIFY(TestSupport::waitUntil([&] { return rig.store->toolsJSON().contains(QStringLiteral("lab__echo")); }));
        } else {
            rig.make();
            QCOMPARE(rig.add(QStringLiteral("Lab"), withUserInfo(rig.mcp.url(), first), token), QString());
        }
        QVERIFY(TestSupport::waitUntil([&] { return rig.secrets.count() == 1; }));

        rig.secrets.failRemoves({SecretStore::Status::Failed, 9, QStringLiteral("the collection is locked")});
        rig.store->disconnect(QStringLiteral("lab"));
        QTest::qWait(50);
        QCOMPARE(rig.secrets.count(), 1);
        if (!elsewhere)
            rig.secrets.failRemoves({});

        FakeHttpServer &laterHttp = elsewhere ? otherHttp : rig.http;
        FakeMcpServer &later = elsewhere ? other : rig.mcp;
        later.token.clear();
        later.basic.clear();
        QCOMPARE(rig.add(QStringLiteral("Lab"), withUserInfo(later.url(), second)), QString());
        QCOMPARE(rig.customIDs(), QStringList{QStringLiteral("lab")});
        laterHttp.clearRequests();
        later.basic = QStringLiteral("someone:else");

        for (int start = 1; start <= 2; ++start) {
            rig.restart();
            QVERIFY(TestSupport::waitUntil(
                [&] { return rig.store->entry(QStringLiteral("lab"))->status.is<ConnectorStatus::Reconnect>(); }));
        }
        QVERIFY(laterHttp.count(QStringLiteral("/mcp")) >= 2);
        // Nothing of the removed server's; the later address's own user name, if
        // it has one, is all it sends.
        for (const QByteArray &sent : authorizations(laterHttp)) {
            QVERIFY2(!sent.contains("FAKE") && !QByteArray::fromBase64(sent.mid(6)).contains("FAKE"), sent.constData());
            QVERIFY2(!second.isEmpty(), sent.constData());
            QCOMPARE(sent, "Basic " + second.chopped(1).toUtf8().append(':').toBase64());
        }
    }

    // Items an earlier version wrote name no address. Left for an id whose
    // server an earlier version removed (its delete refused, or the app quit
    // first), they are not taken for a server of that name this version adds
    // elsewhere, even while the keyring refuses to delete them; a server the
    // earlier version's list still names is reached with its own.
    void anEarlierVersionsItemsGoOnlyToItsListsServer_data()
    {
        QTest::addColumn<bool>("password");  // the items are address passwords; else tokens
        QTest::addColumn<QString>("second"); // the later server's user information
        // The later server's "itemsNameAddress" in the list at the restarts, as
        // JSON; empty: as this version wrote it. Only an earlier version's
        // entry, which has none, or false takes items that name no address.
        QTest::addColumn<QByteArray>("mark");
        QTest::addRow("a token") << false << "" << QByteArray();
        QTest::addRow("an address password, the later address with the same user") << true << "ann@" << QByteArray();
        QTest::addRow("an address password, the later address without a user") << true << "" << QByteArray();
        QTest::addRow("a token, the mark damaged to a string") << false << "" << QByteArray(R"("true")");
        QTest::addRow("a token, the mark the string false") << false << "" << QByteArray(R"("false")");
        QTest::addRow("an address password, the mark hand-edited to 1") << true << "ann@" << QByteArray("1");
        QTest::addRow("an address password, the mark null") << true << "" << QByteArray("null");
    }
    void anEarlierVersionsItemsGoOnlyToItsListsServer()
    {
        QFETCH(bool, password);
        QFETCH(QString, second);
        QFETCH(QByteArray, mark);
        Rig rig;
        FakeMcpServer docs(rig.http, QStringLiteral("/docs"));
        FakeHttpServer otherHttp;
        otherHttp.listen();
        FakeMcpServer other{otherHttp};
        const QString service = Keychain::service();
        if (password) {
            docs.basic = QStringLiteral("ann:FAKE-docs-pw");
            rig.secrets.writeNow(service, QStringLiteral("connector:docs:password"), "FAKE-docs-pw");
            rig.secrets.writeNow(service, QStringLiteral("connector:lab:password"), "FAKE-lab-pw");
        } else {
            docs.token = QStringLiteral("FAKE-docs-tok");
            rig.secrets.writeNow(service, QStringLiteral("connector:docs"), Credential{docs.token}.encode());
            rig.secrets.writeNow(service, QStringLiteral("connector:lab"),
                                 Credential{QStringLiteral("FAKE-lab-tok")}.encode());
        }
        rig.write(QJsonDocument(QJsonArray{QJsonObject{{"id", "docs"},
                                                       {"name", "Docs"},
                                                       {"url", withUserInfo(docs.url(), password ? "ann@" : "")},
                                                       {"allowWrites", false}}})
                      .toJson(QJsonDocument::Compact));
        rig.secrets.failRemoves({SecretStore::Status::Failed, 9, QStringLiteral("the collection is locked")});
        rig.restart();
        QVERIFY(TestSupport::waitUntil([&] { return rig.store->toolsJSON().contains(QStringLiteral("docs__echo")); }));

        QCOMPARE(rig.add(QStringLiteral("Lab"), withUserInfo(other.url(), second)), QString());
        QCOMPARE(rig.customIDs(), (QStringList{QStringLiteral("docs"), QStringLiteral("lab")}));
        QTest::qWait(50);
        QCOMPARE(rig.secrets.count(), 2); // the deletes of lab's were refused
        if (!mark.isEmpty()) {
            QJsonArray list = rig.file();
            QJsonObject lab = list.at(1).toObject();
            QCOMPARE(lab.value(QStringLiteral("itemsNameAddress")), QJsonValue(true));
            lab.insert(QStringLiteral("itemsNameAddress"), QJsonDocument::fromJson("[" + mark + "]").array().at(0));
            list.replace(1, lab);
            rig.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
        }
        other.basic = QStringLiteral("someone:else");
        otherHttp.clearRequests();

        for (int start = 1; start <= 2; ++start) {
            rig.restart();
            QVERIFY(TestSupport::waitUntil(
                [&] { return rig.store->entry(QStringLiteral("lab"))->status.is<ConnectorStatus::Reconnect>(); }));
            QVERIFY2(TestSupport::waitUntil([&] { return rig.store->toolsJSON().contains(QStringLiteral("docs__echo")); }),
                     qPrintable(QStringLiteral("docs not reached at restart %1").arg(start)));
            QCOMPARE(TestSupport::waitFor(rig.store->callTool(QStringLiteral("docs__echo"), R"({"text":"hi"})")),
                     QStringLiteral("hi"));
        }
        QVERIFY(otherHttp.count(QStringLiteral("/mcp")) >= 2);
        for (const QByteArray &sent : authorizations(otherHttp)) {
            QVERIFY2(!sent.contains("FAKE") && !QByteArray::fromBase64(sent.mid(6)).contains("FAKE"), sent.constData());
            QVERIFY2(!second.isEmpty(), sent.constData());
            QCOMPARE(sent, "Basic " + second.chopped(1).toUtf8().append(':').toBase64());
        }
    }

    // A server that refuses what the address's user information sent says so,
    // as what was sent, not that it wants a token.
    void addressCredentialsTheServerRefusesAreSaid_data()
    {
        QTest::addColumn<QString>("userInfo"); // as typed in front of the "@"
        QTest::addColumn<QString>("said");
        const QString both = QStringLiteral("The server didn’t accept the user name and password in the address.");
        QTest::addRow("a user and a password") << "ann:wrong-FAKE" << both;
        QTest::addRow("an empty user and a password") << ":wrong-FAKE" << both;
        QTest::addRow("a user alone")
            << "ann" << QStringLiteral("The server didn’t accept the user name in the address, sent with no password.");
    }
    void addressCredentialsTheServerRefusesAreSaid()
    {
        QFETCH(QString, userInfo);
        QFETCH(QString, said);
        Rig rig;
        rig.mcp.basic = QStringLiteral("ann:right-FAKE");
        rig.make();
        QCOMPARE(rig.addOnSheet(QStringLiteral("Lab"), withUserInfo(rig.mcp.url(), userInfo + '@')), said);
        QVERIFY(rig.customIDs().isEmpty());
        QCOMPARE(rig.secrets.count(), 0);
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
