#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

struct ServerSpec;
struct MCPTool;

// One tool as the agents see it.
struct OfferedTool
{
    QString name;           // agent-facing: "<server id>__<safe tool name>", unique per server
    QString connector;      // the owning connector's id
    QString server;         // the server's id
    QString tool;           // the tool's own name at its server
    QString description;    // "<server name>: <description>", at most 1000 characters
    QByteArray inputSchema; // a JSON object with "type": "object", keys sorted
    bool writes = false;    // changes data: held for the presenter's confirmation

    // {"name", "description", "inputSchema", and "writes": true only for a write tool}.
    QJsonObject json() const;

    friend bool operator==(const OfferedTool &, const OfferedTool &) = default;
};

// Turning listed tools into offered ones, and the agents' list's bounds.
namespace Offer {

constexpr int maxTools = 40;
constexpr int maxBytes = 64000;

// The server's tools its policy admits (write tools only with permission), by
// their listed names in ascending order, with safe unique names and checked
// schemas. A tool that can't be offered is left out.
QList<OfferedTool> tools(const ServerSpec &server, const QString &connectorID, const QList<MCPTool> &listed,
                         bool writesAllowed);

struct Limited
{
    QList<OfferedTool> kept; // in the given order
    QHash<QString, int> cut; // connector id → tools left out (absent: none)
};
// At most maxTools tools and maxBytes bytes of compact JSON array, in order;
// a tool that doesn't fit is left out and later smaller ones may still fit.
Limited limit(const QList<OfferedTool> &tools);

// The compact JSON array of the tools.
QByteArray json(const QList<OfferedTool> &tools);

} // namespace Offer
