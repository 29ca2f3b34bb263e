#include "connectors/ConnectorCredentials.h"

#include "connectors/ConnectorStoreHelpers.h"
#include "connectors/ConnectorsLog.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "platform/base/Detached.h"
#include "tools/MCPError.h"

#include <QPointer>

#include <QCoroFuture>

using ConnectorStoreHelpers::addressPasswordAccount;
using ConnectorStoreHelpers::keychainAccount;

ConnectorCredentials::ConnectorCredentials(Keychain &keychain, SignInFlows &flows, QObject *parent)
    : QObject(parent), m_keychain(keychain), m_flows(flows)
{
}

ConnectorCredentials::~ConnectorCredentials() = default;

std::optional<Credential> ConnectorCredentials::credential(const QString &id) const
{
    const auto found = m_held.constFind(id);
    if (found == m_held.constEnd())
        return std::nullopt;
    return *found;
}

std::optional<QString> ConnectorCredentials::accessToken(const QString &id) const
{
    const auto found = m_held.constFind(id);
    if (found == m_held.constEnd())
        return std::nullopt;
    return found->accessToken;
}

void ConnectorCredentials::hold(const QString &id, const Credential &credential)
{
    m_held.insert(id, credential);
    ++m_generations[id];
    emit changed(id);
}

QCoro::Task<> ConnectorCredentials::restore(QStringList ids)
{
    QPointer<ConnectorCredentials> self(this);
    // A disconnect or a sign-in while the items are read is newer than what
    // they say: an item read before a disconnect's delete must not bring its
    // token back into memory.
    QHash<QString, quint64> before;
    for (const QString &id : std::as_const(ids))
        before.insert(id, generation(id));
    for (const QString &id : std::as_const(ids)) {
        const std::optional<QString> text = co_await m_keychain.read(keychainAccount(id));
        if (!self)
            co_return;
        if (!text || m_held.contains(id) || generation(id) != before.value(id))
            continue;
        if (const std::optional<Credential> credential = Credential::decode(text->toUtf8()))
            hold(id, *credential);
    }
}

QFuture<void> ConnectorCredentials::takeTurn(const QString &account, QPromise<void> &done)
{
    done.start();
    // None yet: a default future is already over.
    const QFuture<void> before = m_itemTurns.value(account);
    m_itemTurns.insert(account, done.future());
    return before;
}

QCoro::Task<ConnectorCredentials::Saved> ConnectorCredentials::write(QString id, quint64 kept, Credential credential)
{
    QPointer<ConnectorCredentials> self(this);
    Keychain &keychain = m_keychain;
    QPromise<void> done; // ends with this call, and lets the next one go
    QFuture<void> before = takeTurn(keychainAccount(id), done);
    co_await before;
    if (!self || generation(id) != kept)
        co_return Saved::Replaced; // the change since has its own call, after this one
    const bool saved = co_await keychain.write(QString::fromUtf8(credential.encode()), keychainAccount(id));
    if (!self || generation(id) != kept)
        co_return Saved::Replaced;
    co_return saved ? Saved::Yes : Saved::No;
}

QCoro::Task<> ConnectorCredentials::remove(QString account)
{
    Keychain &keychain = m_keychain;
    QPromise<void> done;
    QFuture<void> before = takeTurn(account, done);
    co_await before;
    co_await keychain.remove(account);
}

void ConnectorCredentials::put(const QString &id, const Credential &credential)
{
    hold(id, credential);
    detached(
        [](QPointer<ConnectorCredentials> self, QCoro::Task<Saved> writing, QString id) -> QCoro::Task<> {
            const Saved saved = co_await std::move(writing);
            if (saved == Saved::No)
                qCWarning(lcConnectors, "%s: the credential could not be kept in the secret store",
                          qUtf8Printable(keychainAccount(id)));
            else if (saved == Saved::Yes && self)
                emit self->kept(id);
        }(this, write(id, generation(id), credential), id),
        lcConnectors());
}

QCoro::Task<ConnectorCredentials::Saved> ConnectorCredentials::keep(QString id, Credential credential)
{
    hold(id, credential);
    // A named task: GCC 12 destroys a temporary inside co_await twice.
    QCoro::Task<Saved> writing = write(id, generation(id), std::move(credential));
    co_return co_await std::move(writing);
}

void ConnectorCredentials::forget(const QString &id)
{
    m_held.remove(id);
    ++m_generations[id];
    detached(remove(keychainAccount(id)), lcConnectors());
    emit changed(id);
}

std::optional<QString> ConnectorCredentials::addressPassword(const QString &id) const
{
    const auto found = m_passwords.constFind(id);
    if (found == m_passwords.constEnd())
        return std::nullopt;
    return *found;
}

void ConnectorCredentials::holdAddressPassword(const QString &id, const QString &password)
{
    m_passwords.insert(id, password);
    ++m_passwordGenerations[id];
    emit changed(id);
}

QCoro::Task<> ConnectorCredentials::restoreAddressPasswords(QStringList ids)
{
    QPointer<ConnectorCredentials> self(this);
    // A removal while the items are read is newer than what they say.
    QHash<QString, quint64> before;
    for (const QString &id : std::as_const(ids))
        before.insert(id, m_passwordGenerations.value(id));
    for (const QString &id : std::as_const(ids)) {
        const std::optional<QString> text = co_await m_keychain.read(addressPasswordAccount(id));
        if (!self)
            co_return;
        if (!text || text->isEmpty() || m_passwords.contains(id) || m_passwordGenerations.value(id) != before.value(id))
            continue;
        holdAddressPassword(id, *text);
    }
}

QCoro::Task<ConnectorCredentials::Saved> ConnectorCredentials::keepAddressPassword(QString id, QString password)
{
    QPointer<ConnectorCredentials> self(this);
    Keychain &keychain = m_keychain;
    holdAddressPassword(id, password);
    const quint64 kept = m_passwordGenerations.value(id);
    const QString account = addressPasswordAccount(id);
    QPromise<void> done;
    QFuture<void> before = takeTurn(account, done);
    co_await before;
    if (!self || m_passwordGenerations.value(id) != kept)
        co_return Saved::Replaced;
    const bool saved = co_await keychain.write(password, account);
    if (!self || m_passwordGenerations.value(id) != kept)
        co_return Saved::Replaced;
    co_return saved ? Saved::Yes : Saved::No;
}

void ConnectorCredentials::forgetAddressPassword(const QString &id)
{
    const bool held = m_passwords.remove(id) > 0;
    ++m_passwordGenerations[id];
    detached(remove(addressPasswordAccount(id)), lcConnectors());
    if (held)
        emit changed(id);
}

QCoro::Task<> ConnectorCredentials::refresh(QString id, ConnectorAuth auth)
{
    QPointer<ConnectorCredentials> self(this);
    const auto found = m_held.constFind(id);
    if (found == m_held.constEnd())
        throw MCPError::unauthorized();
    const quint64 from = generation(id);

    Refresh shared = m_refreshes.value(id);
    if (!m_refreshes.contains(id) || shared.from != from) {
        auto promise = std::make_shared<QPromise<RefreshResult>>();
        promise->start();
        shared = Refresh{++m_refreshSerial, from, promise->future()};
        m_refreshes.insert(id, shared);
        detached(runRefresh(m_flows, promise, auth, *found), lcConnectors());
    }
    const RefreshResult result = co_await shared.future;
    if (!self)
        throw MCPError::unauthorized();
    if (m_refreshes.contains(id) && m_refreshes.value(id).serial == shared.serial)
        m_refreshes.remove(id);
    if (result.error)
        std::rethrow_exception(result.error);
    if (!m_held.contains(id))
        throw MCPError::unauthorized(); // forgotten meanwhile: the new one is dropped
    if (generation(id) != shared.from)
        co_return; // another waiter stored it, or a sign-in replaced it: that one stays
    put(id, *result.credential);
}

QCoro::Task<> ConnectorCredentials::runRefresh(SignInFlows &flows, std::shared_ptr<QPromise<RefreshResult>> promise,
                                               ConnectorAuth auth, Credential credential)
{
    RefreshResult result;
    try {
        result.credential = co_await flows.refresh(auth, std::move(credential));
    } catch (...) {
        result.error = std::current_exception();
    }
    promise->addResult(result);
    promise->finish();
}

#include "moc_ConnectorCredentials.cpp"
