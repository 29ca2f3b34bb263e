#include "connectors/ConnectorCredentials.h"

#include "connectors/ConnectorStoreHelpers.h"
#include "connectors/ConnectorsLog.h"
#include "connectors/SignInFlows.h"
#include "core/Keychain.h"
#include "platform/base/Detached.h"
#include "tools/MCPError.h"

#include <QPointer>

#include <QCoroFuture>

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
    for (const QString &id : std::as_const(ids)) {
        const std::optional<QString> text = co_await m_keychain.read(keychainAccount(id));
        if (!self)
            co_return;
        if (!text || m_held.contains(id))
            continue;
        if (const std::optional<Credential> credential = Credential::decode(text->toUtf8()))
            hold(id, *credential);
    }
}

void ConnectorCredentials::put(const QString &id, const Credential &credential)
{
    hold(id, credential);
    detached(
        [](Keychain &keychain, QString value, QString account) -> QCoro::Task<> {
            if (!co_await keychain.write(value, account))
                qCWarning(lcConnectors, "%s: the credential could not be kept in the secret store",
                          qUtf8Printable(account));
        }(m_keychain, QString::fromUtf8(credential.encode()), keychainAccount(id)),
        lcConnectors());
}

QCoro::Task<ConnectorCredentials::Saved> ConnectorCredentials::keep(QString id, Credential credential)
{
    QPointer<ConnectorCredentials> self(this);
    hold(id, credential);
    const quint64 kept = generation(id);
    const QString account = keychainAccount(id);
    const bool saved = co_await m_keychain.write(QString::fromUtf8(credential.encode()), account);
    if (!self)
        co_return Saved::Replaced;
    if (generation(id) != kept) {
        // Forgotten while the item was written: the item must not outlive that.
        if (saved && !m_held.contains(id))
            co_await m_keychain.remove(account);
        co_return Saved::Replaced;
    }
    co_return saved ? Saved::Yes : Saved::No;
}

void ConnectorCredentials::forget(const QString &id)
{
    m_held.remove(id);
    ++m_generations[id];
    detached(m_keychain.remove(keychainAccount(id)), lcConnectors());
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
