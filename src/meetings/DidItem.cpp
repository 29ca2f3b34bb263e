/*
 * Converts items to and from JSON, with strict reading: a bad required key rejects the whole item,
 * while a bad optional one is only dropped.
 */
#include "meetings/DidItem.h"

#include <QJsonValue>

namespace {

std::optional<QString> optionalString(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // A missing key reads as undefined and fails this test like a wrong type; an empty string
    // passes and stays distinct from absent.
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

QString DidItem::statusText(Status status)
{
    return status == Status::done ? QStringLiteral("done") : QStringLiteral("failed");
}

std::optional<DidItem::Status> DidItem::statusFromText(const QString &text)
{
    if (text == QLatin1StringView("done"))
        return Status::done;
    if (text == QLatin1StringView("failed"))
        return Status::failed;
    return std::nullopt;
}

QJsonObject DidItem::toJson() const
{
    QJsonObject object{
        {QStringLiteral("ts"), ts},
        {QStringLiteral("text"), text},
        {QStringLiteral("status"), statusText(status)},
    };
    // Absent fields write no key, not a null or an empty string, so reading the object back leaves
    // them absent.
    if (reason)
        object.insert(QStringLiteral("reason"), *reason);
    if (reconnect)
        object.insert(QStringLiteral("reconnect"), *reconnect);
    if (step)
        object.insert(QStringLiteral("step"), *step);
    return object;
}

std::optional<DidItem> DidItem::fromJson(const QJsonObject &object)
{
    const QJsonValue ts = object.value(QLatin1StringView("ts"));
    const QJsonValue text = object.value(QLatin1StringView("text"));
    const QJsonValue status = object.value(QLatin1StringView("status"));
    if (!ts.isDouble() || !text.isString() || !status.isString())
        return std::nullopt;
    // An unknown status such as "Done" rejects the item; otherwise the field's default would make
    // it count as done.
    const auto parsedStatus = statusFromText(status.toString());
    if (!parsedStatus)
        return std::nullopt;
    DidItem item;
    item.ts = ts.toDouble();
    item.text = text.toString();
    item.status = *parsedStatus;
    item.reason = optionalString(object, QLatin1StringView("reason"));
    item.reconnect = optionalString(object, QLatin1StringView("reconnect"));
    item.step = optionalString(object, QLatin1StringView("step"));
    return item;
}
