/*
 * Runs the OAuth authorization-code sign-in with PKCE for the service that the object's fields
 * describe, and renews its tokens. signIn() makes the state and the verifier, openSignIn() sends
 * the browser out and waits for the redirect in one of three ways, and exchangeCode() checks that
 * redirect and trades its code for a credential. The redirect URI travels along from the second
 * step to the third, because the token request must repeat the one the browser was sent with.
 * refresh() uses the same token endpoint and read() but needs no browser.
 */
#include "connectors/oauth/OAuthApp.h"

#include "connectors/oauth/FormRequest.h"
#include "connectors/oauth/JWT.h"
#include "connectors/oauth/LoopbackRedirect.h"
#include "connectors/oauth/OAuthLog.h"
#include "connectors/oauth/PKCE.h"
#include "connectors/oauth/BrowserOpener.h"
#include "connectors/oauth/SignInCallbacks.h"
#include "connectors/oauth/WebSignIn.h"
#include "connectors/SignInCancel.h"
#include "core/WorkerAPI.h"
#include "platform/base/Clock.h"
#include "tools/MCPError.h"

#include <QPointer>

#include <algorithm>
#include <memory>

namespace {

QByteArray queryPart(const QString &text)
{
    // What a query may carry as it stands (":" "/" "," and the like stay readable);
    // "&", "=", "+", "#" and a space are encoded, so no value can change the query.
    return text.toUtf8().toPercentEncoding("!$'()*,;:@/?");
}

// The desktop answered that the browser didn't open: the loopback sign-in ends
// at once rather than waiting out its limit.
BrowserOpener::NotOpened failWhenNotOpened(LoopbackRedirect *receiver, const QString &service)
{
    // The opener may answer after the sign-in has ended. The QPointer is null once the receiver is
    // deleted, and fail() changes nothing once there is an outcome.
    return [receiver = QPointer<LoopbackRedirect>(receiver), service] {
        if (!receiver)
            return;
        qCWarning(lcOAuth, "the browser didn't open the %s sign-in page", qUtf8Printable(service));
        receiver->fail(std::make_exception_ptr(OAuthError::refused(QStringLiteral("the browser didn't open"))));
    };
}

} // namespace

decltype(Credential::expiresAt) OAuthApp::expiryAfter(double now, double seconds)
{
    // Both arguments are seconds: now 1000 and a lifetime of 3600 give 4600000 ms before the
    // clamp. The clamp works on the double, since a huge lifetime from the provider would not fit
    // the cast to qint64.
    const double ms = std::clamp((now + seconds) * 1000.0, Credential::earliestExpiryMs, Credential::latestExpiryMs);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}

QUrl OAuthApp::authorizeURL(const QString &redirectURI, const QString &state, const QString &verifier) const
{
    QList<QPair<QString, QString>> items = {
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), scopes.join(scopeSeparator)},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("state"), state},
        {QStringLiteral("code_challenge"), PKCE::challenge(verifier)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    // Appended, not merged: a name in extra that repeats one above would be sent twice.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        items.append({it.key(), it.value()});

    QByteArray query;
    for (const auto &[name, value] : std::as_const(items)) {
        if (!query.isEmpty())
            query += '&';
        query += queryPart(name) + '=' + queryPart(value);
    }
    // setQuery() replaces a query that the authorize address already has, so fixed parameters
    // belong in extra. The text is plain ASCII after the encoding, and Latin-1 loses nothing of
    // it.
    QUrl url = authorize;
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

// The steps use this object after each wait, so the OAuthApp must outlive the sign-in.
QCoro::Task<Credential> OAuthApp::signIn(OAuthContext context, std::shared_ptr<SignInCancel> cancel) const
{
    // Two separate calls, because the two values must differ: the state travels openly in the
    // address, while the verifier stays here until the exchange and only its challenge goes
    // through the browser.
    const QString verifier = PKCE::verifier();
    const QString state = PKCE::verifier();
    qCInfo(lcOAuth, "%s sign-in started", qUtf8Printable(service));
    // A local, not a temporary inside co_await: GCC 12 mishandles those.
    std::function<QUrl(const QString &)> makeAuthorizeURL = [this, state, verifier](const QString &redirectURI) {
        return authorizeURL(redirectURI, state, verifier);
    };
    const Opened opened = co_await openSignIn(context, state, std::move(makeAuthorizeURL), std::move(cancel));
    co_return co_await exchangeCode(context, opened.redirected, opened.redirectURI, state, verifier);
}

// Takes a function instead of a finished address, because the loopback way knows its redirect URI
// only once the listener has a port.
QCoro::Task<OAuthApp::Opened> OAuthApp::openSignIn(OAuthContext context, QString state,
                                                   std::function<QUrl(const QString &)> makeAuthorizeURL,
                                                   std::shared_ptr<SignInCancel> cancel) const
{
    switch (redirect.kind) {
    case Redirect::Kind::Scheme: {
        // The provider gets the whole URI, WebSignIn only the scheme to go with it: "myapp:/done"
        // gives "myapp". A URI that doesn't parse gives an empty scheme.
        const QString uri = redirect.value;
        const QUrl parsed(uri);
        const QString scheme = parsed.isValid() ? parsed.scheme() : QString();
        const QUrl redirected = co_await WebSignIn::present(context.browser, context.callbacks, context.clock,
                                                            makeAuthorizeURL(uri), scheme, state, cancel);
        co_return Opened{uri, redirected};
    }
    case Redirect::Kind::Relay: {
        // The provider is given the address built from the API base, but WebSignIn gets a fixed
        // scheme that doesn't come from that address.
        const QString uri = WorkerAPI::connectURL(redirect.value, context.apiBase()).toString(QUrl::FullyEncoded);
        const QUrl redirected = co_await WebSignIn::present(context.browser, context.callbacks, context.clock,
                                                            makeAuthorizeURL(uri), QStringLiteral("kestro"), state,
                                                            cancel);
        co_return Opened{uri, redirected};
    }
    case Redirect::Kind::Loopback:
        break;
    }

    // The listener lives only inside this case and is closed on every way out. It
    // is deleted later: its own signal resumes this sign-in, which may end here.
    const std::unique_ptr<LoopbackRedirect, void (*)(LoopbackRedirect *)> receiver(
        new LoopbackRedirect(context.clock, state), [](LoopbackRedirect *object) { object->deleteLater(); });
    QObject::connect(&context.callbacks, &SignInCallbacks::canceledAll, receiver.get(), &LoopbackRedirect::cancel);
    if (cancel) {
        // Tested before open(), so after an earlier cancel neither the listener nor the browser
        // starts; the connection below would not hear that cancel.
        if (cancel->isCanceled())
            throw OAuthError::canceled();
        QObject::connect(cancel.get(), &SignInCancel::canceled, receiver.get(), &LoopbackRedirect::cancel);
    }
    // The listener is up before the browser opens, so even an immediate redirect finds it.
    const QString uri = receiver->open();
    context.browser.open(makeAuthorizeURL(uri), failWhenNotOpened(receiver.get(), service));
    // stop() is called on both ways out because the deleter only schedules the deletion; without
    // it the port would stay open until the event loop gets there.
    try {
        const QUrl redirected = co_await receiver->callback();
        receiver->stop();
        co_return Opened{uri, redirected};
    } catch (...) {
        receiver->stop();
        throw;
    }
}

QCoro::Task<Credential> OAuthApp::exchangeCode(OAuthContext context, QUrl redirected, QString redirectURI,
                                               QString state, QString verifier) const
{
    const QList<QPair<QString, QString>> items = redirected.hasQuery()
                                                     ? QUrlQuery(redirected).queryItems(QUrl::FullyDecoded)
                                                     : QList<QPair<QString, QString>>();
    // Looked at before the state and the code: a refusal carries no code and would otherwise be
    // reported as a redirect that didn't match.
    if (const auto error = queryValue(QStringLiteral("error"), items)) {
        qCInfo(lcOAuth, "%s refused the sign-in", qUtf8Printable(service));
        throw OAuthError::refusal(service, *error, queryValue(QStringLiteral("error_description"), items));
    }
    const auto answeredState = queryValue(QStringLiteral("state"), items);
    const auto code = queryValue(QStringLiteral("code"), items);
    // The state ties the redirect to this sign-in, so a code that belongs to another one is not
    // exchanged. The loopback receiver has compared it already; this test holds for all three
    // ways.
    if (!answeredState || *answeredState != state || !code) {
        qCWarning(lcOAuth, "%s's redirect didn't match this sign-in", qUtf8Printable(service));
        throw OAuthError::refused(service + QStringLiteral("'s answer didn't match this sign-in; try again"));
    }

    // The endpoint checks the verifier against the challenge from authorizeURL() and the redirect
    // URI against the one sent there, so both must be the very values used for this sign-in.
    const FormRequest::Fields fields = {
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("code"), *code},
        {QStringLiteral("code_verifier"), verifier},
        {QStringLiteral("redirect_uri"), redirectURI},
    };
    Credential credential;
    try {
        const QJsonObject answer = co_await FormRequest::post(context.network, token, fields);
        credential = read(answer, context.clock.now());
    } catch (const MCPError &error) {
        // From refresh(), Unauthorized says that the stored credential no longer works. Here there
        // is none yet, so it becomes a refusal with a text to show; other kinds of MCPError pass
        // through unchanged.
        if (error.kind() != MCPError::Kind::Unauthorized)
            throw;
        qCInfo(lcOAuth, "%s didn't accept the code", qUtf8Printable(service));
        throw OAuthError::refused(service + QStringLiteral(" didn't accept the sign-in; try again"));
    }
    // Stored with the tokens because a refresh token belongs to the client it was issued to;
    // refresh() uses this ID even if the app's own has changed since.
    credential.clientID = clientID;
    qCInfo(lcOAuth, "%s sign-in finished", qUtf8Printable(service));
    co_return credential;
}

Credential OAuthApp::readTokenAnswer(const QJsonObject &answer, double now)
{
    // FormRequest::post() returns an error object like any other answer, so the body and not the
    // status decides. invalid_grant becomes Unauthorized; another error becomes a text such as
    // "invalid_scope: unknown scope".
    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (error.isString()) {
        if (error.toString() == QLatin1String("invalid_grant"))
            throw MCPError::unauthorized();
        QString text = error.toString();
        const QJsonValue description = answer.value(QStringLiteral("error_description"));
        if (description.isString())
            text += QStringLiteral(": ") + description.toString();
        throw OAuthError::refused(text);
    }
    const QJsonValue access = answer.value(QStringLiteral("access_token"));
    if (!access.isString())
        throw OAuthError::refused(QStringLiteral("no token in the answer"));

    Credential credential;
    credential.accessToken = access.toString();
    const QJsonValue idToken = answer.value(QStringLiteral("id_token"));
    if (idToken.isString()) {
        // An ID token that can't be read leaves the account unset and doesn't fail the sign-in.
        // The email wins when both names are there.
        if (const auto claims = JWT::payload(idToken.toString())) {
            const QJsonValue email = claims->value(QStringLiteral("email"));
            const QJsonValue user = claims->value(QStringLiteral("preferred_username"));
            if (email.isString())
                credential.account = email.toString();
            else if (user.isString())
                credential.account = user.toString();
        }
    }
    // What the answer leaves out stays unset, and refresh() relies on that to know which old
    // values to carry over.
    const QJsonValue refreshToken = answer.value(QStringLiteral("refresh_token"));
    if (refreshToken.isString())
        credential.refreshToken = refreshToken.toString();
    const QJsonValue lifetime = answer.value(QStringLiteral("expires_in"));
    if (lifetime.isDouble())
        credential.expiresAt = OAuthApp::expiryAfter(now, lifetime.toDouble());
    const QJsonValue scope = answer.value(QStringLiteral("scope"));
    // An empty string gives an empty list, not an unset one, so refresh() takes it as the new
    // scopes.
    if (scope.isString())
        credential.scopes = scope.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return credential;
}

QCoro::Task<Credential> OAuthApp::refresh(OAuthContext context, Credential credential) const
{
    if (!credential.refreshToken)
        throw MCPError::unauthorized();
    // The client that obtained the tokens, or this app's for a credential that records none.
    const QString id = credential.clientID.value_or(clientID);
    FormRequest::Fields fields = {
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), *credential.refreshToken},
        {QStringLiteral("client_id"), id},
    };
    if (scopesOnRefresh)
        fields.insert(QStringLiteral("scope"), refreshScopes(credential).join(scopeSeparator));
    const QJsonObject answer = co_await FormRequest::post(context.network, token, fields);
    Credential fresh = read(answer, context.clock.now());
    // A provider may leave the refresh token out when the old one stays good. Without carrying it
    // over, the next refresh would have nothing to send and would end as Unauthorized.
    if (!fresh.refreshToken)
        fresh.refreshToken = credential.refreshToken;
    if (!fresh.account)
        fresh.account = credential.account;
    if (!fresh.scopes)
        fresh.scopes = credential.scopes;
    // Set to the ID just used, not to the app's own, so the next refresh names the same client
    // again.
    fresh.clientID = id;
    co_return fresh;
}

QStringList OAuthApp::refreshScopes(const Credential &credential) const
{
    // A refresh can't ask for more than was granted. With scopes a, b, c and c among laterScopes,
    // a credential that doesn't cover c asks for a and b, and one that does asks for all three. A
    // credential without recorded scopes counts as not covering c.
    QStringList kept;
    for (const QString &scope : scopes) {
        if (!laterScopes.contains(scope) || (credential.scopes && credential.covers({scope})))
            kept.append(scope);
    }
    return kept;
}

OAuthApp OAuthApp::withClientID(const std::optional<QString> &id) const
{
    OAuthApp copy = *this;
    // An empty ID counts as none, and the copy then keeps the built-in one.
    if (id && !id->isEmpty())
        copy.clientID = *id;
    return copy;
}

std::optional<QString> OAuthApp::queryValue(const QString &name, const QList<QPair<QString, QString>> &items)
{
    for (const auto &[key, value] : items) {
        // The first item of that name decides, even if the name comes again. An empty value still
        // counts as present; only a null string reads as missing.
        if (key == name)
            return value.isNull() ? std::nullopt : std::optional<QString>(value);
    }
    return std::nullopt;
}
