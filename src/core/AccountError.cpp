/*
 * Builds the errors for backend answers: callers go through three factories, as the constructor is
 * private, and the message text is fixed once, at construction.
 */
#include "core/AccountError.h"

// describe() runs before any member is set, so it is static and works from the parameters alone.
AccountError::AccountError(Kind kind, int code, const QString &serverMessage)
    : KestroError(describe(kind, code, serverMessage)), m_kind(kind), m_code(code), m_serverMessage(serverMessage)
{
}

AccountError AccountError::server(int code, const QString &message, bool errorBody)
{
    AccountError error(Kind::Server, code, message);
    error.m_errorBody = errorBody;
    return error;
}

AccountError AccountError::signedOut()
{
    return AccountError(Kind::SignedOut, 0, {});
}

AccountError AccountError::unauthorized()
{
    return AccountError(Kind::Unauthorized, 401, {});
}

QString AccountError::describe(Kind kind, int code, const QString &serverMessage)
{
    switch (kind) {
    case Kind::Server:
        // The code is filled in first, so a "%1" inside the server's own text stays as it is.
        return QStringLiteral("the Worker answered %1: %2")
            .arg(code)
            .arg(serverMessage.isEmpty() ? QStringLiteral("no message") : serverMessage);
    case Kind::SignedOut:
        return QStringLiteral("not signed in");
    case Kind::Unauthorized:
        return QStringLiteral("the Worker refused the device token (401)");
    }
    return {};
}
