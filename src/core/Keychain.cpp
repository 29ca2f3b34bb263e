/*
 * Stores text secrets as UTF-8 through SecretStore and reads them back, handing each one to
 * SessionLogSecrets on the way. The accounts and values are taken by copy, because a coroutine can
 * outlive its caller's strings while it waits.
 */
#include "core/Keychain.h"

#include "core/KestroIDs.h"
#include "core/SessionLogSecrets.h"
#include "platform/keychain/KeychainLog.h"
#include "platform/keychain/SecretStore.h"

#include <QStringDecoder>

Keychain::Keychain(SecretStore &store) : m_store(store) {}

QString Keychain::service()
{
    return KestroIDs::bundleID();
}

QCoro::Task<std::optional<QString>> Keychain::read(QString account) const
{
    const SecretStore::ReadResult result = co_await m_store.read(service(), account);
    // A missing item is an ordinary answer, so it isn't logged as a failure.
    if (result.status.notFound())
        co_return std::nullopt;
    if (!result.status.ok()) {
        qCCritical(lcKeychain, "keychain read failed %d: %s", result.status.code, qUtf8Printable(result.status.message));
        co_return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result; converting it to QString does the decoding, so hasError()
    // means something only after this line. Being stateless, the decoder also counts a sequence
    // cut off at the end as an error.
    const QString text = decoder.decode(result.data);
    if (decoder.hasError())
        co_return std::nullopt;
    SessionLogSecrets::addStored(text); // the session log masks it wherever it stands
    co_return text;
}

QCoro::Task<bool> Keychain::write(QString value, QString account)
{
    SessionLogSecrets::addStored(value); // the session log masks it wherever it stands
    const SecretStore::Status status = co_await m_store.write(service(), account, value.toUtf8());
    if (!status.ok())
        qCCritical(lcKeychain, "keychain write failed %d: %s", status.code, qUtf8Printable(status.message));
    co_return status.ok();
}

QCoro::Task<> Keychain::remove(QString account)
{
    const SecretStore::Status status = co_await m_store.remove(service(), account);
    // Removing an item that isn't there already has the wanted outcome.
    if (!status.ok() && !status.notFound())
        qCCritical(lcKeychain, "keychain delete failed %d: %s", status.code, qUtf8Printable(status.message));
}
