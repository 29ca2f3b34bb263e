#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The value kinds the card page's saved state is read with. Null and any value
// of the wrong kind count as missing; reading never fails.
namespace JsonRead {

// A JSON number, or a boolean read as 1 or 0. A string of digits is no number.
inline std::optional<double> number(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isBool())
        return value.toBool() ? 1.0 : 0.0;
    return std::nullopt;
}

inline std::optional<QString> string(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

inline QJsonObject objectOrEmpty(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

// An array whose elements are all objects. One element of another kind makes the
// whole array read as missing, which is an empty list.
inline QJsonArray objects(const QJsonValue &value)
{
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return {};
    }
    return array;
}

} // namespace JsonRead
