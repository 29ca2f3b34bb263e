#pragma once

#include "platform/base/KestroError.h"

#include <QString>

// The error of every backend call that got an answer. message() is its
// description, which the logs and several windows show. A call that got no
// answer throws TransportError (platform/net/Http.h).
class AccountError : public KestroError
{
public:
    enum class Kind { Server, SignedOut, Unauthorized };

    // The backend answered, but not with success (or with an answer we can't use).
    // errorBody: the answer's body was an error object ({"error": …}), as the
    // backend itself writes them; a gateway's or a wrong address's page is not.
    static AccountError server(int code, const QString &message, bool errorBody = false);
    // No device token, or it was refused and the app signed out.
    static AccountError signedOut();
    // The backend answered 401.
    static AccountError unauthorized();

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    QString serverMessage() const { return m_serverMessage; }
    // The body was the backend's own error object, not a proxy's page.
    bool hasErrorBody() const { return m_errorBody; }
    // A gateway's word (a proxy or load balancer that timed out or found no
    // backend: 408, 502, 503, 504): whether the backend got the request, and
    // what it did, is unknown.
    bool isGatewayAnswer() const
    {
        return m_kind == Kind::Server && (m_code == 408 || m_code == 502 || m_code == 503 || m_code == 504);
    }
    // The backend itself answered, if not with success: its own error object,
    // or its refusal of the token.
    bool isBackendsAnswer() const
    {
        return m_kind == Kind::Unauthorized || (m_kind == Kind::Server && m_errorBody && !isGatewayAnswer());
    }

    bool operator==(const AccountError &other) const
    {
        return m_kind == other.m_kind && m_code == other.m_code && m_serverMessage == other.m_serverMessage;
    }

private:
    AccountError(Kind kind, int code, const QString &serverMessage);
    static QString describe(Kind kind, int code, const QString &serverMessage);

    Kind m_kind;
    int m_code = 0;
    QString m_serverMessage;
    bool m_errorBody = false;
};
