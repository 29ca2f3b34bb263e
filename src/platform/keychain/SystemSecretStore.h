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

    ReadResult read(const QString &service, const QString &account) override;
    Status write(const QString &service, const QString &account, const QByteArray &data) override;
    Status remove(const QString &service, const QString &account) override;

    // True once the secret service was found missing and memory took over.
    bool usesMemory() const { return m_useMemory; }

private:
    bool fallBackIfUnavailable(const Status &status);

    bool m_useMemory = false;
    MemorySecretStore m_memory;
};
