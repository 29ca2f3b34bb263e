/*
 * Passes the caller's services on to a new OAuthSignInFlows and returns it as the interface, owned
 * by the caller.
 */
#include "app/ConnectorSignIns.h"

#include "connectors/oauth/OAuthSignInFlows.h"

std::unique_ptr<SignInFlows> makeConnectorSignIns(QNetworkAccessManager &network, Clock &clock, BrowserOpener &browser,
                                                  SignInCallbacks &callbacks, std::function<QUrl()> apiBase)
{
    return std::make_unique<OAuthSignInFlows>(network, clock, browser, callbacks, std::move(apiBase));
}
