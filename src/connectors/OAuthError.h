#pragma once

#include "platform/base/KestroError.h"

#include <QString>

#include <optional>

// A sign-in's failure, with the sentence the presenter sees. The store ends a
// canceled sign-in quietly and shows the others.
class OAuthError : public KestroError
{
public:
    enum class Kind {
        Refused,  // a whole sentence from the flow or the provider
        Canceled, // the presenter closed or declined the sign-in
        Expired,  // the device code ran out before it was entered
    };

    static OAuthError refused(const QString &text) { return OAuthError(Kind::Refused, text); }
    static OAuthError canceled() { return OAuthError(Kind::Canceled, QStringLiteral("sign-in canceled")); }
    static OAuthError expired()
    {
        return OAuthError(Kind::Expired, QStringLiteral("the code expired before it was entered; connect again"));
    }
    // A provider's refusal in a sign-in redirect, worded for the presenter. Only
    // the first line of the description ("+" read as a space) is looked at and
    // shown. Admin consent (AADSTS65001, AADSTS90094, "admin" in any case) gives
    // "Your organization's admin has to approve Quillo for <service> first"; then
    // access_denied without a description, or with AADSTS65004, is canceled;
    // everything else is "<service> said <first line or code>".
    static OAuthError refusal(const QString &service, const QString &code, const std::optional<QString> &description);

    Kind kind() const { return m_kind; }

private:
    OAuthError(Kind kind, const QString &message) : KestroError(message), m_kind(kind) {}

    Kind m_kind;
};
