#pragma once

#include <QJsonValue>
#include <QVariant>

#include <optional>

// What the session log writes of a value: its JSON form with every secret it
// carries replaced by "[redacted]", whether a key names the secret, a pair's
// name does, or a text holds it (a header, a URL's password or parameter, a
// command line's credentials, a JSON text logged as a line).
namespace SessionLogRedaction {

// None when the value, or anything inside it, has no JSON form (a date, a byte
// array, a number that is not finite).
std::optional<QJsonValue> toJson(const QVariant &value);

} // namespace SessionLogRedaction
