#pragma once

#include <QString>
#include <QUrl>

// Where the providers' endpoints live. Each is an https root set when the app is
// built; the catalog and the tool servers append their fixed paths.
//
// For development and tests only, the environment variable KESTRO_DEV_PROVIDERS
// may name a loopback http origin; each root is then that origin followed by the
// host's key ("http://127.0.0.1:8787/slack"), where the development backend
// mounts its fakes. Any other value is ignored, and so is every value in a
// process that didn't call honourDevelopmentSetting first: a shipped build never
// does, so no setting can send its stored tokens to whatever listens there.
namespace ProviderHosts {

// Called first thing by a development build's main() and by the tests that run
// against the fakes; never by a release or CI build of the app.
void honourDevelopmentSetting();

enum class Host {
    Slack,          // Slack's hosted MCP endpoint
    GitHub,         // GitHub's hosted MCP endpoint
    Gmail,          // Google's Gmail MCP endpoint
    GoogleCalendar, // Google's Calendar MCP endpoint
    Drive,          // Google's Drive MCP endpoint
    Google,         // Google's API origin (the Calendar API)
    Graph,          // the Microsoft Graph v1.0 root
};

// "slack", "github", "gmail", "calendar", "drive", "google", "graph".
QString key(Host host);

// The root this run uses, by the rule above; the development origin is read
// once per process, when first honoured, and logged once when it applies.
QUrl root(Host host);

// The same for a given value of KESTRO_DEV_PROVIDERS (empty: none).
QUrl rootFor(Host host, const QString &devProviders);

// A Google OAuth scope URL on Google's API host ("auth/calendar" → its URL). The
// scopes are names, never contacted, so they keep the built-in host.
QString googleScope(const QString &path);

} // namespace ProviderHosts
