/*
 * Builds the sign-in settings of Slack, Google and Microsoft, reads Slack's token answer and
 * prepares the link that creates a company's own Slack app. Each provider's app is put together
 * from its client ID, endpoints and scopes and then kept for the life of the process, so its URLs
 * follow the development origin as it stood at first use. Google and Microsoft take scopes from
 * the connector catalog, Slack from a fixed list. That Slack list also goes into the company app's
 * manifest, which keeps the declared scopes in step with those the sign-in asks for.
 */
#include "connectors/oauth/OAuthApps.h"

#include "connectors/Catalog.h"
#include "connectors/oauth/ProviderURLs.h"
#include "tools/MCPError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString googleDomain = QStringLiteral("apps.googleusercontent.com");

bool devProviders()
{
    return !ProviderURLs::devOrigin().isEmpty();
}

// The build's ID wins whenever it is not empty; the development one steps in only while a
// development origin is in force. Without such an origin an empty ID stays empty, and
// OAuthApp::isSetUp then reports false.
QString buildOrDev(const char *built, const char *development)
{
    const QString id = QString::fromUtf8(built);
    if (id.isEmpty() && devProviders())
        return QString::fromLatin1(development);
    return id;
}

// Used twice: in the authorize request and, through slack().scopes, in the manifest of a company's
// own app.
const QStringList slackUserScopes = {
    QStringLiteral("search:read.public"), QStringLiteral("search:read.private"), QStringLiteral("search:read.mpim"),
    QStringLiteral("search:read.im"),     QStringLiteral("search:read.users"),   QStringLiteral("channels:history"),
    QStringLiteral("groups:history"),     QStringLiteral("mpim:history"),        QStringLiteral("im:history"),
    QStringLiteral("channels:read"),      QStringLiteral("groups:read"),         QStringLiteral("im:read"),
    QStringLiteral("mpim:read"),          QStringLiteral("users:read"),          QStringLiteral("canvases:read"),
    QStringLiteral("chat:write"),
};

// The scopes of the catalog's servers, in the catalog's order: Gmail, Calendar
// and Drive for Google; Outlook (read, then write) and OneDrive for Microsoft,
// whose write scopes are asked again at a refresh only when already granted.
struct CatalogScopes
{
    // Holds no duplicates, in order of first appearance.
    QStringList asked;
    // Write scopes only; each of them is in the asked list too.
    QSet<QString> later;
};

CatalogScopes catalogScopes(const ConnectorSpec &connector)
{
    CatalogScopes scopes;
    const auto add = [&](const QStringList &list) {
        for (const QString &scope : list) {
            // Servers may share a scope. If one server reads A and the next reads A and writes B,
            // the asked list becomes A, B and the later set holds just B.
            if (!scopes.asked.contains(scope))
                scopes.asked.append(scope);
        }
    };
    for (const ServerSpec &server : connector.servers) {
        add(server.scopes);
        add(server.writeScopes);
        for (const QString &scope : server.writeScopes)
            scopes.later.insert(scope);
    }
    return scopes;
}

OAuthApp buildSlack()
{
    OAuthApp app;
    app.service = QStringLiteral("Slack");
    app.clientID = OAuthApps::slackClientID();
    app.authorize = ProviderURLs::slack(QStringLiteral("oauth/v2_user/authorize"));
    app.token = ProviderURLs::slack(QStringLiteral("api/oauth.v2.user.access"));
    app.redirect = OAuthApp::Redirect::relay(QStringLiteral("slack"));
    app.scopes = slackUserScopes;
    // Slack's scope list is joined with commas instead of the default space.
    app.scopeSeparator = QStringLiteral(",");
    app.read = &OAuthApps::readSlackAnswer;
    return app;
}

OAuthApp buildGoogle()
{
    OAuthApp app;
    app.service = QStringLiteral("Google");
    app.clientID = OAuthApps::googleClientID();
    app.authorize = ProviderURLs::googleAccounts(QStringLiteral("o/oauth2/v2/auth"));
    app.token = ProviderURLs::googleToken(QStringLiteral("token"));
    // The redirect is derived from the client ID, so the ID has to be set before this line.
    app.redirect = OAuthApp::Redirect::scheme(OAuthApps::googleRedirectURI(app.clientID));
    app.scopes = {QStringLiteral("openid"), QStringLiteral("email")};
    app.scopes += catalogScopes(Catalog::google()).asked;
    // Google gives a refresh token only for offline access, and asking for consent again makes it
    // send one on a repeated sign-in too.
    app.extra = {{QStringLiteral("access_type"), QStringLiteral("offline")},
                 {QStringLiteral("prompt"), QStringLiteral("consent select_account")}};
    return app;
}

OAuthApp buildMicrosoft()
{
    OAuthApp app;
    app.service = QStringLiteral("Microsoft");
    app.clientID = OAuthApps::microsoftClientID();
    app.authorize = ProviderURLs::microsoftLogin(QStringLiteral("common/oauth2/v2.0/authorize"));
    app.token = ProviderURLs::microsoftLogin(QStringLiteral("common/oauth2/v2.0/token"));
    app.redirect = OAuthApp::Redirect::loopback();
    // Microsoft sends a refresh token only when offline_access is among the scopes.
    app.scopes = {QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("offline_access"),
                  QStringLiteral("User.Read")};
    const CatalogScopes catalog = catalogScopes(Catalog::microsoft());
    app.scopes += catalog.asked;
    // The write scopes are in both lists: the sign-in asks for them through scopes, and
    // laterScopes marks them for the refresh.
    app.laterScopes = catalog.later;
    app.extra = {{QStringLiteral("prompt"), QStringLiteral("select_account")}};
    app.scopesOnRefresh = true;
    return app;
}

} // namespace

namespace OAuthApps {

OAuthApp slack()
{
    static const OAuthApp app = buildSlack();
    return app;
}

OAuthApp google()
{
    static const OAuthApp app = buildGoogle();
    return app;
}

OAuthApp microsoft()
{
    static const OAuthApp app = buildMicrosoft();
    return app;
}

QString slackClientID()
{
    return buildOrDev(KESTRO_SLACK_CLIENT_ID, KESTRO_DEV_SLACK_CLIENT_ID);
}

QString googleClientID()
{
    return buildOrDev(KESTRO_GOOGLE_CLIENT_ID, KESTRO_DEV_GOOGLE_CLIENT_ID);
}

QString microsoftClientID()
{
    return buildOrDev(KESTRO_MICROSOFT_CLIENT_ID, KESTRO_DEV_MICROSOFT_CLIENT_ID);
}

QString gitHubClientID()
{
    return buildOrDev(KESTRO_GITHUB_CLIENT_ID, KESTRO_DEV_GITHUB_CLIENT_ID);
}

// For "123-abc.apps.googleusercontent.com" the domain is cut off, its labels are reversed to
// "com.googleusercontent.apps", and the result is
// "com.googleusercontent.apps.123-abc:/oauth2redirect".
QString googleRedirectURI(const QString &clientID)
{
    QString id = clientID;
    // An ID without the domain passes through unchanged.
    id.remove(QLatin1Char('.') + googleDomain);
    QStringList labels = googleDomain.split(QLatin1Char('.'));
    std::reverse(labels.begin(), labels.end());
    return labels.join(QLatin1Char('.')) + QLatin1Char('.') + id + QStringLiteral(":/oauth2redirect");
}

bool isGoogleRedirect(const QUrl &url)
{
    const OAuthApp app = google();
    // The set-up test is needed because an empty client ID still yields a redirect URI with a
    // scheme. Only the schemes are compared, without regard to case; the path and query are not
    // looked at.
    return app.isSetUp() && url.scheme().compare(QUrl(app.redirect.value).scheme(), Qt::CaseInsensitive) == 0;
}

Credential readSlackAnswer(const QJsonObject &answer, double now)
{
    const QJsonValue ok = answer.value(QStringLiteral("ok"));
    // Slack reports failure in the body, so anything but a JSON true, a missing field included,
    // counts as one.
    if (!(ok.isBool() && ok.toBool())) {
        const QJsonValue error = answer.value(QStringLiteral("error"));
        const QString code = error.isString() ? error.toString() : QStringLiteral("unknown error");
        static const QStringList refusedTokens = {QStringLiteral("invalid_refresh_token"),
                                                  QStringLiteral("invalid_grant_type"), QStringLiteral("token_revoked"),
                                                  QStringLiteral("account_inactive"), QStringLiteral("invalid_code")};
        // These codes mean that the grant itself is no longer accepted, which callers tell apart
        // by the unauthorized error. Another code, such as "ratelimited", is refused with the text
        // "Slack said ratelimited".
        if (refusedTokens.contains(code))
            throw MCPError::unauthorized();
        throw OAuthError::refused(QStringLiteral("Slack said ") + code);
    }
    const QJsonValue authed = answer.value(QStringLiteral("authed_user"));
    // The user's token may sit under "authed_user" or at the top level. Without that object both
    // names stand for the same answer.
    const QJsonObject user = authed.isObject() ? authed.toObject() : answer;
    // Prefers the user's value when it has the wanted type, else takes the top-level one. That
    // fallback is not type-checked here, so each caller tests the type again.
    const auto either = [&](const QString &key, bool (QJsonValue::*is)() const) -> QJsonValue {
        const QJsonValue mine = user.value(key);
        if ((mine.*is)())
            return mine;
        return answer.value(key);
    };

    const QJsonValue access = either(QStringLiteral("access_token"), &QJsonValue::isString);
    if (!access.isString())
        throw OAuthError::refused(QStringLiteral("Slack sent no token"));
    Credential credential;
    credential.accessToken = access.toString();
    // Without a numeric lifetime the expiry keeps its default value.
    const QJsonValue lifetime = either(QStringLiteral("expires_in"), &QJsonValue::isDouble);
    if (lifetime.isDouble())
        credential.expiresAt = OAuthApp::expiryAfter(now, lifetime.toDouble());
    const QJsonValue refreshToken = either(QStringLiteral("refresh_token"), &QJsonValue::isString);
    if (refreshToken.isString())
        credential.refreshToken = refreshToken.toString();
    // A missing team reads as an empty object, so the account is left unset and the sign-in still
    // succeeds.
    const QJsonValue team = answer.value(QStringLiteral("team")).toObject().value(QStringLiteral("name"));
    if (team.isString())
        credential.account = team.toString();
    return credential;
}

namespace SlackCompanyApp {

bool isClientID(const QString &text)
{
    // The anchors demand that the whole text fits: "123456.654321" passes, while "12345.654321" or
    // an ID followed by a newline does not.
    static const QRegularExpression pattern(QStringLiteral("\\A\\d{6,}\\.\\d{6,}\\z"));
    return pattern.match(text).hasMatch();
}

// The redirect is written fully encoded, and PKCE is switched on to match a sign-in without a
// client secret. Token rotation makes Slack issue expiring tokens with refresh tokens, which
// readSlackAnswer picks up.
QJsonObject manifest(const QUrl &redirect)
{
    const QString name = QStringLiteral("Quillo");
    return QJsonObject{
        {QStringLiteral("display_information"),
         QJsonObject{
             {QStringLiteral("name"), name},
             {QStringLiteral("description"),
              QStringLiteral("Look things up in your Slack during a meeting, and post a follow-up when you ask.")},
             {QStringLiteral("background_color"), QStringLiteral("#14161c")}}},
        {QStringLiteral("features"),
         QJsonObject{{QStringLiteral("bot_user"),
                      QJsonObject{{QStringLiteral("display_name"), name}, {QStringLiteral("always_online"), false}}}}},
        {QStringLiteral("oauth_config"),
         QJsonObject{{QStringLiteral("redirect_urls"), QJsonArray{redirect.toString(QUrl::FullyEncoded)}},
                     {QStringLiteral("scopes"),
                      QJsonObject{{QStringLiteral("user"), QJsonArray::fromStringList(OAuthApps::slack().scopes)},
                                  {QStringLiteral("bot"), QJsonArray{QStringLiteral("users:read")}}}},
                     {QStringLiteral("pkce_enabled"), true}}},
        {QStringLiteral("settings"), QJsonObject{{QStringLiteral("org_deploy_enabled"), false},
                                                 {QStringLiteral("socket_mode_enabled"), false},
                                                 {QStringLiteral("token_rotation_enabled"), true},
                                                 {QStringLiteral("is_mcp_enabled"), true}}},
    };
}

QUrl createAppURL(const QUrl &redirect)
{
    // Qt writes an object's keys sorted and leaves "/" unescaped.
    const QByteArray json = QJsonDocument(manifest(redirect)).toJson(QJsonDocument::Compact);
    QUrl url = ProviderURLs::slackAPI(QStringLiteral("apps"));
    // Percent-encoding keeps the manifest one query value: the "#" of the color becomes "%23" and
    // cannot start a fragment. Strict mode takes the string as already encoded.
    url.setQuery(QStringLiteral("new_app=1&manifest_json=") + QString::fromLatin1(json.toPercentEncoding()),
                 QUrl::StrictMode);
    return url;
}

} // namespace SlackCompanyApp

} // namespace OAuthApps
