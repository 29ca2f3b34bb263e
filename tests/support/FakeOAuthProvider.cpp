/*
 * Plays two kinds of sign-in on a fake HTTP server. FakeOAuthProvider runs the authorization code
 * flow with PKCE: authorize() redirects with a code, token() trades that code or a refresh token,
 * and tokens() makes the new pair. FakeGitHub runs the device flow, where repeated polls lead to a
 * token that its user route then accepts. In both, answers queued for the token route are used up
 * before the normal logic runs. The routes capture the objects themselves, so these must live as
 * long as requests can arrive.
 */
#include "support/FakeOAuthProvider.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QUrlQuery>

namespace {

// Splits first and decodes after, so an escaped "&" or "=" stays inside its value: "code=a%26b"
// gives "a&b". Only the first "=" separates, pairs without one are skipped, and the last of
// several equal names wins. A "+" is left as it is.
QHash<QString, QString> formOf(const QByteArray &body)
{
    QHash<QString, QString> form;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        form.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(eq))),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1))));
    }
    return form;
}

// The PKCE challenge for a verifier. The 32 hash bytes become 43 characters of URL-safe Base64;
// with padding left on, the text would never equal a challenge made by the standard.
QString s256(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Has the three dotted parts of a JWT, but the last is a fixed word and no signature, so it only
// suits a client that reads the email without verifying the token.
QString idToken(const QString &account)
{
    const auto part = [](const QJsonObject &object) {
        return QJsonDocument(object)
            .toJson(QJsonDocument::Compact)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part({{QStringLiteral("alg"), QStringLiteral("none")}}) + '.' +
                               part({{QStringLiteral("email"), account}}) + ".sig");
}

HttpResponse oauthError(const QString &error)
{
    return HttpResponse::json(400, {{QStringLiteral("error"), error}});
}

} // namespace

FakeOAuthProvider::FakeOAuthProvider(FakeHttpServer &server, QString authorizePath, QString tokenPath, Style style,
                                     QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_authorizePath(std::move(authorizePath))
    , m_tokenPath(std::move(tokenPath))
    , m_style(style)
{
    m_server.on("GET", m_authorizePath, [this](const HttpRequest &request) { return authorize(request); });
    m_server.on("POST", m_tokenPath, [this](const HttpRequest &request) { return token(request); });
}

void FakeOAuthProvider::serveRelay(FakeHttpServer &server)
{
    // Turns a web redirect into one to the app's own scheme: what follows "/connect/" becomes the
    // last part of the new path, and the query goes along.
    server.onPrefix("GET", QStringLiteral("/connect/"), [](const HttpRequest &request) {
        const QString service = request.path.mid(QStringLiteral("/connect/").size());
        QUrl target(QStringLiteral("kestro://oauth/") + service);
        // The query is handed over still encoded. Decoded, a "%26" within a value would turn into
        // a separator and split it.
        target.setQuery(request.url.query(QUrl::FullyEncoded), QUrl::StrictMode);
        return HttpResponse::text(302, {}).withHeader("Location", target.toEncoded());
    });
}

QUrl FakeOAuthProvider::authorizeURL() const
{
    return m_server.url(m_authorizePath);
}

QUrl FakeOAuthProvider::tokenURL() const
{
    return m_server.url(m_tokenPath);
}

// Good for one authorize request: authorize() empties both strings as it uses them. An empty error
// arms nothing, and the next request gets a code as usual.
void FakeOAuthProvider::failNextAuthorize(const QString &error, const QString &description)
{
    m_nextError = error;
    m_nextErrorDescription = description;
}

void FakeOAuthProvider::queueTokenAnswer(int status, const QJsonObject &answer)
{
    m_queued.emplace_back(status, answer);
}

HttpResponse FakeOAuthProvider::authorize(const HttpRequest &request)
{
    const QUrlQuery query(request.url);
    // Decoded here because it is parsed as a URL below, and because token() compares it with a
    // form value that is decoded as well.
    const QString redirectURI = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    QUrl target(redirectURI);
    // Refused with a plain 400, before a pending failure or a serial number is used up. Only S256
    // is taken, the one method token() can check.
    if (redirectURI.isEmpty() || !target.isValid() ||
        query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        return HttpResponse::text(400, "bad authorize request");
    QUrlQuery answer;
    if (!m_nextError.isEmpty()) {
        answer.addQueryItem(QStringLiteral("error"), std::exchange(m_nextError, {}));
        const QString description = std::exchange(m_nextErrorDescription, {});
        if (!description.isEmpty())
            answer.addQueryItem(QStringLiteral("error_description"), description);
    } else {
        // The object's address keeps codes of two living providers apart, even at the same serial.
        // The serial is shared with tokens(): after a first code "code-1-…" come "access-2-…" and
        // "refresh-2-…".
        const QString code = QStringLiteral("code-%1-%2").arg(++m_serial).arg(QString::number(quintptr(this), 36));
        // Ties the code to its challenge, client and redirect address, which token() will demand
        // again.
        m_codes.insert(code, Issued{query.queryItemValue(QStringLiteral("code_challenge")),
                                    query.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded), redirectURI});
        m_secrets.append(code);
        answer.addQueryItem(QStringLiteral("code"), code);
    }
    // Sent back with an error as well as with a code, so the client can match either to the
    // request it made.
    answer.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    target.setQuery(answer);
    return HttpResponse::text(302, {}).withHeader("Location", target.toEncoded());
}

HttpResponse FakeOAuthProvider::token(const HttpRequest &request)
{
    const QHash<QString, QString> form = formOf(request.body);
    // Recorded before anything is decided, so the forms include requests met by a queued answer or
    // refused.
    m_forms.append(form);
    // A queued answer leaves codes and refresh tokens untouched: after a queued 500 the same code
    // can still be exchanged.
    if (!m_queued.empty()) {
        const auto [status, answer] = m_queued.front();
        m_queued.pop_front();
        return HttpResponse::json(status, answer);
    }
    const QString grant = form.value(QStringLiteral("grant_type"));
    const QString clientID = form.value(QStringLiteral("client_id"));
    if (grant == QLatin1String("authorization_code")) {
        const auto issued = m_codes.find(form.value(QStringLiteral("code")));
        if (issued == m_codes.end())
            return oauthError(QStringLiteral("invalid_grant"));
        // Copied first, since erasing the entry makes the iterator invalid. The code is gone
        // before the checks below, so an attempt with the wrong client, redirect address or
        // verifier uses it up too.
        const Issued code = issued.value();
        m_codes.erase(issued); // a code is good once
        if (code.clientID != clientID || code.redirectURI != form.value(QStringLiteral("redirect_uri")))
            return oauthError(QStringLiteral("invalid_grant"));
        // The client sent only the hash to authorize() and shows the verifier itself here; hashing
        // it again proves that both requests come from the same client.
        if (s256(form.value(QStringLiteral("code_verifier"))) != code.challenge)
            return oauthError(QStringLiteral("invalid_grant"));
        return tokens(clientID);
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString refreshToken = form.value(QStringLiteral("refresh_token"));
        // An unknown token looks up as an empty string, which would equal a missing client_id; the
        // second test rules that out. In the Slack style this failure comes with status 200 and
        // "ok" false, so a client has to read the body to notice it.
        if (m_refreshTokens.value(refreshToken) != clientID || clientID.isEmpty())
            return m_style == Style::Slack
                       ? HttpResponse::json(200, {{QStringLiteral("ok"), false},
                                                  {QStringLiteral("error"), QStringLiteral("invalid_refresh_token")}})
                       : oauthError(QStringLiteral("invalid_grant"));
        // The old token goes as the new pair is made, so a client that doesn't store the new
        // refresh token fails at its next refresh.
        m_refreshTokens.remove(refreshToken); // rotated
        return tokens(clientID);
    }
    return oauthError(QStringLiteral("unsupported_grant_type"));
}

// Both tokens of a pair share one serial. Only the refresh token is stored with its client, for
// token() to look up; expiresIn is just reported, and nothing here expires.
HttpResponse FakeOAuthProvider::tokens(const QString &clientID)
{
    ++m_serial;
    const QString access = QStringLiteral("access-%1-%2").arg(m_serial).arg(QString::number(quintptr(this), 36));
    const QString refresh = QStringLiteral("refresh-%1-%2").arg(m_serial).arg(QString::number(quintptr(this), 36));
    m_refreshTokens.insert(refresh, clientID);
    m_secrets << access << refresh;
    // In this style the tokens sit under "authed_user" and the account is the team's name. There
    // is no id_token, and grantedScope isn't used.
    if (m_style == Style::Slack) {
        return HttpResponse::json(
            200, {{QStringLiteral("ok"), true},
                  {QStringLiteral("authed_user"), QJsonObject{{QStringLiteral("access_token"), access},
                                                              {QStringLiteral("refresh_token"), refresh},
                                                              {QStringLiteral("expires_in"), expiresIn}}},
                  {QStringLiteral("team"), QJsonObject{{QStringLiteral("name"), account}}}});
    }
    QJsonObject answer{{QStringLiteral("access_token"), access},
                       {QStringLiteral("refresh_token"), refresh},
                       {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                       {QStringLiteral("expires_in"), expiresIn},
                       {QStringLiteral("id_token"), idToken(account)}};
    // Left out when empty; in OAuth a missing scope means that the client got what it asked for.
    if (!grantedScope.isEmpty())
        answer.insert(QStringLiteral("scope"), grantedScope);
    return HttpResponse::json(200, answer);
}

FakeGitHub::FakeGitHub(FakeHttpServer &server, QString webPrefix, QString apiPrefix, QObject *parent)
    : QObject(parent), m_server(server), m_web(std::move(webPrefix)), m_api(std::move(apiPrefix))
{
    m_server.on("POST", m_web + QStringLiteral("/login/device/code"), [this](const HttpRequest &) {
        const QString device = QStringLiteral("device-%1").arg(++m_serial);
        QJsonObject answer{
            {QStringLiteral("device_code"), device},
            {QStringLiteral("user_code"), QStringLiteral("WDJB-MJHT")},
            {QStringLiteral("verification_uri"), m_server.url(m_web + QStringLiteral("/login/device")).toString()},
            {QStringLiteral("expires_in"), 900},
            {QStringLiteral("interval"), 5}};
        // Fields in deviceAnswer replace those above or add to them: an "interval" of 0 there
        // takes the place of the 5.
        for (auto it = deviceAnswer.begin(); it != deviceAnswer.end(); ++it)
            answer.insert(it.key(), it.value());
        return HttpResponse::json(200, answer);
    });
    // The page only shows text. Approval depends on the number of polls, not on a visit here.
    m_server.on("GET", m_web + QStringLiteral("/login/device"),
                HttpResponse::text(200, "<html><body>Enter the code: any code is approved on the next poll.</body></html>",
                                   "text/html"));
    m_server.on("POST", m_web + QStringLiteral("/login/oauth/access_token"), [this](const HttpRequest &request) {
        const QString device = formOf(request.body).value(QStringLiteral("device_code"));
        // Counted for each device code, and before the queue is looked at, so polls met by a
        // queued answer count too. With one answer queued, the first poll gets that answer and the
        // second already gets a token.
        const int polls = ++m_polls[device];
        if (!m_queued.empty()) {
            HttpResponse response = m_queued.front();
            m_queued.pop_front();
            return response;
        }
        // The first poll is told to wait, with status 200 and the error in the body; from the
        // second on, each one gets a new token.
        if (polls < 2)
            return HttpResponse::json(200, {{QStringLiteral("error"), QStringLiteral("authorization_pending")}});
        const QString token = QStringLiteral("gho_dev%1").arg(++m_serial);
        m_issuedTokens.insert(token);
        return HttpResponse::json(200, {{QStringLiteral("access_token"), token},
                                        {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                        {QStringLiteral("scope"), QStringLiteral("repo,read:org")}});
    });
    m_server.on("GET", m_api + QStringLiteral("/user"), [this](const HttpRequest &request) {
        const QString bearer = QString::fromUtf8(request.header("authorization")).remove(QStringLiteral("Bearer "));
        // A userStatus other than 200 fails every request with that status. Otherwise only tokens
        // made by the poll route pass, so one handed out through a queued answer gets 401.
        if (userStatus != 200 || !m_issuedTokens.contains(bearer))
            return HttpResponse::json(userStatus == 200 ? 401 : userStatus,
                                      {{QStringLiteral("message"), QStringLiteral("Bad credentials")}});
        return HttpResponse::json(200, {{QStringLiteral("login"), login}});
    });
}

QUrl FakeGitHub::deviceCodeURL() const
{
    return m_server.url(m_web + QStringLiteral("/login/device/code"));
}

QUrl FakeGitHub::tokenURL() const
{
    return m_server.url(m_web + QStringLiteral("/login/oauth/access_token"));
}

QUrl FakeGitHub::userURL() const
{
    return m_server.url(m_api + QStringLiteral("/user"));
}

void FakeGitHub::queueTokenAnswer(const HttpResponse &response)
{
    m_queued.push_back(response);
}

// Adds up the polls for all device codes, those met by queued answers included.
int FakeGitHub::tokenPolls() const
{
    int total = 0;
    for (int polls : m_polls)
        total += polls;
    return total;
}

#include "moc_FakeOAuthProvider.cpp"
