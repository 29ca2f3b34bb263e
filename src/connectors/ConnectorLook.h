#pragma once

#include "connectors/ConnectorAuth.h"
#include "connectors/ConnectorSpec.h"

#include <QString>

// How each connector looks on the connectors page: its symbol, logo, name,
// card text and what its disconnect stops. Ids compare case-sensitively.
namespace ConnectorLook {

QString symbol(ConnectorAuth auth);
// The logo's asset name; empty for a custom server or an unknown id.
QString logo(const QString &connectorID);
// "Microsoft 365" for Microsoft, else the spec's name.
QString displayName(const ConnectorSpec &spec);
// The line under the card's name; a custom server shows its address's host.
QString blurb(const ConnectorSpec &spec);
QString disconnectWarning(const ConnectorSpec &spec);

} // namespace ConnectorLook
