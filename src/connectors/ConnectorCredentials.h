#pragma once

#include "connectors/ConnectorAuth.h"
#include "connectors/Credential.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class Keychain;
class QJsonObject;
class QUrl;
class SignInFlows;

// The user name and password of a custom server's address
// ("https://user:password@host/…"), each decoded once; they go to the server as
// its Basic credentials, never inside the address.
struct AddressLogin
{
    QString user;
    QString password;

    // The address's login: a user name, a password, or both, as typed; none
    // when it names neither.
    static std::optional<AddressLogin> of(const QUrl &address);
    // The value of the "Authorization" header.
    QString basic() const;

    friend bool operator==(const AddressLogin &, const AddressLogin &) = default;
};

// The one owner of the connectors' credentials: what is held in memory, its item
// in the secret store, and the one token request per connector that refreshes it.
//
// Every change of a connector's credential (a sign-in, a typed token, a refresh,
// a forget for a disconnect or a refusal) moves the connector's generation on.
// An operation in flight notes the generation it acts for and compares it before
// it acts on an answer: an answer about a credential that has changed or gone
// since is not the standing credential's, so it neither signs the connector out
// nor goes out again without a token.
//
// A connector's item follows its credential's changes in their order: each
// write or delete of the item waits for the one before it, so one that the
// secret service answers late (a retry after a stale session) never lands after
// a later change's, and a write whose credential has changed before its turn
// is left to that change.
class ConnectorCredentials : public QObject
{
    Q_OBJECT

public:
    // Both must outlive it.
    ConnectorCredentials(Keychain &keychain, SignInFlows &flows, QObject *parent = nullptr);
    ~ConnectorCredentials() override;

    bool contains(const QString &id) const { return m_held.contains(id); }
    std::optional<Credential> credential(const QString &id) const;
    std::optional<QString> accessToken(const QString &id) const;
    // Moves on with every change of the connector's credential; 0 before the first.
    quint64 generation(const QString &id) const;

    // Reads the connectors' items from the secret store. An item that doesn't read
    // leaves its connector without a credential; a connector whose credential
    // changed or was forgotten while it was read keeps what it has now.
    QCoro::Task<> restore(QStringList ids);

    // Holds the credential at once and writes its item in the background.
    void put(const QString &id, const Credential &credential);
    enum class Saved {
        Yes,
        No,      // the secret store refused it: it is held for this run only
        Replaced // changed or forgotten while it was written; nothing of it stays
    };
    // Holds the credential at once and answers once its item is written.
    QCoro::Task<Saved> keep(QString id, Credential credential);
    // Drops the credential and its item.
    void forget(const QString &id);

    // Who put a custom server in its list.
    enum class Listed {
        Earlier, // an earlier version, which may have written its items naming no address
        Here     // this version, which never did
    };
    // Ties the connector's items to the address they are for: a custom server's,
    // as its list keeps it. Each item is written with the address, and one read
    // back that names another address (a removed server's, whose delete the
    // keyring refused) is not taken. One written before items named their
    // address is taken only for a server an earlier version listed, and written
    // again with its address; for one listed here it is a removed server's.
    void bind(const QString &id, const QString &address, Listed listed);

    // The user name and password of a custom server's address that has a
    // password: the list keeps the address without it, and they live only here
    // and in their own item beside the credential's, so a refused or replaced
    // token leaves them; only the server's removal drops them.
    std::optional<AddressLogin> addressLogin(const QString &id) const;
    // Reads the servers' login items; one held already stays as it is.
    QCoro::Task<> restoreAddressLogins(QStringList ids);
    // Holds the login at once, as keep() does a credential.
    void holdAddressLogin(const QString &id, const AddressLogin &login);
    QCoro::Task<Saved> keepAddressLogin(QString id, AddressLogin login);
    void forgetAddressLogin(const QString &id);

    // One token request per connector that every caller awaits; only a request
    // for the credential standing now is joined. The new credential replaces
    // only the one it was asked for. Throws MCPError::unauthorized without a
    // credential, when the provider refused the refresh token, or when the
    // credential was forgotten while it ran; any other failure as it comes.
    QCoro::Task<> refresh(QString id, ConnectorAuth auth);

signals:
    // After every change of the connector's credential or address login.
    void changed(const QString &id);
    // When the keyring has taken a credential written in the background (a
    // refresh's): the next start finds the connector signed in.
    void kept(const QString &id);

private:
    void hold(const QString &id, const Credential &credential);

    // What every item shares, by its account: the generation of what is held of
    // it, which moves on with each change, and its calls to the secret store,
    // one at a time in the order of the changes.
    quint64 itemGeneration(const QString &account) const { return m_generations.value(account); }
    void itemChanged(const QString &account) { ++m_generations[account]; }
    // Answers what to await before this call, and queues `done` (started here)
    // as what the next one awaits.
    QFuture<void> takeTurn(const QString &account, QPromise<void> &done);
    // Writes the item as held at generation `kept`, in its turn.
    QCoro::Task<Saved> write(QString account, quint64 kept, QString text);
    // An item of an older form written again in this one.
    QCoro::Task<> rewrite(QString account, quint64 kept, QString text);
    QCoro::Task<> remove(QString account);
    // The item goes, after the calls queued before.
    void forgetItem(const QString &account);
    // Reads the connectors' items of one kind. `take` is given the text of each
    // one whose holding didn't change while it was read; it answers the text to
    // write in its place when the item is of an older form.
    using Take = std::optional<QString> (ConnectorCredentials::*)(const QString &id, const QString &text);
    QCoro::Task<> restoreItems(QStringList ids, QString (*account)(const QString &id), Take take);
    std::optional<QString> takeCredential(const QString &id, const QString &text);
    std::optional<QString> takeAddressLogin(const QString &id, const QString &text);
    // What an item says of the address it is for.
    enum class Fits {
        Yes,
        Unnamed, // written before items named their address
        No
    };
    // `address` is the item's, undefined when it names none.
    Fits fits(const QString &id, const QJsonValue &address) const;
    QString credentialText(const QString &id, const Credential &credential) const;
    QString addressLoginText(const QString &id, const AddressLogin &login) const;

    struct RefreshResult
    {
        std::optional<Credential> credential;
        std::exception_ptr error;
    };
    struct Refresh
    {
        quint64 serial = 0;
        quint64 from = 0; // the generation it refreshes
        QFuture<RefreshResult> future;
    };
    static QCoro::Task<> runRefresh(SignInFlows &flows, std::shared_ptr<QPromise<RefreshResult>> promise,
                                    ConnectorAuth auth, Credential credential);

    Keychain &m_keychain;
    SignInFlows &m_flows;
    QHash<QString, Credential> m_held;
    QHash<QString, AddressLogin> m_logins;
    QHash<QString, QString> m_addresses;       // the address each bound connector's items are for
    QSet<QString> m_listedHere;                // bound connectors whose items always name their address
    QHash<QString, quint64> m_generations;     // by the item's account
    QHash<QString, QFuture<void>> m_itemTurns; // the last call queued on each item, by its account
    QHash<QString, Refresh> m_refreshes;
    quint64 m_refreshSerial = 0;
};
