#pragma once

#include "platform/keychain/MemorySecretStore.h"

#include <memory>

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
    bool usesMemory() const { return m_fallback->useMemory; }

private:
    // Where secrets live once the secret service is found missing. Shared with
    // the calls under way: one that the service answers after the store has gone
    // (the app tearing down) still has it.
    struct Fallback
    {
        bool useMemory = false;
        MemorySecretStore memory;
    };
    // Whether the status says there is no secret service, memory taking over then.
    static bool fallBackIfUnavailable(Fallback &fallback, const Status &status);

    const std::shared_ptr<Fallback> m_fallback = std::make_shared<Fallback>();
};
