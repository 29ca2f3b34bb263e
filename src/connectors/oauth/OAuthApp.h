#pragma once

#include "connectors/Credential.h"
#include "connectors/OAuthError.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class BrowserOpener;
class Clock;
class QNetworkAccessManager;
class SignInCallbacks;
class SignInCancel;

// What a sign-in needs of the app around it. Everything is borrowed and lives
// longer than any sign-in.
struct OAuthContext
{
    QNetworkAccessManager &network;
    Clock &clock;
    BrowserOpener &browser;
    SignInCallbacks &callbacks;
    // The backend's base URL, read anew at each relayed sign-in.
    std::function<QUrl()> apiBase;
};

// One OAuth provider's app for the authorization-code sign-in with PKCE (a public
// client: S256, no client secret) and the refresh of its tokens: endpoints, client
// ID, redirect kind, scopes and answer reader. The three providers are OAuthApps.
struct OAuthApp
{
    // Reads the token endpoint's answer; `now` is seconds since 1970.
    using Reader = std::function<Credential(const QJsonObject &answer, double now)>;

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

    QString service; // "Slack", "Google", "Microsoft": the name in messages
    QString clientID;
    QUrl authorize;
    QUrl token;
    Redirect redirect;
    QStringList scopes;
    QString scopeSeparator = QStringLiteral(" ");
    QMap<QString, QString> extra; // further query items of the authorize URL, sent sorted by name
    bool scopesOnRefresh = false;
    QSet<QString> laterScopes;
    Reader read = &OAuthApp::readTokenAnswer;

    // Verifier and state, the authorize page in the browser, the redirect, the
    // code exchange. Canceling `cancel` ends the wait for the redirect.
    QCoro::Task<Credential> signIn(OAuthContext context, std::shared_ptr<SignInCancel> cancel = {}) const;
    // A new credential for the stored one, merged with it. Throws
    // MCPError::unauthorized when there is no refresh token or the provider
    // refused it.
    QCoro::Task<Credential> refresh(OAuthContext context, Credential credential) const;

    QUrl authorizeURL(const QString &redirectURI, const QString &state, const QString &verifier) const;

    struct Opened
    {
        QString redirectURI;
        QUrl redirected;
    };
    QCoro::Task<Opened> openSignIn(OAuthContext context, QString state,
                                   std::function<QUrl(const QString &redirectURI)> makeAuthorizeURL,
                                   std::shared_ptr<SignInCancel> cancel = {}) const;
    QCoro::Task<Credential> exchangeCode(OAuthContext context, QUrl redirected, QString redirectURI, QString state,
                                         QString verifier) const;

    // The expiry of a token read at `now` (seconds since 1970) that lives `seconds` more.
    static decltype(Credential::expiresAt) expiryAfter(double now, double seconds);

    static Credential readTokenAnswer(const QJsonObject &answer, double now);
    QStringList refreshScopes(const Credential &credential) const;
    bool isSetUp() const { return !clientID.isEmpty(); }
    OAuthApp withClientID(const std::optional<QString> &id) const;
    static std::optional<QString> queryValue(const QString &name, const QList<QPair<QString, QString>> &items);
};
