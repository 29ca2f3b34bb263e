// What the connector store's source files and its credentials share; not for other code.
#pragma once

#include "connectors/ConnectorAuth.h"
#include "platform/base/KestroError.h"

#include <QRegularExpression>
#include <QString>

#include <exception>

namespace ConnectorStoreHelpers {

inline QString keychainAccount(const QString &id)
{
    return QStringLiteral("connector:") + id;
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

inline QString describe(const std::exception &error)
{
    if (const auto *kestro = dynamic_cast<const KestroError *>(&error))
        return kestro->message();
    return QString::fromUtf8(error.what());
}

} // namespace ConnectorStoreHelpers
