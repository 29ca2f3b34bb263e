// The connector store's sign-ins, disconnects, the company Slack app's client ID
// and the custom servers; loading, refreshing and calling live in ConnectorStore.cpp.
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
#include <QCoroFuture>

using namespace ConnectorStoreHelpers;

namespace {

// A custom server's tools, asked with the token the presenter typed, else with
// the login in its address; a failure throws the sentence the sheet or the card shows.
QCoro::Task<QList<MCPTool>> listToolsOrSayWhy(std::shared_ptr<ToolServer> client, QString name, bool withToken,
                                              std::optional<AddressLogin> login)
{
    // Thrown after the handlers, never from one: GCC 12 mishandles a throw
    // from a handler inside a coroutine.
    std::optional<QString> failure;
    AddServerError::Field about = AddServerError::Field::All;
    try {
        if (!client)
            throw ConnectorError(name + QStringLiteral(" can't be reached from this build"));
        co_return co_await client->listTools();
    } catch (const MCPError &error) {
        if (error.kind() == MCPError::Kind::Unauthorized && !withToken && login) {
            // Said as what was sent: a user name alone went with no password.
            about = AddServerError::Field::Address;
            failure = !login->user.isEmpty() && login->password.isEmpty()
                          ? QStringLiteral("The server didn’t accept the user name in the address, sent with no "
                                           "password.")
                          : QStringLiteral("The server didn’t accept the user name and password in the address.");
        } else if (error.kind() == MCPError::Kind::Unauthorized) {
            about = AddServerError::Field::Token;
            failure = withToken ? QStringLiteral("The server refused the token.")
                                : QStringLiteral("The server wants a token.");
        } else {
            failure = QStringLiteral("Couldn't reach it: ") + error.message();
        }
    } catch (const std::exception &error) {
        failure = QStringLiteral("Couldn't reach it: ") + describe(error);
    }
    throw AddServerError(about, *failure);
}

// The "@", "/", "?" and "#" typed raw in an address's password, each once, in
// the order typed, when escaping them in the password is all the address lacks:
// raw, the first of them ends the password early, and what follows can't be
// read as the host. None where no password was typed.
std::optional<QString> rawInPassword(const QString &typed)
{
    static const QString ending = QStringLiteral("@/?#");
    const auto endsEarly = [](QChar c) { return ending.contains(c); };
    const qsizetype start = typed.indexOf(QLatin1String("://")) + 3;
    // The user ends at the first raw ":", and has none of them.
    const qsizetype colon = typed.indexOf(QLatin1Char(':'), start);
    if (colon < 0 || std::any_of(typed.begin() + start, typed.begin() + colon, endsEarly))
        return std::nullopt;
    // Read without a password, a raw "/", "?" or "#" before any "@" ends the
    // server's part there, and what the ":" starts is its port: text that
    // begins with a digit was a port mistyped ("host:80a/p@h"), not a password.
    const qsizetype afterColon = colon + 1;
    const auto serverPartEnd = std::find_if(typed.begin() + afterColon, typed.end(), endsEarly);
    if (serverPartEnd != typed.end() && *serverPartEnd != QLatin1Char('@') &&
        typed.at(afterColon) >= QLatin1Char('0') && typed.at(afterColon) <= QLatin1Char('9'))
        return std::nullopt;
    // The host follows one of the "@"s after it; the first that makes an
    // address of it ends the password.
    for (qsizetype at = typed.indexOf(QLatin1Char('@'), afterColon); at >= 0; at = typed.indexOf(QLatin1Char('@'), at + 1)) {
        QString raw;
        QString escaped;
        for (const QChar c : typed.mid(afterColon, at - afterColon)) {
            if (!endsEarly(c)) {
                escaped.append(c);
                continue;
            }
            if (!raw.contains(c))
                raw.append(c);
            escaped.append(QString::fromLatin1(QUrl::toPercentEncoding(QString(c))));
        }
        if (raw.isEmpty())
            continue;
        // Only those escaped: the rest of the password stays as typed, so
        // escaping what the sentence names is all it takes.
        const QUrl fixed(typed.left(afterColon) + escaped + typed.mid(at), QUrl::StrictMode);
        if (fixed.isValid() && !fixed.host().isEmpty())
            return raw;
    }
    return std::nullopt;
}

// "a", "a and b", "a, b and c".
QString listed(const QStringList &items)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// Why a typed address can't be a server's, or none when it can: each cause in
// its own words.
std::optional<QString> addressFault(const QString &typed, const QUrl &url)
{
    const QString httpsOnly = QStringLiteral("Use an https:// address (http:// only for localhost).");
    if (typed.isEmpty())
        return QStringLiteral("Give its address.");
    if (typed.contains(QRegularExpression(QStringLiteral("\\s"))))
        return QStringLiteral("An address has no spaces in it.");
    // Typed without its scheme, "mcp.example.com/mcp" reads as a path and
    // "localhost:8080/mcp" as a scheme of its own: what is missing is https://.
    if (!typed.contains(QLatin1String("://")))
        return httpsOnly;
    if (!url.isValid()) {
        if (const std::optional<QString> raw = rawInPassword(typed)) {
            QStringList characters;
            QStringList escapes;
            for (const QChar c : *raw) {
                characters.append(QString(c));
                escapes.append(QString::fromLatin1(QUrl::toPercentEncoding(QString(c))));
            }
            return QStringLiteral("In the address’s password, %1 %2 written escaped, as %3.")
                .arg(listed(characters), characters.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                     listed(escapes));
        }
        return QStringLiteral("That isn't a web address.");
    }
    const bool https = url.scheme() == QLatin1String("https");
    const bool http = url.scheme() == QLatin1String("http");
    if (!https && !http)
        return httpsOnly;
    if (url.host().isEmpty())
        return QStringLiteral("The address has no server name in it.");
    if (http && url.host() != QLatin1String("localhost") && url.host() != QLatin1String("127.0.0.1"))
        return httpsOnly;
    return std::nullopt;
}

} // namespace

bool ConnectorStore::isCurrentSignIn(const QString &id, quint64 serial) const
{
    const auto found = m_signIns.constFind(id);
    return found != m_signIns.constEnd() && found->serial == serial;
}

void ConnectorStore::connect(const QString &id)
{
    const Entry *found = findEntry(id);
    if (!found || m_signIns.contains(id))
        return;
    // A custom server's token was typed when it was added: there is no flow to
    // run, so it is left as it stands rather than waiting in a sign-in forever.
    if (found->spec.custom || found->spec.auth == ConnectorAuth::Token)
        return;
    if (!m_flows.isSetUp(found->spec.auth))
        return;
    const ConnectorStatus previous = found->status;
    const ConnectorSpec spec = found->spec;
    const SignIn started{++m_signInSerial, std::make_shared<SignInCancel>()};
    m_signIns.insert(id, started);
    setEntry(id, [](Entry &entry) {
        entry.status = ConnectorStatus::SigningIn{};
        entry.error.reset();
    });
    detached(signIn(id, spec, previous, started.serial, started.canceled), lcConnectors());
}

QCoro::Task<> ConnectorStore::signIn(QString id, ConnectorSpec spec, ConnectorStatus previous, quint64 serial,
                                     std::shared_ptr<SignInCancel> canceled)
{
    QPointer<ConnectorStore> self(this);
    SignInFlows &flows = m_flows;
    std::optional<Credential> credential;
    std::optional<QString> message;
    const SignInFlows::ShowCode showCode = [self, id, serial](const QString &user, const QUrl &page) {
        if (!self || !self->isCurrentSignIn(id, serial))
            return;
        GitHubDeviceCode code;
        code.user = user;
        code.verification = page;
        self->setEntry(id, [&](Entry &entry) {
            if (entry.status.is<ConnectorStatus::SigningIn>())
                entry.status = ConnectorStatus::SigningIn{code};
        });
    };
    std::optional<QString> slackID;
    if (spec.auth == ConnectorAuth::Slack && m_slackClientID && !m_slackClientID->isEmpty())
        slackID = m_slackClientID;
    try {
        if (spec.auth == ConnectorAuth::GitHub)
            credential = co_await flows.signInWithDeviceCode(showCode, canceled);
        else
            credential = co_await flows.signIn(spec.auth, slackID, canceled);
    } catch (const OAuthError &error) {
        if (error.kind() != OAuthError::Kind::Canceled && !canceled->isCanceled())
            message = error.message();
    } catch (const std::exception &error) {
        if (!canceled->isCanceled())
            message = describe(error);
    }
    if (!self || !isCurrentSignIn(id, serial))
        co_return; // a disconnect decided the entry: nothing of this sign-in is kept

    if (credential && !canceled->isCanceled() && findEntry(id)) {
        qCInfo(lcConnectors, "%s connected", qUtf8Printable(id));
        ++m_loadings[id]; // a loading under way was for the credential before; this sign-in's own decides
        QCoro::Task<ConnectorCredentials::Saved> keeping = m_credentials.keep(id, *credential);
        const ConnectorCredentials::Saved saved = co_await std::move(keeping);
        if (!self)
            co_return;
        if (!isCurrentSignIn(id, serial))
            co_return; // disconnected while the item was written: that decided the entry
        if (!findEntry(id) || !m_credentials.contains(id)) {
            // Signed out while the item was written: what signed it out set the entry.
            signInEnded(id, previous, std::nullopt);
            m_signIns.remove(id);
            co_return;
        }
        // A credential that replaced this one while it was written (a refresh of
        // it) stands, with a write of its own; the tools load for it all the same.
        setEntry(id, [&](Entry &entry) { entry.thisRunOnly = saved == ConnectorCredentials::Saved::No; });
        co_await loadTools(id);
        if (self && isCurrentSignIn(id, serial))
            m_signIns.remove(id);
        co_return;
    }
    if (message)
        qCCritical(lcConnectors, "%s sign-in failed: %s", qUtf8Printable(id), qUtf8Printable(*message));
    signInEnded(id, previous, message);
    m_signIns.remove(id);
}

void ConnectorStore::signInEnded(const QString &id, const ConnectorStatus &previous, const std::optional<QString> &message)
{
    const Entry *found = findEntry(id);
    if (!found || !found->status.is<ConnectorStatus::SigningIn>())
        return;
    const ConnectorStatus restored = previous.is<ConnectorStatus::SigningIn>() ? ConnectorStatus(ConnectorStatus::Off{})
                                                                               : previous;
    const bool held = m_credentials.contains(id);
    setEntry(id, [&](Entry &entry) {
        entry.status = restored;
        entry.error.reset();
        if (!message)
            return;
        if (held) {
            entry.error = message;
        } else if (restored.is<ConnectorStatus::Reconnect>()) {
            entry.status = ConnectorStatus::Reconnect{*message};
        } else {
            entry.status = ConnectorStatus::Off{};
            entry.error = message;
        }
    });
}

bool ConnectorStore::isSetUp(ConnectorAuth auth) const
{
    return m_flows.isSetUp(auth);
}

void ConnectorStore::cancelSignIn(const QString &id)
{
    const auto found = m_signIns.constFind(id);
    if (found == m_signIns.constEnd())
        return;
    // A copy: the sign-in may end, and leave the map, as it is canceled.
    const std::shared_ptr<SignInCancel> cancel = found->canceled;
    cancel->cancel();
}

void ConnectorStore::disconnect(const QString &id)
{
    const Entry *found = findEntry(id);
    if (!found)
        return;
    const ConnectorSpec spec = found->spec;
    if (const auto running = m_signIns.constFind(id); running != m_signIns.constEnd()) {
        const std::shared_ptr<SignInCancel> cancel = running->canceled;
        m_signIns.remove(id); // its end now finds another sign-in or none, and keeps nothing
        cancel->cancel();
    }
    m_credentials.forget(id);
    for (const ServerSpec &server : spec.servers)
        m_clients.remove(server.id);
    if (spec.custom) {
        m_passwordsInFile.remove(id);
        m_credentials.forgetAddressLogin(id);
        QList<CustomServer> custom = m_custom;
        custom.removeIf([&](const CustomServer &server) { return server.id == id; });
        if (const std::optional<QString> failure = saveCustom(custom))
            qCCritical(lcConnectors, "saving connectors.json failed: %s", qUtf8Printable(*failure));
        m_custom = custom;
        m_entries.removeIf([&](const Entry &entry) { return entry.spec.id == id; });
        emit entriesChanged();
    } else {
        setEntry(id, [&](Entry &entry) { entry = Entry{spec}; });
    }
    rebuildTools();
    qCInfo(lcConnectors, "%s disconnected", qUtf8Printable(id));
}

void ConnectorStore::usePreferences(Preferences &preferences)
{
    m_preferences = &preferences;
    std::optional<QString> value = preferences.string(QString::fromLatin1(Preferences::Key::slackClientID));
    if (value && value->isEmpty())
        value.reset();
    if (value != m_slackClientID) {
        m_slackClientID = value;
        emit slackClientIDChanged();
    }
}

void ConnectorStore::setSlackClientID(std::optional<QString> value)
{
    if (value) {
        value = value->trimmed();
        if (value->isEmpty())
            value.reset();
        else if (!isSlackClientID(*value))
            throw ConnectorError(QStringLiteral("That isn't a Slack client ID. It looks like 1234567890.1234567890, "
                                                "under Basic Information, App Credentials."));
    }
    const QString slack = Catalog::slack().id;
    if (value == m_slackClientID) {
        if (!m_credentials.contains(slack))
            connect(slack);
        return;
    }
    m_slackClientID = value;
    const QString key = QString::fromLatin1(Preferences::Key::slackClientID);
    if (m_preferences) {
        if (value)
            m_preferences->setValue(key, *value);
        else
            m_preferences->remove(key);
    }
    qCInfo(lcConnectors, "slack: %s", value ? "a company's own app" : "Quillo's app");
    emit slackClientIDChanged();
    if (m_credentials.contains(slack)) {
        forgetCredential(slack);
        setEntry(slack, [](Entry &entry) { entry.status = ConnectorStatus::Off{}; });
        rebuildTools();
    }
    connect(slack);
}

std::optional<QString> ConnectorStore::saveCustom(const QList<CustomServer> &custom)
{
    if (m_unreadableFile) {
        // Kept for the presenter to look at, never written over.
        const QString aside = QFileInfo(m_fileName).absolutePath() + QStringLiteral("/connectors-unreadable-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                              QStringLiteral(".json");
        if (QFile::exists(m_fileName) && !QFile::rename(m_fileName, aside))
            return QStringLiteral("the unreadable connectors.json couldn't be moved aside");
        m_unreadableFile = false;
    }
    QJsonArray array;
    for (CustomServer server : custom) {
        if (const auto found = m_passwordsInFile.constFind(server.id); found != m_passwordsInFile.constEnd())
            server.url = *found;
        array.append(server.toJson());
    }
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
    if (!file.commit())
        return file.errorString();
    AppPaths::makePrivateFile(m_fileName);
    return std::nullopt;
}

QCoro::Task<> ConnectorStore::addServer(QString name, QString address, QString token, bool allowWrites)
{
    QPointer<ConnectorStore> self(this);
    const QString trimmedName = Text::trimSpaces(name);
    if (trimmedName.isEmpty())
        throw AddServerError(AddServerError::Field::Name, QStringLiteral("Give it a name."));
    const QString typedAddress = Text::trimSpaces(address);
    const QUrl url(typedAddress, QUrl::StrictMode);
    if (const std::optional<QString> fault = addressFault(typedAddress, url))
        throw AddServerError(AddServerError::Field::Address, *fault);

    auto specFor = [&](const QString &id) {
        return ConnectorSpec::forCustomServer(CustomServer{id, trimmedName, url, allowWrites});
    };
    QList<ConnectorSpec> specs;
    for (const Entry &entry : std::as_const(m_entries))
        specs.append(entry.spec);
    const ConnectorSpec probed = specFor(CustomServer::makeID(trimmedName, CustomServer::takenIDs(specs)));
    std::optional<QString> bearer = token.trimmed();
    if (bearer->isEmpty())
        bearer.reset();

    // The address's login goes as typed, and never inside the address.
    const std::optional<AddressLogin> login = AddressLogin::of(url);
    const std::shared_ptr<ToolServer> client = m_makeClient(withLogin(probed.servers.first(), login), bearer);
    const QList<MCPTool> listed = co_await listToolsOrSayWhy(client, probed.name, bearer.has_value(), login);
    if (!self)
        co_return;

    // The id again from the entries present now: another add may have taken it meanwhile.
    specs.clear();
    for (const Entry &entry : std::as_const(m_entries))
        specs.append(entry.spec);
    const QString id = CustomServer::makeID(trimmedName, CustomServer::takenIDs(specs));
    // The address's password goes where the token goes, never into the list.
    const CustomServer server{id, trimmedName, withoutPassword(url), allowWrites, true};
    const ConnectorSpec spec = ConnectorSpec::forCustomServer(server);
    const QList<OfferedTool> offered = Offer::tools(spec.servers.first(), id, listed, true);
    if (offered.isEmpty() && allowWrites)
        throw AddServerError(AddServerError::Field::Address, QStringLiteral("The server has no tools."));
    if (offered.isEmpty()) {
        throw AddServerError(AddServerError::Field::AllowWrites,
                             QStringLiteral("The server marks none of its tools read-only. Allow tools that change "
                                            "data to use it."));
    }

    QList<CustomServer> custom = m_custom;
    custom.append(server);
    if (const std::optional<QString> saveFailure = saveCustom(custom)) {
        qCCritical(lcConnectors, "saving connectors.json failed: %s", qUtf8Printable(*saveFailure));
        throw ConnectorError(QStringLiteral("Couldn't save the server list: ") + *saveFailure);
    }
    m_custom = custom;
    m_entries.append(Entry{spec});
    emit entriesChanged();
    // A server removed before under this id may have left its items (a delete
    // the keyring refused): they go, in their turn before this server's own, and
    // what is written from here on names this address.
    m_credentials.bind(id, server.url.toString(QUrl::FullyEncoded), ConnectorCredentials::Listed::Here);
    m_credentials.forget(id);
    m_credentials.forgetAddressLogin(id);
    if (login && !login->password.isEmpty()) {
        // Held for this run only, the server would go unreached at the next
        // start with nothing on its card to say why: it is not added.
        QCoro::Task<ConnectorCredentials::Saved> keeping = m_credentials.keepAddressLogin(id, *login);
        const ConnectorCredentials::Saved saved = co_await std::move(keeping);
        if (!self)
            co_return;
        if (saved == ConnectorCredentials::Saved::Replaced || !findEntry(id))
            co_return; // removed while the password was written
        if (saved == ConnectorCredentials::Saved::No) {
            disconnect(id);
            throw AddServerError(AddServerError::Field::Address,
                                 QStringLiteral("The keyring didn’t take the address’s password. Put the secret in "
                                                "the Token field."));
        }
    }
    bool thisRunOnly = false;
    if (bearer) {
        // The token lives only in the keyring, never in a file: one the keyring
        // refuses is held for this run, and the card asks for it at the next start.
        // A named credential and task: GCC 12 destroys a braced temporary inside co_await twice.
        const Credential typed{*bearer};
        QCoro::Task<ConnectorCredentials::Saved> keeping = m_credentials.keep(id, typed);
        const ConnectorCredentials::Saved saved = co_await std::move(keeping);
        if (!self)
            co_return;
        if (saved == ConnectorCredentials::Saved::Replaced || !findEntry(id))
            co_return; // removed while the token was written
        thisRunOnly = saved == ConnectorCredentials::Saved::No;
    }
    m_clients.insert(spec.servers.first().id, client);
    setEntry(id, [&](Entry &entry) {
        entry.status = ConnectorStatus::On{};
        entry.tools = offered;
        entry.thisRunOnly = thisRunOnly;
    });
    rebuildTools();
    qCInfo(lcConnectors, "added server %s with %lld tools", qUtf8Printable(id), qint64(offered.size()));
}

QCoro::Task<> ConnectorStore::replaceToken(QString id, QString token)
{
    QPointer<ConnectorStore> self(this);
    const Entry *found = findEntry(id);
    if (!found || !found->spec.custom || found->spec.servers.isEmpty())
        throw ConnectorError(id + QStringLiteral(" isn't connected now"));
    const ServerSpec server = found->spec.servers.first();
    std::optional<QString> bearer = token.trimmed();
    if (bearer->isEmpty())
        bearer.reset();

    const std::shared_ptr<ToolServer> client = m_makeClient(reachedAs(server, id), bearer);
    co_await listToolsOrSayWhy(client, server.name, bearer.has_value(), addressLoginOf(server, id));
    if (!self || !findEntry(id))
        co_return; // removed meanwhile

    if (bearer) {
        // A named credential and task: GCC 12 destroys a braced temporary inside co_await twice.
        const Credential typed{*bearer};
        QCoro::Task<ConnectorCredentials::Saved> keeping = m_credentials.keep(id, typed);
        const ConnectorCredentials::Saved saved = co_await std::move(keeping);
        if (!self)
            co_return;
        if (!findEntry(id) || saved == ConnectorCredentials::Saved::Replaced)
            co_return; // removed meanwhile
        setEntry(id, [&](Entry &entry) { entry.thisRunOnly = saved == ConnectorCredentials::Saved::No; });
    } else {
        forgetCredential(id);
    }
    m_clients.insert(server.id, client);
    qCInfo(lcConnectors, "%s: a new token", qUtf8Printable(id));
    co_await loadTools(id);
}

#include "moc_SignInCancel.cpp"
