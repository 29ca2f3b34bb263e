#pragma once

#include "platform/keychain/SecretStore.h"

#include <QHash>
#include <QPair>

#include <mutex>

// Secrets kept in memory for the life of the object: the store of tests, and the
// app's store for the run when the machine has no secret service. Failures can
// be switched on to play a store that refuses.
class MemorySecretStore final : public SecretStore
{
public:
    ReadResult read(const QString &service, const QString &account) override;
    Status write(const QString &service, const QString &account, const QByteArray &data) override;
    Status remove(const QString &service, const QString &account) override;

    // For tests: every later call of that kind fails with this status.
    void failReads(Status status) { std::lock_guard l(m_mutex); m_readFailure = status; }
    void failWrites(Status status) { std::lock_guard l(m_mutex); m_writeFailure = status; }
    void failRemoves(Status status) { std::lock_guard l(m_mutex); m_removeFailure = status; }

    int count() const;

private:
    mutable std::mutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    Status m_readFailure;
    Status m_writeFailure;
    Status m_removeFailure;
};
