#pragma once

#include <QString>

#include <optional>

class SecretStore;

// Short secrets kept as text in the system's secret store, under the app's bundle
// id as service: the device token and each connector's credential. Nothing else
// keeps them. Failures are logged here and never thrown: a failed read looks like
// a missing item, a failed write answers false.
class Keychain
{
public:
    explicit Keychain(SecretStore &store);

    static QString service();

    std::optional<QString> read(const QString &account) const;
    bool write(const QString &value, const QString &account);
    void remove(const QString &account);

private:
    SecretStore &m_store;
};
