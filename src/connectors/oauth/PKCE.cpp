/*
 * Makes the random verifier and its hashed challenge, both encoded as URL-safe text.
 */
#include "connectors/oauth/PKCE.h"

#include "connectors/OAuthError.h"

#include <QCryptographicHash>

#include <openssl/rand.h>

namespace PKCE {

QString verifier()
{
    QByteArray bytes(32, '\0');
    // RAND_bytes returns 1 on success; without this test a failure could pass the zero-filled
    // buffer on as the verifier.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), int(bytes.size())) != 1)
        throw OAuthError::refused(QStringLiteral("the sign-in couldn't start; try again"));
    return base64url(bytes);
}

QString challenge(const QString &verifier)
{
    return base64url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QString base64url(const QByteArray &bytes)
{
    // Without padding, 32 bytes (256 bits at 6 per character) give 43 characters.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace PKCE
