#pragma once

#include "platform/base/KestroError.h"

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

    Kind kind() const { return m_kind; }

private:
    OAuthError(Kind kind, const QString &message) : KestroError(message), m_kind(kind) {}

    Kind m_kind;
};
