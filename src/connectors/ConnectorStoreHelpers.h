// What the connector store's source files and its credentials share; not for other code.
#pragma once

#include "connectors/ConnectorAuth.h"
#include "connectors/ConnectorCredentials.h"
#include "connectors/ServerSpec.h"
#include "platform/base/KestroError.h"

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace ConnectorStoreHelpers {

inline QString keychainAccount(const QString &id)
{
    return QStringLiteral("connector:") + id;
}

// A custom server's address login (its user name and password); ids have no
// colon, so it never names a connector's credential.
inline QString addressPasswordAccount(const QString &id)
{
    return keychainAccount(id) + QStringLiteral(":password");
}

// The kinds whose tokens a provider's OAuth app refreshes.
inline bool refreshes(ConnectorAuth auth)
{
    return auth == ConnectorAuth::Slack || auth == ConnectorAuth::Google || auth == ConnectorAuth::Microsoft;
}

// A company Slack app's client ID: digits, a point, digits, at least six each.
inline bool isSlackClientID(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]{6,}\\.[0-9]{6,}\\z"));
    return pattern.match(text).hasMatch();
}

// The address without its password: the user name stays.
inline QUrl withoutPassword(QUrl url)
{
    url.setPassword(QString());
    return url;
}

// The server as it is reached with its address's login, if any: as Basic
// credentials of its own, so the user name and password go exactly as typed
// and only with this server's requests. The address goes without them, so the
// network never answers a challenge (nor another server's) on its own.
inline ServerSpec withLogin(ServerSpec server, const std::optional<AddressLogin> &login)
{
    server.endpoint.url = server.endpoint.url.adjusted(QUrl::RemoveUserInfo);
    if (login)
        server.headers.insert(QStringLiteral("Authorization"), login->basic());
    return server;
}

inline QString describe(const std::exception &error)
{
    if (const auto *kestro = dynamic_cast<const KestroError *>(&error))
        return kestro->message();
    return QString::fromUtf8(error.what());
}

} // namespace ConnectorStoreHelpers
