#include "DevBackend.h"

#include <QJsonObject>
#include <QUuid>

DevBackend::DevBackend(FakeHttpServer &server, QObject *parent)
    : QObject(parent), m_server(server)
{
    m_server.on("POST", QStringLiteral("/v1/device"), [this](const HttpRequest &request) {
        const QJsonObject body = request.json();
        const QString code = body.value(QStringLiteral("inviteCode")).toString().trimmed();
        if (code.isEmpty() || !body.value(QStringLiteral("installId")).isString())
            return HttpResponse::json(400, {{QStringLiteral("error"), QStringLiteral("That invite code is empty.")}});
        const QString token = QStringLiteral("dev-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        m_tokens.insert(token);
        return HttpResponse::json(200, {{QStringLiteral("token"), token}});
    });
}

bool DevBackend::authorized(const HttpRequest &request) const
{
    const QByteArray header = request.header("authorization");
    if (!header.startsWith("Bearer "))
        return false;
    return m_tokens.contains(QString::fromUtf8(header.mid(7)));
}

void DevBackend::onAuthorized(const QByteArray &method, const QString &path, FakeHttpServer::Handler handler)
{
    m_server.on(method, path, [this, handler = std::move(handler)](const HttpRequest &request) {
        if (!authorized(request))
            return HttpResponse::json(401, {{QStringLiteral("error"), QStringLiteral("unknown device token")}});
        return handler(request);
    });
}
