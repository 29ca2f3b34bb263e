#pragma once

#include "platform/net/Http.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

// The form-encoded POST every OAuth token endpoint receives, and the reading of
// an OAuth error answer.
namespace FormRequest {

// Names are unique; a QMap keeps them sorted, which is the order they are sent in.
using Fields = QMap<QString, QString>;

// POSTs the fields (Content-Type form, Accept JSON, 20 s) and answers the body's
// JSON object whatever the status: a 400 {"error": ...} is an answer, not a
// failure. Throws TransportError unchanged, and MCPError::http(status, text) for
// a body that is not a JSON object.
// An abort ends it with TransportError at once.
QCoro::Task<QJsonObject> post(QNetworkAccessManager &network, QUrl url, Fields fields, Http::Abort abort = {});

// "a=x%20y&b=2": sorted by name, everything but RFC 3986's unreserved characters
// percent-encoded from UTF-8 (a space is %20, never "+").
QByteArray body(const Fields &fields);

// "error_description" when it is a string, else "error" when it is a string.
std::optional<QString> errorText(const QJsonObject &answer);

} // namespace FormRequest
