#pragma once

#include "connectors/ToolPolicy.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class ToolServer;

// One tool server of a connector.
struct ServerSpec
{
    // Where the server is reached.
    struct Endpoint
    {
        enum class Kind {
            Mcp,      // url: an MCP server over HTTP
            Graph,    // area: the Microsoft Graph tools ("outlook" or "onedrive")
            Calendar, // url: Google's calendar MCP endpoint under the Google Calendar tools
        };
        static Endpoint mcp(QUrl url) { return {Kind::Mcp, std::move(url), {}}; }
        static Endpoint graph(QString area) { return {Kind::Graph, {}, std::move(area)}; }
        static Endpoint calendar(QUrl url) { return {Kind::Calendar, std::move(url), {}}; }

        Kind kind = Kind::Mcp;
        QUrl url;
        QString area;

        friend bool operator==(const Endpoint &, const Endpoint &) = default;
    };

    QString id;   // unique across all connectors; the prefix of its offered tools' names
    QString name; // as people read it; the prefix of its tools' descriptions
    Endpoint endpoint;
    QMap<QString, QString> headers; // sent with every MCP request
    ToolPolicy tools;
    QStringList scopes;      // without them the server is left out
    QStringList writeScopes; // without them its write tools are not offered

    // The endpoint URL's host; none for the Graph tools or a URL without one.
    std::optional<QString> host() const;

    // A new client for the server with the given access token (none: no
    // "Authorization" header). Sends nothing. None for a Graph area the tools
    // don't know.
    std::shared_ptr<ToolServer> makeClient(const std::optional<QString> &token, QNetworkAccessManager &network) const;

    friend bool operator==(const ServerSpec &, const ServerSpec &) = default;
};
