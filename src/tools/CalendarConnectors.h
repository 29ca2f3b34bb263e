#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

// What the calendar feed needs of the connector store: whether a connector's
// credential covers some scopes, whose account it is, and a run of an operation
// with the connector's current access token. The store refreshes a token that is
// about to expire, and after a refusal (MCPError::unauthorized) refreshes once
// and runs the operation again. Main thread only. The feed holds them by
// reference: they outlive it, and a run under way must not touch a store that has
// gone when the operation resumes it.
class CalendarConnectors
{
public:
    virtual ~CalendarConnectors() = default;

    // False without a credential; otherwise whether it covers every scope (an
    // empty list is covered).
    virtual bool hasScopes(const QString &connector, const QStringList &scopes) const = 0;
    // The account name of the connector's credential, when there is one.
    virtual std::optional<QString> account(const QString &connector) const = 0;

    // Takes the current access token; hands its outcome back through what it
    // captured. May run twice.
    using TokenOperation = std::function<QCoro::Task<>(QString token)>;
    // Runs the operation with the connector's token. Throws MCPError::unauthorized
    // at once without a credential, the operation's own error, or a refresh's.
    virtual QCoro::Task<> withToken(QString connector, TokenOperation operation) = 0;
};
