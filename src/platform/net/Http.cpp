#include "platform/net/Http.h"

#include "platform/base/UrlSafety.h"

#include <QNetworkAccessManager>

#include <QCoroNetworkReply>

#include <memory>

QByteArray HttpReply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace Http {

namespace {

struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        // Deleting a reply that is still running aborts it first.
        reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Aborts the reply once more than `limit` bytes of body have arrived. Made in a
// plain function: GCC 12 miscompiles lambdas with captures inside coroutine bodies.
std::shared_ptr<bool> capBody(QNetworkReply *reply, qint64 limit)
{
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge, limit](qint64 received, qint64 total) {
        if (*tooLarge || (received <= limit && total <= limit))
            return;
        *tooLarge = true;
        reply->abort();
    });
    return tooLarge;
}

// Errors of the transfer itself (connection, time-out, TLS, proxy), as opposed
// to the ones Qt derives from an HTTP status, which the caller reads from the status.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

ReplyPtr start(QNetworkAccessManager &network, QNetworkRequest &request, const QByteArray &verb,
               const QByteArray &body, const Options &options)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(int(options.timeout.count()));
    if (body.isEmpty())
        return ReplyPtr(network.sendCustomRequest(request, verb));
    return ReplyPtr(network.sendCustomRequest(request, verb, body));
}

} // namespace

QCoro::Task<HttpReply> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb,
                            QByteArray body, Options options)
{
    const QUrl url = request.url();
    if (!UrlSafety::isSafeHttpURL(url)) {
        throw TransportError::refused(
            QStringLiteral("refused to send to %1: it must be https, or http to this machine")
                .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)));
    }

    ReplyPtr reply = start(network, request, verb, body, options);
    const std::shared_ptr<bool> tooLarge = capBody(reply.get(), options.maxBodyBytes);
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<int> knownStatus;
    if (status.isValid())
        knownStatus = status.toInt();
    if (*tooLarge)
        throw TransportError::tooLarge(knownStatus, options.maxBodyBytes);
    if (!knownStatus || isTransportFailure(reply->error())) {
        const QNetworkReply::NetworkError error =
            reply->error() == QNetworkReply::NoError ? QNetworkReply::ProtocolFailure : reply->error();
        throw TransportError(error, reply->errorString());
    }

    HttpReply answer;
    answer.status = *knownStatus;
    answer.headers = reply->rawHeaderPairs();
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace Http
