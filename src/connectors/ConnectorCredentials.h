#pragma once

#include "connectors/ConnectorAuth.h"
#include "connectors/Credential.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

class Keychain;
class SignInFlows;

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
    quint64 generation(const QString &id) const { return m_generations.value(id); }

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

    // The password of a custom server's address ("https://user:password@host/…"):
    // the list file keeps the address without it, and it lives only here and in
    // its own item beside the credential's, so a refused or replaced token leaves
    // it; only the server's removal drops it.
    std::optional<QString> addressPassword(const QString &id) const;
    // Reads the servers' password items; one held already stays as it is.
    QCoro::Task<> restoreAddressPasswords(QStringList ids);
    // Holds the password at once, as keep() does a credential.
    void holdAddressPassword(const QString &id, const QString &password);
    QCoro::Task<Saved> keepAddressPassword(QString id, QString password);
    void forgetAddressPassword(const QString &id);

    // One token request per connector that every caller awaits; only a request
    // for the credential standing now is joined. The new credential replaces
    // only the one it was asked for. Throws MCPError::unauthorized without a
    // credential, when the provider refused the refresh token, or when the
    // credential was forgotten while it ran; any other failure as it comes.
    QCoro::Task<> refresh(QString id, ConnectorAuth auth);

signals:
    // After every change of the connector's credential or address password.
    void changed(const QString &id);
    // When the keyring has taken a credential written in the background (a
    // refresh's): the next start finds the connector signed in.
    void kept(const QString &id);

private:
    void hold(const QString &id, const Credential &credential);
    // The item's calls, one item's at a time: answers what to await before
    // this call, and queues `done` (started here) as what the next one awaits.
    QFuture<void> takeTurn(const QString &account, QPromise<void> &done);
    // Writes the item of the credential held at generation `kept`, in its turn.
    QCoro::Task<Saved> write(QString id, quint64 kept, Credential credential);
    QCoro::Task<> remove(QString account);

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
    QHash<QString, quint64> m_generations;
    QHash<QString, Refresh> m_refreshes;
    QHash<QString, QFuture<void>> m_itemTurns; // the last call queued on each item, by its account
    QHash<QString, QString> m_passwords;
    QHash<QString, quint64> m_passwordGenerations;
    quint64 m_refreshSerial = 0;
};
