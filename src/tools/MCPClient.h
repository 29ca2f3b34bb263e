#pragma once

#include "tools/ToolServer.h"

#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class MCPStart;

// A client of one MCP server over HTTP: JSON-RPC messages POSTed to one endpoint,
// each answered by one JSON message or by an event stream. It opens the session
// with one shared "initialize" on first use and opens it again, once per
// request, when the server has forgotten it (404 to a request with a session id).
//
// Thread model: confined to the thread of its network manager (the main
// thread). Its coroutines are its turns: fields change only between awaits, so
// overlapping calls need no lock. Made with std::make_shared only; a call in
// flight keeps the client alive, and may so outlive the network manager (the
// services that made the client went away while it waited): its next post then
// fails with a TransportError instead of reaching a manager that is gone.
//
// Requests go only to https or loopback http, follow redirects only within the
// origin (the token and session id never leave it), end after 30 s of silence,
// and read at most 16 MiB of any answer.
class MCPClient final : public ToolServer, public std::enable_shared_from_this<MCPClient>
{
public:
    static inline const QString protocolVersion = QStringLiteral("2025-06-18");

    // A present, non-empty token becomes the "Authorization" header, replacing
    // any given one. Sends nothing yet.
    MCPClient(QUrl url, const std::optional<QString> &token, QMap<QString, QString> headers,
              QNetworkAccessManager &network);
    ~MCPClient() override;

    QCoro::Task<QList<MCPTool>> listTools() override;
    QCoro::Task<MCPToolResult> callTool(QString name, QByteArray arguments, Http::Abort abort = {}) override;

    // Sends one request within the session and answers its "result" object. The
    // abort ends this request's own posts; a start shared with other callers runs on.
    QCoro::Task<QJsonObject> request(QString method, QJsonObject params, Http::Abort abort = {});

    QUrl url() const { return m_url; }

private:
    QCoro::Task<> ensureStarted();
    QCoro::Task<> runStart(std::shared_ptr<MCPStart> start);
    QCoro::Task<> initialize();
    QCoro::Task<QJsonObject> post(QString method, std::optional<QJsonObject> params, Http::Abort abort = {});

    const QUrl m_url;
    QMap<QString, QString> m_headers;
    QPointer<QNetworkAccessManager> m_network;
    std::optional<QString> m_sessionID;
    std::optional<QString> m_negotiated;
    std::shared_ptr<MCPStart> m_starting;
    bool m_started = false;
    qint64 m_nextID = 1;
};

// The text of a "tools/call" result for an agent: its content items as text, one
// per line (other kinds named, not included), else its structured content as
// JSON, else "(no content)"; at most 100,000 characters.
QString flattenToolContent(const QJsonObject &result);
