#pragma once

#include "connectors/SignInFlows.h"
#include "connectors/oauth/GitHubDeviceFlow.h"
#include "connectors/oauth/OAuthApp.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class BrowserOpener;
class Clock;
class QNetworkAccessManager;
class SignInCallbacks;

// The real sign-ins over the provider apps: Slack through the backend's relay
// page, Google through its reversed-client-ID scheme, Microsoft through the
// loopback listener, GitHub through the device flow. The flows store nothing;
// the connector store keeps what they give back.
class OAuthSignInFlows final : public SignInFlows
{
public:
    OAuthSignInFlows(QNetworkAccessManager &network, Clock &clock, BrowserOpener &browser, SignInCallbacks &callbacks,
                     std::function<QUrl()> apiBase);

    bool isSetUp(ConnectorAuth auth) const override;
    QCoro::Task<Credential> refresh(ConnectorAuth auth, Credential credential) override;

    // The browser sign-in of Slack, Google or Microsoft. For Slack a company's
    // own client ID, when given, replaces the product's.
    QCoro::Task<Credential> signIn(ConnectorAuth auth, std::optional<QString> slackClientID = std::nullopt,
                                   std::shared_ptr<SignInCancel> cancel = {}) override;
    QCoro::Task<Credential> signInWithDeviceCode(const ShowCode &showCode, std::shared_ptr<SignInCancel> cancel) override;

    // GitHub's device flow for this build.
    GitHubDeviceFlow gitHub() const;

    // The provider app of a kind with one (Slack, Google, Microsoft).
    static std::optional<OAuthApp> app(ConnectorAuth auth);

private:
    OAuthContext context() const;

    QNetworkAccessManager &m_network;
    Clock &m_clock;
    BrowserOpener &m_browser;
    SignInCallbacks &m_callbacks;
    std::function<QUrl()> m_apiBase;
};
