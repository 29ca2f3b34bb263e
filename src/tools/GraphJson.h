#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// How Graph's answers are read where several of its tools need the same field.
namespace GraphJson {

// Graph's yes/no fields are true or absent; only true counts.
inline bool isSet(const QJsonObject &object, const QString &key)
{
    return object.value(key) == QJsonValue(true);
}

inline QString textOr(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

} // namespace GraphJson
