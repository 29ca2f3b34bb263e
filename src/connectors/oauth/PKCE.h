#pragma once

#include <QByteArray>
#include <QString>

// The PKCE code verifier and its S256 challenge (RFC 7636), in base64url without
// padding. The sign-in draws its "state" the same way.
namespace PKCE {

// 32 bytes from OpenSSL's secure generator, as 43 base64url characters. When the
// generator reports a failure it throws OAuthError::refused("the sign-in couldn't
// start; try again"): a sign-in never runs on a weaker source.
QString verifier();

// base64url(SHA-256(verifier as UTF-8)): 43 characters.
QString challenge(const QString &verifier);

// Standard Base64 with "+" → "-", "/" → "_" and no "=".
QString base64url(const QByteArray &bytes);

} // namespace PKCE
