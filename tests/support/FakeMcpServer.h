#pragma once

#include "support/FakeHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

// An MCP server over HTTP on a FakeHttpServer route: "initialize" with or
// without sessions, "tools/list" in pages, "tools/call" of a few tools, each
// answered as JSON or as an event stream (ended, or held open after the reply).
// Tests change the fields between calls; an answer queued on the HTTP server for
// the route (FakeHttpServer::enqueue) wins over all of this.
class FakeMcpServer : public QObject
{
    Q_OBJECT

public:
    enum class Replies {
        Json,       // one JSON message
        Stream,     // an event stream: a progress notification, then the reply, then the end
        HeldStream, // the same, held open after the reply
    };

    FakeMcpServer(FakeHttpServer &server, const QString &path = QStringLiteral("/mcp"), QObject *parent = nullptr);

    QUrl url() const { return m_server.url(m_path); }

    bool sessions = true; // hand out "Mcp-Session-Id" and ask for it back
    Replies replies = Replies::Json;
    QString protocolVersion = QStringLiteral("2025-06-18"); // in the "initialize" result; empty: left out
    QString token;                                          // when set, any other bearer is answered 401
    int pageSize = 0;                                       // tools per "tools/list" page; 0: one page
    bool endlessCursor = false;                             // every page names a next one
    bool holdNotifications = false;                         // answer notifications 202 and keep the answer open
    bool holdCalls = false;                                 // "tools/call" gets a stream's head only, held open
    QList<QJsonObject> tools;                               // what "tools/list" lists; starts with the built-in tools
    // "user:password": when set, a request without them as Basic credentials is
    // answered 401 with a Basic challenge.
    QString basic;
    // Answers "tools/call" before the built-in tools: the result, or none to fall through.
    std::function<std::optional<QJsonObject>(const QString &name, const QJsonObject &arguments)> callTool;

    int initializeCount() const { return m_initializeCount; }
    // Forgets every session: the next request that names one is answered 404.
    void expireSessions() { m_sessions.clear(); }
    // The JSON-RPC messages received, in order.
    QList<QJsonObject> messages() const { return m_messages; }

    static QList<QJsonObject> builtInTools();

private:
    HttpResponse handle(const HttpRequest &request);
    HttpResponse reply(const QJsonObject &message) const;
    QJsonObject listPage(const QJsonObject &params) const;
    static QJsonObject callResult(const QJsonObject &params, bool *known);

    FakeHttpServer &m_server;
    QString m_path;
    QSet<QString> m_sessions;
    int m_initializeCount = 0;
    int m_nextSession = 1;
    QList<QJsonObject> m_messages;
};
