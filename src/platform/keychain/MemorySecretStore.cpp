#include "platform/keychain/MemorySecretStore.h"

SecretStore::ReadResult MemorySecretStore::read(const QString &service, const QString &account)
{
    std::lock_guard l(m_mutex);
    if (!m_readFailure.ok())
        return {m_readFailure, {}};
    const auto it = m_items.constFind({service, account});
    if (it == m_items.cend())
        return {{Status::NotFound, 0, {}}, {}};
    return {{}, *it};
}

SecretStore::Status MemorySecretStore::write(const QString &service, const QString &account, const QByteArray &data)
{
    std::lock_guard l(m_mutex);
    if (!m_writeFailure.ok())
        return m_writeFailure;
    m_items.insert({service, account}, data);
    return {};
}

SecretStore::Status MemorySecretStore::remove(const QString &service, const QString &account)
{
    std::lock_guard l(m_mutex);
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
