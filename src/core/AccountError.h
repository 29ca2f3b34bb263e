#pragma once

#include "platform/base/KestroError.h"

#include <QNetworkReply>

// The error of every backend call. message() is its description, which the logs
// and several windows show.
class AccountError : public KestroError
{
public:
    enum class Kind { Server, SignedOut, Unauthorized };

    // The backend answered, but not with success (or with an answer we can't use).
    static AccountError server(int code, const QString &message);
    // No device token, or it was refused and the app signed out.
    static AccountError signedOut();
    // The backend answered 401.
    static AccountError unauthorized();

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    QString serverMessage() const { return m_serverMessage; }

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
};

// A request that never got an HTTP answer: no network, a time-out, a refused TLS
// connection, a cancelled transfer. Passed to the caller as the transport said it.
class TransportError : public KestroError
{
public:
    TransportError(QNetworkReply::NetworkError code, const QString &description)
        : KestroError(description), m_code(code)
    {
    }

    QNetworkReply::NetworkError code() const { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};
