/*
 * Wraps a raw public key in an OpenSSL key object once, at construction, and checks signatures
 * against it. Each check makes and frees its own context, so calls share only the key.
 */
#include "platform/crypto/Ed25519Key.h"

#include <openssl/evp.h>

Ed25519Key::Ed25519Key(QByteArrayView raw)
{
    if (raw.size() != 32)
        throw Ed25519KeyError(QStringLiteral("the public key is %1 bytes long, not 32").arg(raw.size()));
    EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char *>(raw.data()), size_t(raw.size()));
    if (!key)
        throw Ed25519KeyError(QStringLiteral("the public key is not an Ed25519 key"));
    // Copies of this object share the one key, and the last to go frees it.
    m_key = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

bool Ed25519Key::isValidSignature(QByteArrayView signature, QByteArrayView message) const
{
    if (signature.size() != 64)
        return false;
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (!context)
        return false;
    // No digest is named, since Ed25519 does its own hashing. Only 1 means a match; 0 and negative
    // results are both refused.
    const bool valid = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, m_key.get()) == 1 &&
                       EVP_DigestVerify(context, reinterpret_cast<const unsigned char *>(signature.data()),
                                        size_t(signature.size()), reinterpret_cast<const unsigned char *>(message.data()),
                                        size_t(message.size())) == 1;
    EVP_MD_CTX_free(context);
    return valid;
}
