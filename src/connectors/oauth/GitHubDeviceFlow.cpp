/*
 * Signs in to GitHub by polling: start() asks for the codes, poll() sleeps and asks the token
 * endpoint in turn until an answer settles it, and login() then puts a name to the token. The code
 * and token requests go through the private post(), the waits through sleep(); both turn a cancel
 * into OAuthError::canceled, so poll() can take that type as final and weigh the other failures
 * with retried(). The methods are const: what one sign-in has to remember travels in the Code
 * handed from start() to poll().
 */
#include "connectors/oauth/GitHubDeviceFlow.h"

#include "connectors/Credential.h"
#include "connectors/OAuthError.h"
#include "connectors/oauth/FormRequest.h"
#include "connectors/oauth/OAuthApps.h"
#include "connectors/oauth/OAuthLog.h"
#include "connectors/oauth/ProviderURLs.h"
#include "platform/base/Clock.h"
#include "platform/base/NextSignal.h"
#include "platform/base/UrlSafety.h"
#include "platform/net/Http.h"
#include "tools/MCPError.h"

#include <QJsonDocument>
#include <QNetworkRequest>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

double clampedInterval(double seconds)
{
    // A NaN would pass through std::clamp unchanged, as its comparisons are false, and poll()
    // would then cast it to an integer, which is undefined. It becomes the longest wait, as an
    // infinity does. Otherwise 0.2 gives 1, 5 stays 5 and 900 gives 60.
    if (!std::isfinite(seconds))
        return GitHubDeviceFlow::maxInterval;
    return std::clamp(seconds, GitHubDeviceFlow::minInterval, GitHubDeviceFlow::maxInterval);
}

// A time of the injected clock (seconds since 1970) as a date, to the millisecond;
// GitHub's lifetime is outside input, so the date stays within the years a
// credential's expiry can hold.
QDateTime at(double seconds)
{
    // Clamped while still a double, because casting one beyond qint64's range is undefined. Before
    // the clamp, 1.2345 s gives floor(1234.5), so 1234 ms.
    const double ms = std::clamp(std::floor(seconds * 1000.0), Credential::earliestExpiryMs, Credential::latestExpiryMs);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
}

// Decides whether poll() asks again after a failure. The type behind an exception_ptr can be had
// only by rethrowing it, hence the catch clauses. An HTTP error gets here only when the body was
// no JSON object: a 503 is worth another try, a 404 is final, and so is an exception of an unknown
// type.
bool retried(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransportError &transport) {
        // A lost connection or a time-out; an address we refuse stays refused.
        return transport.kind() == TransportError::Kind::Failed;
    } catch (const MCPError &mcp) {
        return mcp.kind() == MCPError::Kind::Http && mcp.code() >= 500;
    } catch (...) {
        return false;
    }
}

} // namespace

GitHubDeviceFlow::GitHubDeviceFlow(QNetworkAccessManager &network, Clock &clock, Endpoints endpoints, QString clientID)
    : m_network(network), m_clock(clock), m_endpoints(std::move(endpoints)), m_clientID(std::move(clientID))
{
}

GitHubDeviceFlow GitHubDeviceFlow::standard(QNetworkAccessManager &network, Clock &clock)
{
    return GitHubDeviceFlow(network, clock,
                            Endpoints{ProviderURLs::gitHubWeb(QStringLiteral("login/device/code")),
                                      ProviderURLs::gitHubWeb(QStringLiteral("login/oauth/access_token")),
                                      ProviderURLs::gitHubAPI(QStringLiteral("user"))},
                            OAuthApps::gitHubClientID());
}

QCoro::Task<QJsonObject> GitHubDeviceFlow::post(QUrl url, FormRequest::Fields fields,
                                                std::shared_ptr<SignInCancel> cancel) const
{
    // Tested before the signal is connected, since a connection made now wouldn't hear a cancel
    // that came earlier.
    if (cancel && cancel->isCanceled())
        throw OAuthError::canceled();
    const Http::Abort abort = Http::Abort::make();
    QMetaObject::Connection aborting;
    if (cancel)
        aborting = QObject::connect(cancel.get(), &SignInCancel::canceled, [abort] { abort.abort(); });
    QJsonObject answer;
    std::exception_ptr failure;
    try {
        answer = co_await FormRequest::post(m_network, std::move(url), std::move(fields), abort);
    } catch (...) {
        // Kept instead of thrown on, so the disconnect and the cancel test below run after a
        // failure and a success alike. Without that, a request aborted by a cancel would reach the
        // caller as a TransportError, which poll() may retry.
        failure = std::current_exception();
    }
    // The lambda has no receiver object to end its connection, so without this one more would stay
    // on the cancel object with each poll. With no cancel object the connection is empty and this
    // does nothing.
    QObject::disconnect(aborting);
    if (cancel && cancel->isCanceled())
        throw OAuthError::canceled();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

QCoro::Task<> GitHubDeviceFlow::sleep(std::chrono::milliseconds delay, std::shared_ptr<SignInCancel> cancel) const
{
    if (cancel && cancel->isCanceled())
        throw OAuthError::canceled();
    const std::unique_ptr<Timer> timer = m_clock.createTimer();
    timer->setSingleShot(true);
    // A cancel ends the sleep as its time-out would.
    QMetaObject::Connection waking;
    if (cancel)
        waking = QObject::connect(cancel.get(), &SignInCancel::canceled, timer.get(), &Timer::timeout);
    timer->start(delay);
    co_await Signals::next(timer.get(), &Timer::timeout);
    QObject::disconnect(waking);
    // A full wait and a cancel both resume through the timer's signal, so only the flag tells them
    // apart.
    if (cancel && cancel->isCanceled())
        throw OAuthError::canceled();
}

QCoro::Task<GitHubDeviceFlow::Code> GitHubDeviceFlow::start(std::shared_ptr<SignInCancel> cancel) const
{
    FormRequest::Fields fields;
    fields.insert(QStringLiteral("client_id"), m_clientID);
    fields.insert(QStringLiteral("scope"), scope);
    const QJsonObject answer = co_await post(m_endpoints.deviceCode, fields, cancel);
    const QJsonValue device = answer.value(QStringLiteral("device_code"));
    const QJsonValue user = answer.value(QStringLiteral("user_code"));
    const QJsonValue verification = answer.value(QStringLiteral("verification_uri"));
    // A missing or non-string value reads as an empty string, which makes an invalid URL, so
    // building the page ahead of the type tests below is harmless.
    const QUrl page(verification.toString(), QUrl::StrictMode);
    // The page opens in the browser: only https, or http to this machine.
    if (!device.isString() || !user.isString() || !verification.isString() || !page.isValid() ||
        !UrlSafety::isSafeHttpURL(page)) {
        qCWarning(lcOAuth, "GitHub's device-code answer had no usable code");
        throw OAuthError::refused(FormRequest::errorText(answer).value_or(QStringLiteral("GitHub sent no code")));
    }
    // Both numbers may be missing: the code is then polled every 5 s and expires 900 s from now. A
    // string such as "10" isn't a number here and gets the default too.
    const QJsonValue interval = answer.value(QStringLiteral("interval"));
    const QJsonValue lifetime = answer.value(QStringLiteral("expires_in"));
    Code code;
    code.device = device.toString();
    code.user = user.toString();
    code.verification = page;
    code.interval = clampedInterval(interval.isDouble() ? interval.toDouble() : 5.0);
    code.expires = at(m_clock.now() + (lifetime.isDouble() ? lifetime.toDouble() : 900.0));
    co_return code;
}

QCoro::Task<Credential> GitHubDeviceFlow::poll(Code code, std::shared_ptr<SignInCancel> cancel) const
{
    double interval = clampedInterval(code.interval);
    FormRequest::Fields fields;
    fields.insert(QStringLiteral("client_id"), m_clientID);
    fields.insert(QStringLiteral("device_code"), code.device);
    fields.insert(QStringLiteral("grant_type"), QStringLiteral("urn:ietf:params:oauth:grant-type:device_code"));
    for (;;) {
        // Each continue below comes back to this test, so the code's lifetime bounds the loop even
        // while every request fails. The request after the last sleep may still go out past the
        // expiry; an expired_token answer then ends the loop with the same error.
        if (at(m_clock.now()) >= code.expires) {
            qCInfo(lcOAuth, "the GitHub code expired");
            throw OAuthError::expired();
        }
        // The sleep comes before the first request as well, so even an immediate approval takes
        // one interval. An interval of 1.5 s gives 1500 ms.
        co_await sleep(std::chrono::milliseconds(qint64(interval * 1000.0)), cancel);

        QJsonObject answer;
        std::exception_ptr failure;
        try {
            answer = co_await post(m_endpoints.token, fields, cancel);
        } catch (const OAuthError &) {
            throw; // canceled
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (!retried(failure))
                std::rethrow_exception(failure);
            qCInfo(lcOAuth, "GitHub's token endpoint didn't answer; asking again");
            continue;
        }

        const QJsonValue access = answer.value(QStringLiteral("access_token"));
        if (access.isString()) {
            Credential credential;
            credential.accessToken = access.toString();
            // login() takes no cancel: once the token is here the sign-in completes, after at most
            // that request's time-out, and without a name the account stays empty.
            credential.account = co_await login(access.toString());
            qCInfo(lcOAuth, "GitHub sign-in finished");
            co_return credential;
        }
        const QJsonValue error = answer.value(QStringLiteral("error"));
        if (!error.isString())
            throw OAuthError::refused(
                FormRequest::errorText(answer).value_or(QStringLiteral("GitHub refused the sign-in")));
        const QString word = error.toString();
        if (word == QLatin1String("authorization_pending"))
            continue;
        if (word == QLatin1String("slow_down")) {
            // The wait never gets shorter. From 5 s, a slow_down without a number makes it 10 s,
            // one asking for 3 s leaves it at 5 s, and one asking for 90 s makes it 60 s.
            const QJsonValue asked = answer.value(QStringLiteral("interval"));
            const double next = asked.isDouble() ? asked.toDouble() : interval + 5.0;
            interval = std::max(interval, clampedInterval(next));
            continue;
        }
        if (word == QLatin1String("expired_token"))
            throw OAuthError::expired();
        // A refusal on GitHub's page ends like a cancel in the app, not as an error with a text.
        if (word == QLatin1String("access_denied"))
            throw OAuthError::canceled();
        throw OAuthError::refused(FormRequest::errorText(answer).value_or(word));
    }
}

QCoro::Task<std::optional<QString>> GitHubDeviceFlow::login(QString accessToken) const
{
    QNetworkRequest request(m_endpoints.user);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("Accept", "application/vnd.github+json");
    Http::Options options;
    options.timeout = std::chrono::seconds(60);
    HttpReply reply;
    try {
        // Http::send follows no redirect to another origin, so the token stays with GitHub.
        reply = co_await Http::send(m_network, request, "GET", {}, options);
    } catch (const TransportError &) {
        co_return std::nullopt;
    }
    // The status isn't looked at: an error object without a "login" string and a body that isn't
    // JSON, which reads as an empty object, both end as no name.
    const QJsonValue login = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("login"));
    if (!login.isString())
        co_return std::nullopt;
    co_return login.toString();
}
