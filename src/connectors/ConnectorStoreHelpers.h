// What the connector store's source files and its credentials share; not for other code.
#pragma once

#include "connectors/ConnectorAuth.h"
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

// A custom server's address password; ids have no colon, so it never names a
// connector's credential.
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

// The password of an address ("https://user:password@host/…") as it stands in
// it, percent escapes and all; none without one.
inline std::optional<QString> addressPassword(const QUrl &url)
{
    const QString password = url.password(QUrl::FullyEncoded);
    if (password.isEmpty())
        return std::nullopt;
    return password;
}

// The address without its password: the user name stays.
inline QUrl withoutPassword(QUrl url)
{
    url.setPassword(QString());
    return url;
}

// The password as addressPassword() gave it: its escapes are taken as they stand.
inline QUrl withPassword(QUrl url, const QString &password)
{
    url.setPassword(password, QUrl::StrictMode);
    return url;
}

inline QString describe(const std::exception &error)
{
    if (const auto *kestro = dynamic_cast<const KestroError *>(&error))
        return kestro->message();
    return QString::fromUtf8(error.what());
}

} // namespace ConnectorStoreHelpers
