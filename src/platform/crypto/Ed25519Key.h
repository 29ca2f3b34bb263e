#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include "platform/base/KestroError.h"

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

// The bytes given could not be made into an Ed25519 public key.
class Ed25519KeyError : public KestroError
{
public:
    using KestroError::KestroError;
};

// An Ed25519 public key (RFC 8032) and the test of a signature by it, through
// OpenSSL. Pure: safe to use from any thread.
class Ed25519Key
{
public:
    // Throws Ed25519KeyError when the bytes are not a 32-byte public key.
    explicit Ed25519Key(QByteArrayView raw);

    // False for a wrong signature, including one that is not 64 bytes long.
    bool isValidSignature(QByteArrayView signature, QByteArrayView message) const;

private:
    std::shared_ptr<EVP_PKEY> m_key;
};
