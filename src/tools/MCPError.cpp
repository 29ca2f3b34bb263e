/*
 * Builds the errors MCPClient throws, each with a kind, a number, the bare detail and a full
 * sentence for display. The number is the HTTP status or the JSON-RPC code, and 0 for the other
 * kinds. httpErrorText() supplies the detail for a failed HTTP status by digging a readable text
 * out of the body.
 */
#include "tools/MCPError.h"

#include <QJsonDocument>
#include <QJsonObject>

MCPError MCPError::http(qint64 status, const QString &text)
{
    QString message = QStringLiteral("the server answered %1").arg(status);
    if (!text.isEmpty())
        message += QStringLiteral(": ") + text;
    return MCPError(Kind::Http, status, text, message);
}

MCPError MCPError::rpc(qint64 code, const QString &message)
{
    // Both values go into one arg() call, so a %2 inside the server's own message isn't taken for
    // a placeholder.
    return MCPError(Kind::Rpc, code, message,
                    QStringLiteral("the server said %1 (%2)").arg(message, QString::number(code)));
}

MCPError MCPError::badAnswer(const QString &detail)
{
    return MCPError(Kind::BadAnswer, 0, detail, QStringLiteral("the server's answer wasn't MCP: ") + detail);
}

MCPError MCPError::unauthorized()
{
    return MCPError(Kind::Unauthorized, 0, {}, QStringLiteral("the server refused the sign-in (401)"));
}

// Tries the error shapes from most to least specific; a body that matches none is quoted by its
// first 200 bytes.
QString httpErrorText(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        const QJsonValue error = object.value(QStringLiteral("error"));
        if (error.isString()) {
            const QJsonValue description = object.value(QStringLiteral("error_description"));
            if (description.isString())
                return error.toString() + QStringLiteral(": ") + description.toString();
            return error.toString();
        }
        const QJsonValue inner = error.toObject().value(QStringLiteral("message"));
        if (error.isObject() && inner.isString())
            return inner.toString();
        const QJsonValue message = object.value(QStringLiteral("message"));
        if (message.isString())
            return message.toString();
    }
    // A cut inside a character decodes to U+FFFD, as every invalid sequence does.
    return QString::fromUtf8(body.left(200)).trimmed();
}
