#include "connectors/ConnectorStore.h"

#include "connectors/Catalog.h"
#include "connectors/ConnectorError.h"
#include "connectors/ConnectorStoreHelpers.h"
#include "connectors/ConnectorsLog.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "connectors/OAuthError.h"
#include "platform/base/AppPaths.h"
#include "platform/base/Clock.h"
#include "platform/base/Detached.h"
#include "platform/base/NextSignal.h"
#include "platform/base/Preferences.h"
#include "platform/base/Text.h"
#include "tools/ToolServer.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <utility>

#include <QCoroFuture>

namespace {

// The client of a server this build can't reach yet: every use fails with a
// sentence, as a server that can't be reached does.
class UnavailableServer final : public ToolServer
{
public:
    explicit UnavailableServer(QString name) : m_name(std::move(name)) {}

    QCoro::Task<QList<MCPTool>> listTools() override { throw ConnectorError(unavailable()); }
    QCoro::Task<MCPToolResult> callTool(QString, QByteArray, Http::Abort) override
    {
        throw ConnectorError(unavailable());
    }

private:
    QString unavailable() const { return m_name + QStringLiteral(" isn't available in this build yet"); }
    QString m_name;
};

// Awaits a step and tells whether it was refused as unauthorized; any other
// failure passes on to the caller.
QCoro::Task<bool> wasRefused(QCoro::Task<> step)
{
    bool refused = false;
    try {
        co_await std::move(step);
    } catch (const MCPError &error) {
        if (error.kind() != MCPError::Kind::Unauthorized)
            throw;
        refused = true;
    }
    co_return refused;
}

} // namespace

using namespace ConnectorStoreHelpers;

ConnectorStore::ConnectorStore(Keychain &keychain, SignInFlows &flows, QNetworkAccessManager &network, Clock &clock,
                               const QString &folder, ClientFactory makeClient, QObject *parent)
    : QObject(parent)
    , m_keychain(keychain)
    , m_flows(flows)
    , m_clock(clock)
    , m_makeClient(std::move(makeClient))
    , m_credentials(keychain, flows)
{
    QObject::connect(&m_credentials, &ConnectorCredentials::changed, this, &ConnectorStore::credentialChanged);
    QObject::connect(&m_credentials, &ConnectorCredentials::kept, this, [this](const QString &id) {
        const Entry *found = findEntry(id);
        if (found && found->thisRunOnly)
            setEntry(id, [](Entry &entry) { entry.thisRunOnly = false; });
    });
    if (!m_makeClient) {
        m_makeClient = [&network](const ServerSpec &server, const std::optional<QString> &token) {
            return server.makeClient(token, network);
        };
    }
    AppPaths::makePrivateDir(folder);
    m_fileName = folder + QStringLiteral("/connectors.json");
    // Only read here: a file that doesn't read stays as it is, and no server is
    // listed. An entry that doesn't read costs only itself; the file is moved
    // aside before the next write, so the entry is still there to look at.
    QFile file(m_fileName);
    if (file.exists()) {
        std::optional<CustomServer::List> custom;
        if (file.open(QIODevice::ReadOnly))
            custom = CustomServer::listFromJson(file.readAll());
        if (custom) {
            m_custom = custom->servers;
            if (custom->unreadable > 0) {
                qCCritical(lcConnectors, "connectors.json: %d of its servers didn't read; kept aside", custom->unreadable);
                m_unreadableFile = true;
            }
        } else {
            m_unreadableFile = true;
        }
    }
    // An earlier version kept an address whole, its password too: from here on
    // the password is held apart, and leaves the file once the secret store has it.
    for (CustomServer &server : m_custom) {
        if (const std::optional<AddressLogin> login = AddressLogin::of(server.url); login && !login->password.isEmpty()) {
            m_passwordsInFile.insert(server.id, server.url);
            server.url = withoutPassword(server.url);
            m_credentials.holdAddressLogin(server.id, *login);
        }
        m_credentials.bind(server.id, server.url.toString(QUrl::FullyEncoded),
                           server.itemsNameAddress ? ConnectorCredentials::Listed::Here
                                                   : ConnectorCredentials::Listed::Earlier);
    }
    for (const ConnectorSpec &spec : Catalog::all())
        m_entries.append(Entry{spec});
    for (const CustomServer &server : std::as_const(m_custom))
        m_entries.append(Entry{ConnectorSpec::forCustomServer(server)});
    detached(restore(), lcConnectors());
}

ConnectorStore::~ConnectorStore()
{
    // A sign-in still running waits on flows that outlive the store (a browser's
    // answer, a poll): it ends here, and finds no sign-in of its own to finish.
    const QHash<QString, SignIn> running = std::exchange(m_signIns, {});
    for (const SignIn &signIn : running)
        signIn.canceled->cancel();
}

const ConnectorStore::Entry *ConnectorStore::entry(const QString &id) const
{
    for (const Entry &entry : m_entries) {
        if (entry.spec.id == id)
            return &entry;
    }
    return nullptr;
}

ConnectorStore::Entry *ConnectorStore::findEntry(const QString &id)
{
    for (Entry &entry : m_entries) {
        if (entry.spec.id == id)
            return &entry;
    }
    return nullptr;
}

void ConnectorStore::setEntry(const QString &id, const std::function<void(Entry &)> &change)
{
    Entry *entry = findEntry(id);
    if (!entry)
        return;
    Entry changed = *entry;
    change(changed);
    if (changed == *entry)
        return;
    *entry = std::move(changed);
    emit entriesChanged();
}

std::optional<QString> ConnectorStore::accessToken(const QString &id) const
{
    return m_credentials.accessToken(id);
}

void ConnectorStore::credentialChanged(const QString &id)
{
    if (const Entry *entry = findEntry(id)) {
        for (const ServerSpec &server : entry->spec.servers)
            m_clients.remove(server.id);
    }
    const std::optional<Credential> credential = m_credentials.credential(id);
    setEntry(id, [&](Entry &entry) { entry.account = credential ? credential->account : std::nullopt; });
}

QCoro::Task<> ConnectorStore::restore()
{
    QPointer<ConnectorStore> self(this);
    QStringList ids;
    for (const Entry &entry : std::as_const(m_entries))
        ids.append(entry.spec.id);
    // An item that doesn't read leaves the connector unconnected and stays where it is.
    co_await m_credentials.restore(ids);
    if (!self)
        co_return;
    // Any address may have a login, an empty user's too; one still in the file
    // is held already.
    QStringList custom;
    for (const CustomServer &server : std::as_const(m_custom)) {
        if (!m_passwordsInFile.contains(server.id))
            custom.append(server.id);
    }
    co_await m_credentials.restoreAddressLogins(custom);
    if (!self)
        co_return;
    m_restored = true;
    emit restored();
    if (self && !m_passwordsInFile.isEmpty())
        co_await movePasswordsOutOfFile();
}

QCoro::Task<> ConnectorStore::movePasswordsOutOfFile()
{
    QPointer<ConnectorStore> self(this);
    const QHash<QString, QUrl> found = m_passwordsInFile;
    int moved = 0;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        const std::optional<AddressLogin> login = AddressLogin::of(it.value());
        if (!login)
            continue;
        QCoro::Task<ConnectorCredentials::Saved> keeping = m_credentials.keepAddressLogin(it.key(), *login);
        const ConnectorCredentials::Saved saved = co_await std::move(keeping);
        if (!self)
            co_return;
        if (saved == ConnectorCredentials::Saved::No) {
            qCWarning(lcConnectors,
                      "%s: the secret store didn't take the address's password; it stays in "
                      "connectors.json for now",
                      qUtf8Printable(it.key()));
            continue;
        }
        // Removed while it was written, or kept: either way the file has no need of it.
        if (m_passwordsInFile.remove(it.key()) > 0 && saved == ConnectorCredentials::Saved::Yes)
            ++moved;
    }
    if (moved == 0)
        co_return;
    if (const std::optional<QString> failure = saveCustom(m_custom))
        qCCritical(lcConnectors, "saving connectors.json failed: %s", qUtf8Printable(*failure));
    else
        qCInfo(lcConnectors, "connectors.json: %d addresses' passwords moved to the secret store", moved);
}

ServerSpec ConnectorStore::reachedAs(const ServerSpec &server, const QString &id) const
{
    if (server.endpoint.kind != ServerSpec::Endpoint::Kind::Mcp)
        return server;
    return withLogin(server, addressLoginOf(server, id));
}

std::optional<AddressLogin> ConnectorStore::addressLoginOf(const ServerSpec &server, const QString &id) const
{
    if (server.endpoint.kind != ServerSpec::Endpoint::Kind::Mcp)
        return std::nullopt;
    // Without a password kept apart, the address's user name is all of it.
    if (std::optional<AddressLogin> login = m_credentials.addressLogin(id))
        return login;
    return AddressLogin::of(server.endpoint.url);
}

void ConnectorStore::start()
{
    detached(startWhenRestored(), lcConnectors());
}

QCoro::Task<> ConnectorStore::startWhenRestored()
{
    QPointer<ConnectorStore> self(this);
    if (!m_restored)
        co_await Signals::next(this, &ConnectorStore::restored);
    if (!self)
        co_return;
    // A loading may change the entries before its first wait, so pick them first.
    QStringList ids;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (isConnected(entry) && !entry.status.is<ConnectorStatus::SigningIn>())
            ids.append(entry.spec.id);
    }
    for (const QString &id : std::as_const(ids))
        detached(loadTools(id), lcConnectors());
}

bool ConnectorStore::isConnected(const Entry &entry) const
{
    return m_credentials.contains(entry.spec.id) || entry.spec.custom;
}

bool ConnectorStore::hasScopes(const QString &id, const QStringList &scopes) const
{
    const std::optional<Credential> credential = m_credentials.credential(id);
    return credential && credential->covers(scopes);
}

std::optional<QString> ConnectorStore::account(const QString &id) const
{
    const std::optional<Credential> credential = m_credentials.credential(id);
    return credential ? credential->account : std::nullopt;
}

QCoro::Task<> ConnectorStore::loadTools(QString id)
{
    QPointer<ConnectorStore> self(this);
    const Entry *begun = findEntry(id);
    if (!begun)
        co_return;
    const ConnectorSpec spec = begun->spec;
    const quint64 loading = ++m_loadings[id];
    // Every listing acts for the credential read here, or for what a refresh or
    // a retry of theirs moves on to.
    quint64 trusted = m_credentials.generation(id);
    const std::optional<Credential> credential = m_credentials.credential(id);

    QList<ServerSpec> allowed;
    for (const ServerSpec &server : spec.servers) {
        if (!credential || credential->covers(server.scopes))
            allowed.append(server);
    }
    if (allowed.isEmpty() && credential) {
        forgetCredential(id);
        setEntry(id, [&](Entry &entry) {
            entry.status = ConnectorStatus::Reconnect{QStringLiteral("Nothing was allowed on ") + spec.name +
                                                      QStringLiteral("'s page. Connect again and tick Select all.")};
        });
        rebuildTools();
        co_return;
    }

    QList<OfferedTool> tools;
    QStringList errors;
    for (const ServerSpec &server : std::as_const(allowed)) {
        QList<MCPTool> listed;
        std::optional<QString> failure;
        bool refused = false;
        // A named operation: no temporary of it lives across the wait.
        const std::function<QCoro::Task<>()> listing = [self, server, id, &listed]() -> QCoro::Task<> {
            if (!self)
                throw MCPError::unauthorized();
            const std::shared_ptr<ToolServer> client = self->client(server, id);
            listed = co_await client->listTools();
        };
        try {
            co_await run(id, listing, &trusted);
        } catch (const MCPError &error) {
            if (error.kind() == MCPError::Kind::Unauthorized)
                refused = true;
            else
                failure = error.message();
        } catch (const std::exception &error) {
            failure = describe(error);
        }
        if (!self)
            co_return;
        if (refused) {
            // The refusal has signed the connector out already.
            rebuildTools();
            co_return;
        }
        if (failure) {
            qCCritical(lcConnectors, "%s tools: %s", qUtf8Printable(server.id), qUtf8Printable(*failure));
            errors.append(server.name + QStringLiteral(": ") + *failure);
            if (const Entry *current = findEntry(id)) {
                for (const OfferedTool &tool : current->tools) {
                    if (tool.server == server.id)
                        tools.append(tool);
                }
            }
            continue;
        }
        const bool writes = credential ? credential->allows(server.writeScopes) : server.writeScopes.isEmpty();
        const QList<OfferedTool> offered = Offer::tools(server, id, listed, writes);
        if (offered.isEmpty())
            qCCritical(lcConnectors, "%s: none of its %lld tools are allowed", qUtf8Printable(server.id),
                       qint64(listed.size()));
        tools.append(offered);
    }

    if (m_loadings.value(id) != loading)
        co_return; // a newer loading (or a sign-in's) decides the entry
    const Entry *current = findEntry(id);
    if (!current || !isConnected(*current) || (credential && !m_credentials.contains(id))) {
        rebuildTools();
        co_return;
    }
    QStringList notAllowed;
    for (const ServerSpec &server : spec.servers) {
        if (!allowed.contains(server))
            notAllowed.append(server.name);
    }
    setEntry(id, [&](Entry &entry) {
        entry.status = errors.isEmpty() ? ConnectorStatus(ConnectorStatus::On{})
                                        : ConnectorStatus(ConnectorStatus::Trouble{errors.join(QStringLiteral("; "))});
        entry.tools = tools;
        entry.notAllowed = notAllowed;
    });
    rebuildTools();
}

std::shared_ptr<ToolServer> ConnectorStore::client(const ServerSpec &server, const QString &id)
{
    if (const auto found = m_clients.constFind(server.id); found != m_clients.constEnd())
        return *found;
    std::shared_ptr<ToolServer> made = m_makeClient(reachedAs(server, id), accessToken(id));
    if (!made)
        made = std::make_shared<UnavailableServer>(server.name);
    m_clients.insert(server.id, made);
    return made;
}

QCoro::Task<> ConnectorStore::run(const QString &id, const std::function<QCoro::Task<>()> &operation, quint64 *trusted)
{
    QPointer<ConnectorStore> self(this);
    quint64 own = trusted ? *trusted : m_credentials.generation(id);
    quint64 &actsFor = trusted ? *trusted : own;
    const Entry *found = findEntry(id);
    const bool hasApp = found && refreshes(found->spec.auth);

    // Ahead of time: a token about to expire is refreshed first. A refusal here
    // signs the connector out, so no request goes out with a dead token; any
    // other failure lets the request try the old token.
    if (const std::optional<Credential> credential = m_credentials.credential(id);
        credential && credential->expiresSoon(m_clock) && credential->refreshToken && hasApp) {
        QCoro::Task<> renewal = refresh(id);
        bool refused = false;
        try {
            refused = co_await wasRefused(std::move(renewal));
        } catch (const std::exception &) {
        }
        if (!self)
            throw MCPError::unauthorized();
        if (refused && m_credentials.generation(id) == actsFor) {
            credentialRefused(id);
            throw MCPError::unauthorized();
        }
    }

    bool retriedChanged = false;
    bool refreshed = false;
    for (;;) {
        // A credential that went since the operation began (a disconnect, a
        // refusal elsewhere) takes the operation with it: nothing goes out
        // without it. A newer one (a refresh, a sign-in) is used as it stands.
        if (m_credentials.generation(id) != actsFor) {
            if (!m_credentials.contains(id))
                throw MCPError::unauthorized();
            actsFor = m_credentials.generation(id);
        }
        QCoro::Task<> attempt = operation();
        if (!co_await wasRefused(std::move(attempt)))
            co_return;
        if (!self)
            throw MCPError::unauthorized();

        // A refusal counts only for the credential it refused.
        if (m_credentials.generation(id) != actsFor) {
            if (!m_credentials.contains(id) || retriedChanged)
                throw MCPError::unauthorized(); // nobody of this operation's to sign out
            retriedChanged = true;
            continue;
        }
        const std::optional<Credential> credential = m_credentials.credential(id);
        if (refreshed || !credential || !credential->refreshToken) {
            credentialRefused(id);
            throw MCPError::unauthorized();
        }
        QCoro::Task<> renewal = refresh(id);
        const bool refused = co_await wasRefused(std::move(renewal));
        if (!self)
            throw MCPError::unauthorized();
        if (m_credentials.generation(id) != actsFor && !refused) {
            actsFor = m_credentials.generation(id); // the refreshed credential
            refreshed = true;
            continue;
        }
        if (refused && m_credentials.generation(id) == actsFor) {
            credentialRefused(id);
            throw MCPError::unauthorized();
        }
        // Refused after a change made meanwhile, or the refresh stored nothing.
        if (!m_credentials.contains(id) || retriedChanged)
            throw MCPError::unauthorized();
        retriedChanged = true;
    }
}

QCoro::Task<> ConnectorStore::refresh(QString id)
{
    if (!m_credentials.contains(id))
        throw MCPError::unauthorized();
    const Entry *entry = findEntry(id);
    if (!entry || !refreshes(entry->spec.auth))
        throw MCPError::unauthorized();
    co_await m_credentials.refresh(id, entry->spec.auth);
}

void ConnectorStore::credentialRefused(const QString &id)
{
    const Entry *found = findEntry(id);
    if (!found)
        return;
    const QString name = found->spec.name;
    qCCritical(lcConnectors, "%s: credential refused, connect again", qUtf8Printable(id));
    forgetCredential(id);
    setEntry(id, [&](Entry &entry) {
        entry.status = ConnectorStatus::Reconnect{QStringLiteral("Signed out by ") + name +
                                                  QStringLiteral(". Connect again.")};
    });
    rebuildTools();
}

void ConnectorStore::storeCredential(const Credential &credential, const QString &id)
{
    m_credentials.put(id, credential);
}

void ConnectorStore::forgetCredential(const QString &id)
{
    m_credentials.forget(id);
    setEntry(id, [](Entry &entry) {
        entry.tools.clear();
        entry.notAllowed.clear();
        entry.thisRunOnly = false;
    });
}

void ConnectorStore::rebuildTools()
{
    QList<OfferedTool> all;
    for (const Entry &entry : std::as_const(m_entries))
        all.append(entry.tools);
    const Offer::Limited limited = Offer::limit(all);

    bool changed = false;
    for (Entry &entry : m_entries) {
        const int cut = limited.cut.value(entry.spec.id, 0);
        if (entry.cut != cut) {
            entry.cut = cut;
            changed = true;
        }
    }
    if (changed)
        emit entriesChanged();

    m_offered = limited.kept;
    const QString text = QString::fromUtf8(Offer::json(limited.kept));
    if (text == m_toolsJSON)
        return;
    m_toolsJSON = text;
    onToolsChanged(m_toolsJSON);
}

QCoro::Task<QString> ConnectorStore::callTool(QString name, QByteArray input)
{
    const auto found = std::find_if(m_offered.cbegin(), m_offered.cend(),
                                    [&](const OfferedTool &tool) { return tool.name == name; });
    if (found == m_offered.cend())
        throw ConnectorError(name + QStringLiteral(" isn't connected now"));
    if (found->writes)
        throw ConnectorError(name + QStringLiteral(" changes data, so it can't run from the cards"));
    const OfferedTool tool = *found;
    const QString answer = co_await runTool(tool, std::move(input));
    co_return answer;
}

QCoro::Task<QString> ConnectorStore::callTool(QString name, QByteArray input, const QList<OfferedTool> &offered,
                                              Http::Abort abort)
{
    const auto found = std::find_if(offered.cbegin(), offered.cend(),
                                    [&](const OfferedTool &tool) { return tool.name == name; });
    if (found == offered.cend())
        throw ConnectorError(name + QStringLiteral(" isn't connected now"));
    const OfferedTool tool = *found;
    const QString answer = co_await runTool(tool, std::move(input), std::move(abort));
    co_return answer;
}

QCoro::Task<QString> ConnectorStore::runTool(OfferedTool tool, QByteArray input, Http::Abort abort)
{
    QPointer<ConnectorStore> self(this);
    const Entry *entry = findEntry(tool.connector);
    std::optional<ServerSpec> server;
    if (entry) {
        for (const ServerSpec &candidate : entry->spec.servers) {
            if (candidate.id == tool.server) {
                server = candidate;
                break;
            }
        }
    }
    // A turn's tool list may outlive a disconnect: such a call must not go out
    // without a token and have its refusal sign the connector out.
    if (!server || !isConnected(*entry))
        throw ConnectorError(tool.name + QStringLiteral(" isn't connected now"));
    const QString connectorName = entry->spec.name;

    MCPToolResult result;
    std::optional<QString> failure;
    bool refused = false;
    const std::function<QCoro::Task<>()> calling = [self, server = *server, tool, input, abort, &result]() -> QCoro::Task<> {
        if (!self)
            throw MCPError::unauthorized();
        const std::shared_ptr<ToolServer> client = self->client(server, tool.connector);
        result = co_await client->callTool(tool.tool, input, abort);
    };
    try {
        co_await run(tool.connector, calling);
    } catch (const MCPError &error) {
        if (error.kind() == MCPError::Kind::Unauthorized)
            refused = true;
        else
            failure = error.message();
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (refused && self) {
        // Disconnected while the call was out: nothing was signed out by it.
        const Entry *now = findEntry(tool.connector);
        if (!now || !isConnected(*now))
            throw ConnectorError(tool.name + QStringLiteral(" isn't connected now"));
    }
    if (refused)
        throw ConnectorError(connectorName +
                             QStringLiteral(" is disconnected; the presenter has to connect it again in Quillo"));
    if (failure) {
        // A call its turn gave up on ended as asked; nothing failed.
        if (!abort.aborted())
            qCCritical(lcConnectors, "%s failed: %s", qUtf8Printable(tool.name), qUtf8Printable(*failure));
        throw ConnectorError(server->name + QStringLiteral(": ") + *failure);
    }
    if (!result.isError)
        co_return result.text;
    qCCritical(lcConnectors, "%s: the tool failed: %s", qUtf8Printable(tool.name),
               qUtf8Printable(Text::firstCharacters(result.text, 300)));
    co_return QStringLiteral("error: ") + result.text;
}

#include "moc_ConnectorStore.cpp"
