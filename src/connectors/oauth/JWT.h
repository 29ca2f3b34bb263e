#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Reads an ID token's claims, only to name the account. Nothing is verified:
// not the signature, the expiry, the audience nor the issuer.
namespace JWT {

// The second piece of the token, base64url-decoded strictly, when it is a JSON
// object; none for anything else.
std::optional<QJsonObject> payload(const QString &token);

} // namespace JWT
