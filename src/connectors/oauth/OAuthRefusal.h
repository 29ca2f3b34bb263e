#pragma once

#include "connectors/OAuthError.h"

#include <QString>

#include <optional>

// The wording of a provider's refusal in a sign-in redirect.
namespace OAuthRefusal {

// Only the first line of the description ("+" read as a space) is looked at and
// shown. Admin consent (AADSTS65001, AADSTS90094, "admin" in any case) gives
// "Your organization's admin has to approve Quillo for <service> first"; then
// access_denied without a description, or with AADSTS65004, is canceled;
// everything else is "<service> said <first line or code>".
OAuthError refusal(const QString &service, const QString &code, const std::optional<QString> &description);

} // namespace OAuthRefusal
