#include "core/Keychain.h"

#include "core/KestroIDs.h"
#include "platform/keychain/KeychainLog.h"
#include "platform/keychain/SecretStore.h"

#include <QStringDecoder>

Keychain::Keychain(SecretStore &store)
    : m_store(store)
{
}

QString Keychain::service()
{
    return KestroIDs::bundleID();
}

std::optional<QString> Keychain::read(const QString &account) const
{
    const SecretStore::ReadResult result = m_store.read(service(), account);
    if (result.status.notFound())
        return std::nullopt;
    if (!result.status.ok()) {
        qCCritical(lcKeychain, "keychain read failed %d: %s", result.status.code, qUtf8Printable(result.status.message));
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(result.data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool Keychain::write(const QString &value, const QString &account)
{
    const SecretStore::Status status = m_store.write(service(), account, value.toUtf8());
    if (!status.ok())
        qCCritical(lcKeychain, "keychain write failed %d: %s", status.code, qUtf8Printable(status.message));
    return status.ok();
}

void Keychain::remove(const QString &account)
{
    const SecretStore::Status status = m_store.remove(service(), account);
    if (!status.ok() && !status.notFound())
        qCCritical(lcKeychain, "keychain delete failed %d: %s", status.code, qUtf8Printable(status.message));
}
