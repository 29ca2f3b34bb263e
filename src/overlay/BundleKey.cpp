#include "overlay/BundleKey.h"

#include "overlay/BundleStore.h"
#include "platform/crypto/StrictBase64.h"

namespace BundleKeyValues {
extern const char keyID[];
extern const char publicKey[];
} // namespace BundleKeyValues

namespace BundleKey {

QString keyID()
{
    return QString::fromLatin1(BundleKeyValues::keyID);
}

QString publicKeyBase64()
{
    return QString::fromLatin1(BundleKeyValues::publicKey);
}

const QByteArray &publicKey()
{
    // A function-local static is made once, even when threads race to it.
    static const QByteArray raw = StrictBase64::decode(QByteArray(BundleKeyValues::publicKey)).value_or(QByteArray());
    return raw;
}

} // namespace BundleKey

const BundleTrust &BundleTrust::builtIn()
{
    static const BundleTrust trust{BundleKey::keyID(), BundleKey::publicKey(), BundleStore::appBuild()};
    return trust;
}
