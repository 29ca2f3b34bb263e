#pragma once

#include "connectors/oauth/OAuthApp.h"

// The three providers of the authorization-code sign-in. Each is built once, on
// first use (safe from any thread), and callers get copies.
namespace OAuthApps {

// Slack: the user-token pages, relayed by the backend's "connect/slack" page.
OAuthApp slack();
// Google: the reversed-client-ID scheme, the catalog's Google scopes.
OAuthApp google();
// Microsoft: the loopback listener, the catalog's Microsoft scopes.
OAuthApp microsoft();

// Slack's "oauth.v2.user.access" answer, at sign-in and at refresh. A revoked
// or refused code or refresh token is MCPError::unauthorized.
Credential readSlackAnswer(const QJsonObject &answer, double now);

// The redirect URI of Google's installed-app convention for a client ID:
// "com.googleusercontent.apps.<id without its domain>:/oauth2redirect".
QString googleRedirectURI(const QString &clientID);
// Whether an opened link is in the Google app's redirect scheme (never while
// Google is not set up in this build).
bool isGoogleRedirect(const QUrl &url);

// The build's client ID of each provider (a CMake cache variable, empty by
// default). Under KESTRO_DEV_PROVIDERS an empty one becomes a development ID of
// the provider's form.
QString slackClientID();
QString googleClientID();
QString microsoftClientID();
QString gitHubClientID();

// The company's own Slack app: the client-ID test, its manifest and the link
// that opens Slack's app-creation page with the manifest filled in.
namespace SlackCompanyApp {
bool isClientID(const QString &text);
QJsonObject manifest(const QUrl &redirect);
QUrl createAppURL(const QUrl &redirect);
} // namespace SlackCompanyApp

} // namespace OAuthApps
