/*
 * Routes each kind of connector to its way of signing in or refreshing. Slack, Google and
 * Microsoft go through the OAuthApp that app() returns, and GitHub goes through the device flow.
 * Each call builds its provider settings and context afresh; the borrowed services have to outlive
 * this object and its running tasks.
 */
#include "connectors/oauth/OAuthSignInFlows.h"

#include "connectors/oauth/BrowserOpener.h"
#include "connectors/oauth/OAuthApps.h"
#include "connectors/oauth/SignInCallbacks.h"
#include "tools/MCPError.h"

OAuthSignInFlows::OAuthSignInFlows(QNetworkAccessManager &network, Clock &clock, BrowserOpener &browser,
                                   SignInCallbacks &callbacks, std::function<QUrl()> apiBase)
    : m_network(network), m_clock(clock), m_browser(browser), m_callbacks(callbacks), m_apiBase(std::move(apiBase))
{
}

std::optional<OAuthApp> OAuthSignInFlows::app(ConnectorAuth auth)
{
    switch (auth) {
    case ConnectorAuth::Slack:
        return OAuthApps::slack();
    case ConnectorAuth::Google:
        return OAuthApps::google();
    case ConnectorAuth::Microsoft:
        return OAuthApps::microsoft();
    case ConnectorAuth::GitHub:
    case ConnectorAuth::Token:
        break;
    }
    return std::nullopt;
}

bool OAuthSignInFlows::isSetUp(ConnectorAuth auth) const
{
    if (auth == ConnectorAuth::Token)
        return true;
    // GitHub and typed tokens are settled before the last line, because app() returns nothing for
    // them and its result is dereferenced there unchecked.
    if (auth == ConnectorAuth::GitHub)
        return gitHub().isSetUp();
    return app(auth)->isSetUp();
}

QCoro::Task<Credential> OAuthSignInFlows::refresh(ConnectorAuth auth, Credential credential)
{
    const std::optional<OAuthApp> provider = app(auth);
    if (!provider)
        throw MCPError::unauthorized(); // a GitHub or typed token is never refreshed
    // Awaiting here, instead of handing the inner task back, keeps the local provider alive until
    // the refresh has finished.
    co_return co_await provider->refresh(context(), std::move(credential));
}

QCoro::Task<Credential> OAuthSignInFlows::signIn(ConnectorAuth auth, std::optional<QString> slackClientID,
                                                 std::shared_ptr<SignInCancel> cancel)
{
    std::optional<OAuthApp> provider = app(auth);
    if (!provider)
        throw OAuthError::refused(QStringLiteral("this connector has no browser sign-in"));
    // Only Slack takes the caller's client ID; for the others it is ignored.
    if (auth == ConnectorAuth::Slack)
        provider = provider->withClientID(slackClientID);
    co_return co_await provider->signIn(context(), std::move(cancel));
}

QCoro::Task<Credential> OAuthSignInFlows::signInWithDeviceCode(const ShowCode &showCode, std::shared_ptr<SignInCancel> cancel)
{
    const GitHubDeviceFlow flow = gitHub();
    const GitHubDeviceFlow::Code code = co_await flow.start(cancel);
    // The code must be shown before polling starts, since polling waits for the user to enter it.
    // The callback is held by reference across the first wait, so the caller keeps it alive.
    showCode(code.user, code.verification);
    m_browser.open(code.verification); // whether it opened is not looked at: the card shows the page too
    co_return co_await flow.poll(code, std::move(cancel));
}

GitHubDeviceFlow OAuthSignInFlows::gitHub() const
{
    return GitHubDeviceFlow::standard(m_network, m_clock);
}

OAuthContext OAuthSignInFlows::context() const
{
    return OAuthContext{m_network, m_clock, m_browser, m_callbacks, m_apiBase};
}
