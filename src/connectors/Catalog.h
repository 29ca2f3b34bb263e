#pragma once

#include "connectors/ConnectorSpec.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// The kinds by which the connectors page filters; the text values are the
// filter chips' labels.
enum class ConnectorKind {
    Mail,
    Files,
    Design,
    Analytics,
    Chat,
};

// A connector that is planned but not in the app.
struct PlannedConnector
{
    QString id;
    QString name;
    QString about;
    QSet<ConnectorKind> kinds;

    friend bool operator==(const PlannedConnector &, const PlannedConnector &) = default;
};

// The built-in connectors, each built once on first use.
namespace Catalog {

const ConnectorSpec &slack();
const ConnectorSpec &github();
const ConnectorSpec &google();
const ConnectorSpec &microsoft();
// Slack, GitHub, Google, Microsoft: the order of the store's entries.
const QList<ConnectorSpec> &all();
const QList<PlannedConnector> &planned();
// Google and Microsoft: mail and files; Slack: chat; GitHub: files; any other id none.
QSet<ConnectorKind> kinds(const QString &connectorID);

// "Calendar & mail", "Files & docs", "Design", "Analytics", "Chat".
QString kindText(ConnectorKind kind);
// The kind of an exact, case-sensitive text value.
std::optional<ConnectorKind> kindFromText(const QString &text);
// Every kind, in order.
QList<ConnectorKind> allKinds();

} // namespace Catalog
