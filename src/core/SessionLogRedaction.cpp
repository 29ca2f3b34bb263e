/*
 * Turns a QVariant tree into JSON for the log and hides secrets on the way. toJson picks the
 * conversion by type id and hands containers to two helpers, which call it back for each element,
 * so nested values meet the same rules at any depth. The helpers decide by key, pair name or
 * neighbour; strings also go through the text masker, which knows the app's own secrets only once
 * they are registered. An empty optional from any depth ends the conversion of everything around
 * it.
 */
#include "core/SessionLogRedaction.h"

#include "core/SessionLogNames.h"
#include "core/SessionLogText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

using namespace SessionLogNames;

namespace {

// A list element or a pair's name, as a name.
Secrecy secrecyOfNameIn(const QVariant &value)
{
    return value.typeId() == QMetaType::QString ? secrecyOfName(QStringView(value.toString())) : Secrecy::none;
}

std::optional<QJsonValue> objectToJson(const QVariantMap &map)
{
    // A name/value pair: {"name": "Cookie", "value": …}, {"key": "api_key", "value": …}.
    Secrecy pair = Secrecy::none;
    // The pair's name is settled in a pass of its own because the map is sorted by key,
    // case-sensitively: "Value" comes before "name", so a single pass would reach the value first.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (isOneOf(it.key().toLower(), {QLatin1StringView("name"), QLatin1StringView("key"), QLatin1StringView("header")}))
            pair = std::max(pair, secrecyOfNameIn(it.value()));
    }
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const auto converted = SessionLogRedaction::toJson(it.value());
        if (!converted)
            return std::nullopt;
        // The key's own secrecy wins; the pair's applies only to a value key that names no secret
        // itself.
        Secrecy secrecy = secrecyOf(it.key());
        if (secrecy == Secrecy::none &&
            isOneOf(it.key().toLower(), {QLatin1StringView("value"), QLatin1StringView("values")}))
            secrecy = pair;
        object.insert(it.key(), hides(secrecy, *converted) ? QJsonValue(redacted()) : *converted);
    }
    return object;
}

// A list may hold names and values in turn (["Authorization", "Basic …"], a
// header list flattened): the element after a secret's name is its value.
std::optional<QJsonValue> arrayToJson(const QVariantList &list)
{
    QJsonArray array;
    Secrecy previous = Secrecy::none;
    for (const QVariant &element : list) {
        const auto converted = SessionLogRedaction::toJson(element);
        if (!converted)
            return std::nullopt;
        array.append(hides(previous, *converted) ? QJsonValue(redacted()) : *converted);
        // Read from the original element, not its masked form, and reset each time: in ["Cookie",
        // "a=1", "x"] the secrecy of "Cookie" reaches "a=1" but not "x".
        previous = secrecyOfNameIn(element);
    }
    return array;
}

} // namespace

// Only JSON's own kinds pass; a date, a byte array or any other value makes the
// whole record invalid.
std::optional<QJsonValue> SessionLogRedaction::toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue(QJsonValue::Null);
    case QMetaType::Bool:
        return QJsonValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QJsonValue(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // JSON has no NaN or infinity.
        return std::isfinite(d) ? std::optional<QJsonValue>(QJsonValue(d)) : std::nullopt;
    }
    case QMetaType::QString:
        return QJsonValue(SessionLogText::masked(value.toString()));
    case QMetaType::QVariantMap:
        return objectToJson(value.toMap());
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return objectToJson(map);
    }
    case QMetaType::QVariantList:
        return arrayToJson(value.toList());
    case QMetaType::QStringList: {
        // Widened to variants so that the rule for names and values in turn covers string lists
        // too.
        QVariantList list;
        for (const QString &element : value.toStringList())
            list.append(element);
        return arrayToJson(list);
    }
    case QMetaType::QJsonObject:
        return objectToJson(value.toJsonObject().toVariantMap());
    case QMetaType::QJsonArray:
        return arrayToJson(value.toJsonArray().toVariantList());
    case QMetaType::QJsonValue:
        // An undefined JSON value becomes an invalid variant here and so ends as null.
        return SessionLogRedaction::toJson(value.toJsonValue().toVariant());
    case QMetaType::QJsonDocument: {
        const QJsonDocument document = value.toJsonDocument();
        if (document.isObject())
            return objectToJson(document.object().toVariantMap());
        if (document.isArray())
            return arrayToJson(document.array().toVariantList());
        // A null document is neither object nor array and fails, unlike a null variant.
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}
