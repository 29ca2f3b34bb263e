#pragma once

#include "platform/base/KestroError.h"

#include <QByteArray>
#include <QString>

// The failures of a tool server, with the sentences people see.
class MCPError : public KestroError
{
public:
    enum class Kind {
        Http,         // an HTTP status outside 200-299 (0: the answer was not HTTP at all)
        Rpc,          // a JSON-RPC error object
        BadAnswer,    // an answer that is not the expected MCP message
        Unauthorized, // HTTP 401
    };

    static MCPError http(qint64 status, const QString &text);
    static MCPError rpc(qint64 code, const QString &message);
    static MCPError badAnswer(const QString &detail);
    static MCPError unauthorized();

    Kind kind() const { return m_kind; }
    // The status of Http, the code of Rpc; 0 otherwise.
    qint64 code() const { return m_code; }
    // The text of Http, the message of Rpc, the detail of BadAnswer.
    QString text() const { return m_text; }

    friend bool operator==(const MCPError &a, const MCPError &b)
    {
        return a.m_kind == b.m_kind && a.m_code == b.m_code && a.m_text == b.m_text;
    }

private:
    MCPError(Kind kind, qint64 code, QString text, const QString &message)
        : KestroError(message), m_kind(kind), m_code(code), m_text(std::move(text))
    {
    }

    Kind m_kind;
    qint64 m_code;
    QString m_text;
};

// A short text for the body of a failed HTTP answer: the error fields of a JSON
// object ("error" with its "error_description", an "error" object's "message",
// a top-level "message"), else the first 200 bytes of the body as UTF-8, trimmed.
// Never fails; may be empty.
QString httpErrorText(const QByteArray &body);
