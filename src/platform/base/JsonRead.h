#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <algorithm>
#include <optional>

// The lenient readers of JSON that others wrote (the backend's answers, the card
// page's messages and saved state, our own stored files): null and any value of
// the wrong kind count as missing, and reading never fails.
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

// The one rule for a yes/no field: true, or the number 1, is yes; anything else
// (false, 0, another number, a string, null, missing) is no.
inline bool flag(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    return value.isDouble() && value.toDouble() == 1.0;
}

inline std::optional<QString> string(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A string trimmed of white space and line breaks at both ends; one that is
// empty after the trim counts as missing.
inline std::optional<QString> trimmedString(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString trimmed = value.toString().trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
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

// The same, as a list of the objects themselves.
inline QList<QJsonObject> objectList(const QJsonValue &value)
{
    QList<QJsonObject> list;
    for (const QJsonValue &element : objects(value))
        list.append(element.toObject());
    return list;
}

// A JSON object read from a file; none when the file is missing, unreadable or
// holds anything else.
inline std::optional<QJsonObject> objectInFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// An array whose every element is an object (an empty one too).
inline bool isListOfObjects(const QJsonValue &value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &element) { return element.isObject(); });
}

} // namespace JsonRead
