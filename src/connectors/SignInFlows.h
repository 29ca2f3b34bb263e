#pragma once

#include "connectors/ConnectorAuth.h"
#include "connectors/Credential.h"

#include "connectors/OAuthError.h"
#include "connectors/SignInCancel.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The providers' sign-ins as the connector store uses them. The store owns the
// rules around them (which kinds refresh at all, sharing one refresh per
// connector, what a refusal does); an implementation only talks to the provider.
class SignInFlows
{
public:
    virtual ~SignInFlows() = default;

    // Whether this build can sign in with the kind at all: a build made without
    // a provider's client ID cannot. A custom server's token always can.
    virtual bool isSetUp(ConnectorAuth auth) const = 0;

    // A new credential for one of the kinds with an OAuth app (Slack, Google,
    // Microsoft), from the token endpoint of that kind's own app. Throws
    // MCPError::unauthorized when the provider refused the refresh token for
    // good (or there is none); any other failure is thrown as it comes and
    // leaves the credential standing.
    virtual QCoro::Task<Credential> refresh(ConnectorAuth auth, Credential credential) = 0;

    // The browser sign-in of Slack, Google or Microsoft; for Slack a company's
    // own client ID, when given, replaces the product's. Canceling `cancel` ends
    // this sign-in's wait for the browser at once with OAuthError::canceled, and
    // no other sign-in's.
    virtual QCoro::Task<Credential> signIn(ConnectorAuth, std::optional<QString>, std::shared_ptr<SignInCancel>)
    {
        throw OAuthError::refused(QStringLiteral("this connector has no browser sign-in in this build"));
    }
    // GitHub's device flow: gets a code, hands its user code and page to
    // showCode, opens the page, and polls until the presenter entered the code.
    // Canceling `cancel` ends the polling with OAuthError::canceled at once, in a
    // sleep between polls or a request in flight.
    using ShowCode = std::function<void(const QString &userCode, const QUrl &page)>;
    virtual QCoro::Task<Credential> signInWithDeviceCode(const ShowCode &, std::shared_ptr<SignInCancel>)
    {
        throw OAuthError::refused(QStringLiteral("GitHub sign-in is not part of this build"));
    }
};
