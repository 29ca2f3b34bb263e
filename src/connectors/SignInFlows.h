#pragma once

#include "connectors/ConnectorAuth.h"
#include "connectors/Credential.h"

#include <QCoroTask>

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
};
