#pragma once

#include "connectors/ConnectorCredentials.h"
#include "connectors/ConnectorSpec.h"
#include "connectors/ConnectorStatus.h"
#include "connectors/Credential.h"
#include "connectors/CustomServer.h"
#include "connectors/OfferedTool.h"
#include "platform/net/Http.h"
#include "tools/MCPError.h"

#include <QFuture>
#include <QPromise>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Keychain;
class Preferences;
class QNetworkAccessManager;
class SignInCancel;
class SignInFlows;
class ToolServer;

// The one owner of the presenter's connectors: the catalog's four and the custom
// servers of "connectors.json", their credentials (kept only in the secret
// store), their tool-server clients, their statuses and the tool list offered
// to the agents.
//
// Everything here runs on the main thread. Its coroutines are its turns: after
// every co_await they look their entry up again by id. The credentials have one
// owner (ConnectorCredentials) whose generation per connector tells an operation
// in flight whether the answer it got is still about the standing credential,
// and a loading number per connector lets a loading that ended after a newer one
// (or a sign-in's) leave the entry alone.
class ConnectorStore : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        ConnectorSpec spec;
        ConnectorStatus status;
        std::optional<QString> error;   // the last failed sign-in's text
        std::optional<QString> account; // the stored credential's account
        QList<OfferedTool> tools;       // from the last loading, in server order
        QStringList notAllowed;         // servers the credential's scopes leave out
        int cut = 0;                    // tools the offered list left out
        bool thisRunOnly = false;       // a credential the secret store refused: held until Quillo quits

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // Makes a server's client with an access token (none: no token); tests hand
    // in scripted servers.
    using ClientFactory =
        std::function<std::shared_ptr<ToolServer>(const ServerSpec &server, const std::optional<QString> &token)>;

    // folder: where "connectors.json" is (made 0700 when missing). Reads the
    // custom servers now and the stored credentials in the background
    // (isRestored, restored); starts no loading. The services must outlive it.
    ConnectorStore(Keychain &keychain, SignInFlows &flows, QNetworkAccessManager &network, Clock &clock,
                   const QString &folder, ClientFactory makeClient = {}, QObject *parent = nullptr);
    ~ConnectorStore() override;

    const QList<Entry> &entries() const { return m_entries; }
    // The first entry with the connector id, or null.
    const Entry *entry(const QString &id) const;
    QString fileName() const { return m_fileName; }
    bool isRestored() const { return m_restored; }

    // The offered tool list as compact JSON array text ("[]" at first), and the
    // tools it holds.
    QString toolsJSON() const { return m_toolsJSON; }
    const QList<OfferedTool> &offeredTools() const { return m_offered; }
    // Called with toolsJSON whenever a rebuild changes it.
    std::function<void(const QString &toolsJSON)> onToolsChanged = [](const QString &) {};

    // Loads the tools of every connected entry that is not signing in, once the
    // credentials are restored. Returns at once.
    void start();
    // A credential is stored for the connector, or it is a custom server.
    bool isConnected(const Entry &entry) const;
    bool hasScopes(const QString &id, const QStringList &scopes) const;
    std::optional<QString> account(const QString &id) const;

    // Lists one connector's servers and records the result on its entry. Never throws.
    QCoro::Task<> loadTools(QString id);

    // The server's client, made on first use with the connector's current token.
    std::shared_ptr<ToolServer> client(const ServerSpec &server, const QString &id);
    // One shared token request per connector; stores the new credential. Throws
    // MCPError::unauthorized without a credential, an entry or an OAuth app.
    QCoro::Task<> refresh(QString id);
    // The token was refused for good: forgets it and asks to connect again.
    void credentialRefused(const QString &id);
    // The credential, its secret-store item and the entry's account; the
    // connector's clients are made again on next use.
    void storeCredential(const Credential &credential, const QString &id);
    void forgetCredential(const QString &id);

    // Rebuilds the offered list from every entry's tools; calls onToolsChanged
    // when its text changed.
    void rebuildTools();
    // Runs a tool from the card page: only one of the tools last published, and
    // never one that changes data. Answers the tool's text ("error: …" for a
    // tool's own failure); throws ConnectorError.
    QCoro::Task<QString> callTool(QString name, QByteArray input);
    // Runs a tool for the ask loop: one of the tools it offered this turn.
    // The list is read before the call's first wait only. The abort ends the
    // tool's request in flight when the turn is cancelled.
    QCoro::Task<QString> callTool(QString name, QByteArray input, const QList<OfferedTool> &offered,
                                  Http::Abort abort = {});

    // Runs an operation with the connector's current access token: refreshes an
    // expiring token first, and on a refusal refreshes once and runs it again,
    // or signs the connector out. Throws MCPError::unauthorized without a credential.
    template <typename T>
    QCoro::Task<T> withToken(QString id, std::function<QCoro::Task<T>(QString token)> operation);

    // Starts one sign-in for the connector unless one runs, its kind is not set
    // up in this build, or it is a custom server (whose token was typed).
    void connect(const QString &id);
    // Ends the connector's running sign-in; the entry returns to where it was.
    void cancelSignIn(const QString &id);
    bool isSigningIn(const QString &id) const { return m_signIns.contains(id); }
    // Whether this build can sign in with the kind at all.
    bool isSetUp(ConnectorAuth auth) const;
    // Forgets the connector's credential, clients and tools; a custom server is
    // removed from the list altogether.
    void disconnect(const QString &id);

    // The company's own Slack app, kept in the preference "slackClientID".
    // Reads it now; setSlackClientID writes it from then on.
    void usePreferences(Preferences &preferences);
    std::optional<QString> slackClientID() const { return m_slackClientID; }
    // Switches Slack's app and signs Slack in with it. Throws ConnectorError for
    // a value that isn't a Slack client ID.
    void setSlackClientID(std::optional<QString> value);

    // Checks the name and address, lists the server's tools, and keeps it as a
    // connected custom server. Throws ConnectorError with the sentence to show.
    QCoro::Task<> addServer(QString name, QString address, QString token, bool allowWrites);
    // A custom server's token typed again (its card asks once the server refused
    // the old one): lists the server's tools with it, keeps it in the keyring and
    // loads the connector. Throws ConnectorError with the sentence to show, as
    // addServer does; the entry stays as it was then.
    QCoro::Task<> replaceToken(QString id, QString token);

signals:
    void entriesChanged();
    void restored();
    void slackClientIDChanged();

private:
    Entry *findEntry(const QString &id);
    std::optional<QString> accessToken(const QString &id) const;
    void setEntry(const QString &id, const std::function<void(Entry &)> &change);
    QCoro::Task<> restore();
    QCoro::Task<> startWhenRestored();
    // The operation, the id and `trusted` must outlive the call (the callers'
    // named locals). `trusted` is the credential generation the operation acts
    // for (the current one when null): an answer is acted on only while it stands,
    // and the operation is not run again once the credential has gone since.
    // A refresh or a retry with a newer credential moves it on.
    QCoro::Task<> run(const QString &id, const std::function<QCoro::Task<>()> &operation, quint64 *trusted = nullptr);
    // The connector's credential changed: its clients go, its account shows.
    void credentialChanged(const QString &id);
    QCoro::Task<QString> runTool(OfferedTool tool, QByteArray input, Http::Abort abort = {});
    QCoro::Task<> signIn(QString id, ConnectorSpec spec, ConnectorStatus previous, quint64 serial,
                         std::shared_ptr<SignInCancel> canceled);
    void signInEnded(const QString &id, const ConnectorStatus &previous, const std::optional<QString> &message);
    bool isCurrentSignIn(const QString &id, quint64 serial) const;
    // Writes the custom server list; the reason when it could not.
    std::optional<QString> saveCustom(const QList<CustomServer> &custom);
    // The server as it is reached: with its address's login, whose password
    // the list and the entry's spec never hold.
    ServerSpec reachedAs(const ServerSpec &server, const QString &id) const;
    // The login it is reached with, none when its address has none.
    std::optional<AddressLogin> addressLoginOf(const ServerSpec &server, const QString &id) const;
    // Moves the passwords an earlier version wrote into the list's addresses
    // to the secret store, and writes the list again without them.
    QCoro::Task<> movePasswordsOutOfFile();

    Keychain &m_keychain;
    SignInFlows &m_flows;
    Clock &m_clock;
    ClientFactory m_makeClient;
    QString m_fileName;
    QList<CustomServer> m_custom;
    QList<Entry> m_entries;
    ConnectorCredentials m_credentials;
    QHash<QString, std::shared_ptr<ToolServer>> m_clients;
    QHash<QString, quint64> m_loadings;
    struct SignIn
    {
        quint64 serial = 0;
        std::shared_ptr<SignInCancel> canceled;
    };
    QHash<QString, SignIn> m_signIns;
    quint64 m_signInSerial = 0;
    std::optional<QString> m_slackClientID;
    Preferences *m_preferences = nullptr;
    bool m_unreadableFile = false; // moved aside before the first write
    // Addresses read from the list with their passwords, as they were there,
    // whose logins the secret store has not taken yet: written back as they
    // were until it has, so none is lost.
    QHash<QString, QUrl> m_passwordsInFile;
    QString m_toolsJSON = QStringLiteral("[]");
    QList<OfferedTool> m_offered;
    bool m_restored = false;
};

template <typename T>
QCoro::Task<T> ConnectorStore::withToken(QString id, std::function<QCoro::Task<T>(QString token)> operation)
{
    if (!m_credentials.contains(id))
        throw MCPError::unauthorized();
    std::optional<T> result;
    QPointer<ConnectorStore> self(this);
    const std::function<QCoro::Task<>()> withCurrentToken = [self, id, operation, &result]() -> QCoro::Task<> {
        std::optional<QString> token;
        if (self)
            token = self->accessToken(id);
        if (!token)
            throw MCPError::unauthorized();
        result.emplace(co_await operation(*token));
    };
    co_await run(id, withCurrentToken);
    co_return std::move(*result);
}
