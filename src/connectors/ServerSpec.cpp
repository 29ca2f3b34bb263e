#include "connectors/ServerSpec.h"

#include "connectors/ConnectorsLog.h"
#include "connectors/ProviderHosts.h"
#include "tools/CalendarAPI.h"
#include "tools/CalendarServer.h"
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
        auto mcp = std::make_shared<MCPClient>(endpoint.url, token, headers, network);
        return std::make_shared<CalendarServer>(
            std::move(mcp), token.value_or(QString()), network, QTimeZone::systemTimeZone(),
            GoogleCalendarAPI::eventsURL(ProviderHosts::root(ProviderHosts::Host::Google)));
    }
    case Endpoint::Kind::Graph: {
        // The Microsoft Graph tool server joins here (area, token or "", network,
        // the system time zone, ProviderHosts::root(Host::Graph)). Until then its
        // servers have no client.
        static bool told = false;
        if (!told) {
            told = true;
            qCWarning(lcConnectors, "the Microsoft Graph tools are not in this build");
        }
        return nullptr;
    }
    }
    return nullptr;
}
