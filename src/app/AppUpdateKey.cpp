#include "app/AppUpdates.h"

#include "overlay/BundleKey.h"
#include "platform/crypto/StrictBase64.h"

QByteArray AppUpdates::builtInKey()
{
#if KESTRO_UPDATE_DEVELOPMENT_KEY
    // No product keys: the build folder's development key pair signs both the
    // card bundles and the app updates the development backend serves.
    return BundleKey::publicKey();
#else
    static const QByteArray key = StrictBase64::decode(QByteArray(KESTRO_UPDATE_PUBLIC_KEY)).value_or(QByteArray());
    return key;
#endif
}
