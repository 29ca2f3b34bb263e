/*
 * Sends one form-encoded POST and turns the reply into a JSON object, with the encoder for the
 * body and the reader for an error answer beside it. post() takes no view of an "error" member:
 * its callers look into the object themselves.
 */
#include "connectors/oauth/FormRequest.h"

#include "platform/net/Http.h"
#include "tools/MCPError.h"

#include <QJsonDocument>
#include <QNetworkRequest>

#include <chrono>

namespace FormRequest {

QCoro::Task<QJsonObject> post(QNetworkAccessManager &network, QUrl url, Fields fields, Http::Abort abort)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    Http::Options options;
    options.timeout = std::chrono::seconds(20);
    options.abort = std::move(abort);
    const HttpReply reply = co_await Http::send(network, request, "POST", body(fields), options);

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    // An empty body fails the parse and a JSON array parses without being an object; both end in
    // the throw below, under a 200 as well as under a 500.
    if (error.error == QJsonParseError::NoError && document.isObject())
        co_return document.object();
    throw MCPError::http(reply.status, httpErrorText(reply.body));
}

QByteArray body(const Fields &fields)
{
    QByteArray out;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        // Asks the output, not the iterator: the first pair leaves at least its "=" there, so each
        // later one gets its separator.
        if (!out.isEmpty())
            out += '&';
        // toPercentEncoding keeps exactly the unreserved set (letters, digits, "-._~").
        out += it.key().toUtf8().toPercentEncoding() + '=' + it.value().toUtf8().toPercentEncoding();
    }
    return out;
}

std::optional<QString> errorText(const QJsonObject &answer)
{
    const QJsonValue description = answer.value(QStringLiteral("error_description"));
    if (description.isString())
        return description.toString();
    const QJsonValue error = answer.value(QStringLiteral("error"));
    if (error.isString())
        return error.toString();
    return std::nullopt;
}

} // namespace FormRequest
