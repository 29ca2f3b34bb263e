#pragma once

#include <QString>

// One provider's OAuth app. The sign-in flows (connectors/oauth) give it its
// endpoints, client ID, scopes and answer reader; the pieces here are the ones
// the flows share with the rest of the connectors.
struct OAuthApp
{
    // How the provider's answer comes back to the app.
    struct Redirect
    {
        enum class Kind {
            Scheme,   // value: the redirect URI itself, in a URL scheme of the app's own
            Relay,    // value: the service whose connect page on the backend hands it on as "kestro"
            Loopback, // a one-shot listener on 127.0.0.1 at a port the system picks
        };

        static Redirect scheme(const QString &uri) { return {Kind::Scheme, uri}; }
        static Redirect relay(const QString &service) { return {Kind::Relay, service}; }
        static Redirect loopback() { return {Kind::Loopback, {}}; }

        Kind kind = Kind::Loopback;
        QString value;

        friend bool operator==(const Redirect &, const Redirect &) = default;
    };
};
