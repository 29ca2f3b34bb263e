#pragma once

#include "platform/keychain/MemorySecretStore.h"

// The machine's secret store through qtkeychain, never with its plaintext
// fallback. When the machine has no secret service at all, secrets live in
// memory until the app quits (said once in the log), so a sign-in still works
// for the run and nothing secret touches the disk.
class SystemSecretStore final : public SecretStore
{
public:
    SystemSecretStore();
    ~SystemSecretStore() override;

    QCoro::Task<ReadResult> read(QString service, QString account) override;
    QCoro::Task<Status> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<Status> remove(QString service, QString account) override;

    // True once the secret service was found missing and memory took over.
    bool usesMemory() const { return m_useMemory; }

private:
    bool fallBackIfUnavailable(const Status &status);

    bool m_useMemory = false;
    MemorySecretStore m_memory;
};
