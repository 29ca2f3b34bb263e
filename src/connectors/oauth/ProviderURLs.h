#pragma once

#include <QString>
#include <QUrl>

// The providers' sign-in endpoints: the provider's published host with a path.
// Under KESTRO_DEV_PROVIDERS (ProviderHosts' rule) each host is rooted at the
// development origin followed by its key ("/slack-web", "/google-accounts",
// "/google-oauth2", "/microsoft-login", "/github-web", "/github-api",
// "/slack-api"), where the development backend plays the providers.
namespace ProviderURLs {
// The development origin, or an empty URL when the providers are the real ones.
QUrl devOrigin();

QUrl slack(const QString &path);    // Slack's web host: the authorize page and the Web API
QUrl slackAPI(const QString &path); // Slack's API host: the app-creation page
QUrl googleAccounts(const QString &path);
QUrl googleToken(const QString &path);
QUrl microsoftLogin(const QString &path);
QUrl gitHubWeb(const QString &path);
QUrl gitHubAPI(const QString &path);
} // namespace ProviderURLs
