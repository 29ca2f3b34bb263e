/*
 * Keeps secrets in a hash keyed by service and account. Each coroutine call first passes the gate,
 * then runs its immediate counterpart, which takes the mutex and checks the switched-on failure
 * before touching the hash. So a held call sees the items and failures as they stand after
 * release, not when it was made.
 */
#include "platform/keychain/MemorySecretStore.h"

#include "platform/base/NextSignal.h"

#include <algorithm>

MemorySecretStore::MemorySecretStore() : m_gate(std::make_unique<SecretStoreGate>()) {}

MemorySecretStore::~MemorySecretStore() = default;

void MemorySecretStore::release()
{
    // Both kinds of hold are cleared before the signal, so a call started by a resumed waiter
    // isn't held again.
    m_held = false;
    m_heldCalls.clear();
    emit m_gate->opened();
}

QCoro::Task<> MemorySecretStore::passGate(Call call, const QString &account)
{
    // After hold(Call::Read, "a"), a read of "a" waits, while a write to "a" or a read of "b"
    // passes.
    const bool held = m_held || std::any_of(m_heldCalls.cbegin(), m_heldCalls.cend(), [&](const auto &rule) {
                          return rule.first == call && (rule.second.isEmpty() || rule.second == account);
                      });
    if (!held)
        co_return;
    ++m_waiting;
    // The holds aren't checked again after this wait.
    co_await Signals::next(m_gate.get(), &SecretStoreGate::opened);
    --m_waiting;
}

QCoro::Task<SecretStore::ReadResult> MemorySecretStore::read(QString service, QString account)
{
    co_await passGate(Call::Read, account);
    co_return readNow(service, account);
}

QCoro::Task<SecretStore::Status> MemorySecretStore::write(QString service, QString account, QByteArray data)
{
    co_await passGate(Call::Write, account);
    co_return writeNow(service, account, data);
}

QCoro::Task<SecretStore::Status> MemorySecretStore::remove(QString service, QString account)
{
    co_await passGate(Call::Remove, account);
    co_return removeNow(service, account);
}

SecretStore::ReadResult MemorySecretStore::readNow(const QString &service, const QString &account)
{
    std::lock_guard l(m_mutex);
    if (!m_readFailure.ok())
        return {m_readFailure, {}};
    const auto it = m_items.constFind({service, account});
    if (it == m_items.cend())
        return {{Status::NotFound, 0, {}}, {}};
    return {{}, *it};
}

SecretStore::Status MemorySecretStore::writeNow(const QString &service, const QString &account, const QByteArray &data)
{
    std::lock_guard l(m_mutex);
    // A refused write leaves the old data in place.
    if (!m_writeFailure.ok())
        return m_writeFailure;
    m_items.insert({service, account}, data);
    return {};
}

SecretStore::Status MemorySecretStore::removeNow(const QString &service, const QString &account)
{
    std::lock_guard l(m_mutex);
    // The set failure wins even when the item doesn't exist.
    if (!m_removeFailure.ok())
        return m_removeFailure;
    if (!m_items.remove({service, account}))
        return {Status::NotFound, 0, {}};
    return {};
}

int MemorySecretStore::count() const
{
    std::lock_guard l(m_mutex);
    return int(m_items.size());
}

#include "moc_MemorySecretStore.cpp"
