#pragma once

#include "FakeHttpServer.h"

#include <QSet>

// The product's backend as far as the app calls it, on a FakeHttpServer: the test
// double of the integration tests and, standalone, the development backend of
// `scripts/run --dev`. Any non-empty invite code redeems; the device tokens it
// hands out are the only ones its authorised endpoints accept.
class DevBackend : public QObject
{
    Q_OBJECT

public:
    explicit DevBackend(FakeHttpServer &server, QObject *parent = nullptr);

    FakeHttpServer &server() { return m_server; }
    QSet<QString> tokens() const { return m_tokens; }
    // Forgets every token, as if the backend revoked them.
    void revokeAll() { m_tokens.clear(); }

    // The bearer token of the request, when the backend issued it.
    bool authorized(const HttpRequest &request) const;
    // 401 for requests without a token of ours, else the handler's answer.
    void onAuthorized(const QByteArray &method, const QString &path, FakeHttpServer::Handler handler);

private:
    FakeHttpServer &m_server;
    QSet<QString> m_tokens;
};
