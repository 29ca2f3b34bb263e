#pragma once

#include "connectors/ConnectorAuth.h"
#include "connectors/ServerSpec.h"

#include <QList>
#include <QString>

struct CustomServer;

// One connector's definition: a built-in one from the catalog, or a custom MCP
// server the presenter added.
struct ConnectorSpec
{
    QString id; // the key of its entry, its credential ("connector:<id>") and its tools' connector
    QString name;
    ConnectorAuth auth = ConnectorAuth::Token;
    QList<ServerSpec> servers;
    QString about;      // one line on what it reaches
    QString signInHint; // what the presenter does in the browser; may be empty
    bool custom = false;

    // The spec of a custom server: one MCP server reached with an optional token,
    // its write tools offered only when the presenter allowed them.
    static ConnectorSpec forCustomServer(const CustomServer &server);

    friend bool operator==(const ConnectorSpec &, const ConnectorSpec &) = default;
};
