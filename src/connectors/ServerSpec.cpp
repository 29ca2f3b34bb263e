/*
 * Builds the client that fits a server's endpoint kind, handing it the token, the network manager
 * and the addresses it needs.
 */
#include "connectors/ServerSpec.h"

#include "connectors/ProviderHosts.h"
#include "tools/CalendarAPI.h"
#include "tools/CalendarServer.h"
#include "tools/GraphServer.h"
#include "tools/MCPClient.h"

#include <QTimeZone>

std::optional<QString> ServerSpec::host() const
{
    if (endpoint.kind == Endpoint::Kind::Graph || endpoint.url.host().isEmpty())
        return std::nullopt;
    return endpoint.url.host();
}

std::shared_ptr<ToolServer> ServerSpec::makeClient(const std::optional<QString> &token, QNetworkAccessManager &network) const
{
    switch (endpoint.kind) {
    case Endpoint::Kind::Mcp:
        return std::make_shared<MCPClient>(endpoint.url, token, headers, network);
    case Endpoint::Kind::Calendar: {
        // This client talks to endpoint.url, while the events URL below comes from Google's API
        // root; both get the same token, but only the MCP side gets the headers.
        auto mcp = std::make_shared<MCPClient>(endpoint.url, token, headers, network);
        return std::make_shared<CalendarServer>(
            std::move(mcp), token.value_or(QString()), network, QTimeZone::systemTimeZone(),
            GoogleCalendarAPI::eventsURL(ProviderHosts::root(ProviderHosts::Host::Google)));
    }
    case Endpoint::Kind::Graph: {
        const std::optional<GraphServer::Area> area = GraphServer::areaFromText(endpoint.area);
        // An unknown area gives a null pointer, so callers must test the result before using it.
        if (!area)
            return nullptr;
        return std::make_shared<GraphServer>(*area, token.value_or(QString()), network, QTimeZone::systemTimeZone(),
                                             ProviderHosts::root(ProviderHosts::Host::Graph));
    }
    }
    return nullptr;
}
