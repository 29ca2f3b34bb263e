#pragma once

#include "platform/keychain/SecretStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>

#include <memory>

#include <mutex>

// Opens the calls a held MemorySecretStore keeps waiting.
class SecretStoreGate : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

// Secrets kept in memory for the life of the object: the store of tests, and the
// app's store for the run when the machine has no secret service. Its calls
// finish at once, unless a test holds them to play a slow secret service.
// Failures can be switched on to play a store that refuses.
class MemorySecretStore final : public SecretStore
{
public:
    MemorySecretStore();
    ~MemorySecretStore() override;

    QCoro::Task<ReadResult> read(QString service, QString account) override;
    QCoro::Task<Status> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<Status> remove(QString service, QString account) override;

    // The same calls, answered at once.
    ReadResult readNow(const QString &service, const QString &account);
    Status writeNow(const QString &service, const QString &account, const QByteArray &data);
    Status removeNow(const QString &service, const QString &account);

    // For tests: while held, every call waits (from its start) until release().
    void hold() { m_held = true; }
    // For tests: holds only the calls of one kind, and on one account when one is
    // given, as a secret service that answers one call late (a retry after a stale
    // session) while the others pass. Several holds add up until release().
    enum class Call { Read, Write, Remove };
    void hold(Call call, const QString &account = {}) { m_heldCalls.append({call, account}); }
    void release();
    int waiting() const { return m_waiting; }

    // For tests: every later call of that kind fails with this status.
    void failReads(Status status)
    {
        std::lock_guard l(m_mutex);
        m_readFailure = status;
    }
    void failWrites(Status status)
    {
        std::lock_guard l(m_mutex);
        m_writeFailure = status;
    }
    void failRemoves(Status status)
    {
        std::lock_guard l(m_mutex);
        m_removeFailure = status;
    }

    int count() const;

private:
    QCoro::Task<> passGate(Call call, const QString &account);

    std::unique_ptr<SecretStoreGate> m_gate;
    bool m_held = false;
    QList<QPair<Call, QString>> m_heldCalls; // an empty account: every account
    int m_waiting = 0;
    mutable std::mutex m_mutex;
    QHash<QPair<QString, QString>, QByteArray> m_items;
    Status m_readFailure;
    Status m_writeFailure;
    Status m_removeFailure;
};
