#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

class SecretStore;

// Short secrets kept as text in the system's secret store, under the app's bundle
// id as service: the device token and each connector's credential. Nothing else
// keeps them. Each call is a coroutine over the asynchronous secret store.
// Failures are logged here and never thrown: a failed read looks like a missing
// item, a failed write answers false. The store must outlive every call.
class Keychain
{
public:
    explicit Keychain(SecretStore &store);

    static QString service();

    QCoro::Task<std::optional<QString>> read(QString account) const;
    QCoro::Task<bool> write(QString value, QString account);
    QCoro::Task<> remove(QString account);

private:
    SecretStore &m_store;
};
