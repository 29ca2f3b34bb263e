#pragma once

#include <QByteArray>
#include <QString>

// The public half of the key that signs card bundles, compiled in from the
// build settings (the product's key, or the build folder's development key).
namespace BundleKey {
// 16 lowercase hexadecimal digits, compared with an envelope's "keyId".
QString keyID();
// The 32-byte Ed25519 public key as 44 characters of standard Base64.
QString publicKeyBase64();
// The raw key, decoded once on first use; empty when the text is not strict Base64.
const QByteArray &publicKey();
} // namespace BundleKey

// What a verification trusts: the key and the app build that manifests are
// checked against. The app uses builtIn(); tests pass a key made for the run.
struct BundleTrust
{
    QString keyID;
    QByteArray publicKey; // raw 32 bytes
    qint64 appBuild = 1;

    static const BundleTrust &builtIn();
};
